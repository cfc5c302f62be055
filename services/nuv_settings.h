#pragma once

#include "nuv_inifile.h"

#include <QString>
#include <memory>
#include <utility>

// Base of a program's settings: one INI file whose keys live in the section "main",
// typed reads and writes of those keys, and the Load / Save pair that a derived class fills
// in to move its values between the file and the program.
//
// Objects are made with Create, which runs the most-derived Load as the last step of
// creation, so a settings object is loaded the moment it exists. When creation fails (Load
// raising, typically EIniFileException "Unable to write to <path>" from the Save that ends
// a load), the object is destroyed again and the error passes to the caller.
//
//     auto settings = TnuvSettings::Create<TMySettings>(path);
//
// A derived class declares its constructor as (TCreateKey, const QString &) and passes both
// on, so nothing but Create can build one.
class TnuvSettings {
protected:
    class TCreateKey {
        friend class TnuvSettings;
        TCreateKey() = default;
    };

public:
    static inline const QString MainSection = QStringLiteral("main");

    // Creates the file's folder when it does not exist (a failure shows later, at the first
    // write) and opens the INI file on aFileName; the file itself need not exist.
    TnuvSettings(TCreateKey aKey, const QString &aFileName);
    // Writes what is still buffered (as UpdateFile, but a failure is not raised), then
    // closes the file.
    virtual ~TnuvSettings();

    TnuvSettings(const TnuvSettings &) = delete;
    TnuvSettings &operator=(const TnuvSettings &) = delete;

    template <class T> static std::unique_ptr<T> Create(const QString &aFileName) {
        std::unique_ptr<T> settings(new T(TCreateKey(), aFileName));
        settings->Load();
        return settings;
    }

    // Here Load and Save do nothing; SaveAndLoad runs the most-derived Save, then Load.
    virtual void Load();
    virtual void Save();
    virtual void SaveAndLoad();

    const QString &FileName() const { return FIniFile->FileName(); }

    // Keys of the section "main", read with the rules of TnuvIniFile; a missing or
    // unreadable value yields aDefault.
    bool ReadBool(const QString &aName, bool aDefault) const;
    int ReadInteger(const QString &aName, int aDefault) const;
    QString ReadString(const QString &aName, const QString &aDefault) const;

    // Writes are buffered until UpdateFile. The first write after the file was last brought
    // up to date raises EIniFileException "Unable to write to <path>" when the folder or the
    // file cannot be written.
    void WriteBool(const QString &aName, bool aValue);
    void WriteInteger(const QString &aName, int aValue);
    void WriteString(const QString &aName, const QString &aValue);

    // Writes any buffered changes to disk. When they cannot be written the file stays as
    // it was, the changes stay buffered for the next call, and EIniFileException "Unable to
    // write to <path>: <reason>" is raised with the system's reason.
    void UpdateFile();

protected:
    std::unique_ptr<TnuvIniFile> FIniFile;
};
