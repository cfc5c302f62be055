// The INI store, fed with whole files. Reading any file must not fail; a value written
// through the store reads back as written (line breaks and NULs become blanks), both from
// the object and from the file it saves, and no other key changes its value.
#include "fuzz_check.h"
#include "nuv_inifile.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

struct Key {
    const char16_t *section;
    const char16_t *name;
};

// The program's own keys, one in another letter case, and keys of other sections.
const Key kKeys[] = {
    {u"main", u"db_file"},         {u"main", u"theme"},
    {u"MAIN", u"Theme"},           {u"main", u"night_hours_from"},
    {u"main", u"close_minimizes"}, {u"main", u"time_granularity"},
    {u"other", u"theme"},          {u"", u"key"},
};
constexpr int kKeyCount = int(std::size(kKeys));

QString section(const Key &aKey) {
    return QString::fromUtf16(aKey.section);
}
QString name(const Key &aKey) {
    return QString::fromUtf16(aKey.name);
}
bool sameKey(const Key &a, const Key &b) {
    return section(a).compare(section(b), Qt::CaseInsensitive) == 0 &&
           name(a).compare(name(b), Qt::CaseInsensitive) == 0;
}

const QString kMissing = QStringLiteral("\u0001missing");

QList<QString> readAll(const TnuvIniFile &aIni) {
    QList<QString> values;
    for (const Key &key : kKeys) {
        values.append(aIni.ReadString(section(key), name(key), kMissing));
        // Integer and boolean reads parse the same text; they only must not fail.
        aIni.ReadInteger(section(key), name(key), 7);
        aIni.ReadBool(section(key), name(key), true);
    }
    return values;
}

QString workFile() {
    // Memory-backed when possible: every input is written and saved once.
    static QTemporaryDir dir(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/kelo-fuzz-XXXXXX")
                                                       : QDir::tempPath() + "/kelo-fuzz-XXXXXX");
    return dir.filePath(QStringLiteral("config.ini"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *aData, size_t aSize) {
    FuzzedDataProvider input(aData, aSize);
    const int written = input.ConsumeIntegralInRange<int>(0, kKeyCount - 1);
    const std::string valueBytes = input.ConsumeRandomLengthString(600);
    const std::string fileBytes = input.ConsumeRemainingBytesAsString();

    const QString path = workFile();
    QFile::remove(path);
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        file.write(fileBytes.data(), qint64(fileBytes.size()));
    }

    // A byte-order mark at the start of a value is part of the value.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString value =
        decoder.decode(QByteArrayView(valueBytes.data(), qsizetype(valueBytes.size())));
    QString expected = value;
    for (QChar &c : expected)
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            c = u' ';

    TnuvIniFile ini(path);
    const QList<QString> before = readAll(ini);
    const Key &key = kKeys[written];
    ini.WriteString(section(key), name(key), value);
    const QList<QString> after = readAll(ini);
    for (int i = 0; i < kKeyCount; ++i)
        FUZZ_CHECK(sameKey(kKeys[i], key) ? after[i] == expected : after[i] == before[i]);

    FUZZ_CHECK(ini.UpdateFile());
    const TnuvIniFile saved(path, TnuvIniFile::TOpenMode::omReadOnly);
    FUZZ_CHECK(readAll(saved) == after);
    return 0;
}
