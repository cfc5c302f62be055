// The update path's text parsers: version strings and the update service's answer
// "OK;<version>;<url>". The input is the version asked about, a line end, and the answer.
#include "fuzz_check.h"
#include "nuv_services.h"
#include "nuv_utils.h"

namespace {

struct Version {
    int part[4];
    bool operator==(const Version &) const = default;
};

Version parse(const QString &aText) {
    Version v{};
    ParseVersion(aText, v.part[0], v.part[1], v.part[2], v.part[3]);
    return v;
}

QString format(const Version &aVersion) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(aVersion.part[0])
        .arg(aVersion.part[1])
        .arg(aVersion.part[2])
        .arg(aVersion.part[3]);
}

// A field of the answer as the service would quote it.
QString quoted(const QString &aField) {
    QString text = aField;
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *aData, size_t aSize) {
    const QString input =
        QString::fromUtf8(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    const qsizetype newline = input.indexOf(u'\n');
    const QString asked = newline < 0 ? input : input.left(newline);
    const QString answer = newline < 0 ? QString() : input.mid(newline + 1);

    // Version text: the four numbers read back from their plain form; ordering is strict.
    const Version version = parse(asked);
    FUZZ_CHECK(parse(format(version)) == version);
    FUZZ_CHECK(!IsOlderVersion(asked, asked));
    FUZZ_CHECK(!(IsOlderVersion(asked, answer) && IsOlderVersion(answer, asked)));

    // The answer: the offered version and address read back from a quoted answer.
    QString url;
    QString offered;
    const TnuvServicesUpdateState state = ParseUpdateAnswer(answer, asked, url, offered);
    if (state != susNewVersion && state != susNoNewVersion) {
        FUZZ_CHECK(url.isEmpty() && offered.isEmpty());
        return 0;
    }
    FUZZ_CHECK(state == (IsOlderVersion(asked, offered) ? susNewVersion : susNoNewVersion));
    QString urlAgain;
    QString offeredAgain;
    const QString canonical = QStringLiteral("OK;") + quoted(offered) + u';' + quoted(url);
    FUZZ_CHECK(ParseUpdateAnswer(canonical, asked, urlAgain, offeredAgain) == state);
    FUZZ_CHECK(urlAgain == url);
    FUZZ_CHECK(offeredAgain == offered);
    return 0;
}
