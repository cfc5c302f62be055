#include "nuv_settings.h"

#include "nuv_errors.h"

#include <QDir>
#include <QFileInfo>

TnuvSettings::TnuvSettings(TCreateKey aKey, const QString &aFileName) {
    Q_UNUSED(aKey);
    // The whole path is created, not only the last folder: on a fresh account even the
    // configuration folder may be missing.
    const QString folder = QFileInfo(aFileName).absolutePath();
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder);
    FIniFile = std::make_unique<TnuvIniFile>(aFileName);
}

TnuvSettings::~TnuvSettings() {
    // Nothing may leave a destructor: what cannot be written now is lost with the object,
    // and the file stays as it was.
    FIniFile->UpdateFile();
}

void TnuvSettings::Load() {}

void TnuvSettings::Save() {}

void TnuvSettings::SaveAndLoad() {
    // Saving comes first, because loading first would replace the program's changed values with
    // the file's old ones.
    Save();
    Load();
}

bool TnuvSettings::ReadBool(const QString &aName, bool aDefault) const {
    return FIniFile->ReadBool(MainSection, aName, aDefault);
}

int TnuvSettings::ReadInteger(const QString &aName, int aDefault) const {
    return FIniFile->ReadInteger(MainSection, aName, aDefault);
}

QString TnuvSettings::ReadString(const QString &aName, const QString &aDefault) const {
    return FIniFile->ReadString(MainSection, aName, aDefault);
}

void TnuvSettings::WriteBool(const QString &aName, bool aValue) {
    FIniFile->WriteBool(MainSection, aName, aValue);
}

void TnuvSettings::WriteInteger(const QString &aName, int aValue) {
    FIniFile->WriteInteger(MainSection, aName, aValue);
}

void TnuvSettings::WriteString(const QString &aName, const QString &aValue) {
    FIniFile->WriteString(MainSection, aName, aValue);
}

void TnuvSettings::UpdateFile() {
    if (FIniFile->UpdateFile())
        return;
    const QString reason = FIniFile->LastError();
    throw EIniFileException(
        reason.isEmpty() ? QStringLiteral("Unable to write to %1").arg(FileName())
                         : QStringLiteral("Unable to write to %1: %2").arg(FileName(), reason));
}
