#pragma once

#include <QLocale>
#include <QTranslator>
#include <memory>
#include <vector>

// The translations of kelo's own texts (built into the program) and of Qt's standard
// buttons (from Qt's translations folder, when installed), for one locale. English is the
// source language: for an English or C locale nothing is loaded. The translators stay
// installed while this object lives.
class TtasksTranslations {
public:
    explicit TtasksTranslations(const QLocale &aLocale);
    ~TtasksTranslations();
    TtasksTranslations(const TtasksTranslations &) = delete;
    TtasksTranslations &operator=(const TtasksTranslations &) = delete;

    // True when kelo's own texts are translated for the locale.
    bool Loaded() const { return FLoaded; }

private:
    std::vector<std::unique_ptr<QTranslator>> FTranslators;
    bool FLoaded = false;
};
