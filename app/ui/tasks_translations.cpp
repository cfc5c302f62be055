#include "tasks_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

TtasksTranslations::TtasksTranslations(const QLocale &aLocale) {
    if (aLocale.language() == QLocale::English || aLocale.language() == QLocale::C)
        return;
    // Kelo's texts come from the resources: no file system is searched.
    auto own = std::make_unique<QTranslator>();
    if (!own->load(aLocale, QStringLiteral("kelo"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        return;
    QCoreApplication::installTranslator(own.get());
    FTranslators.push_back(std::move(own));
    FLoaded = true;
    // Qt's own texts (the standard buttons of message boxes and file dialogs).
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(aLocale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt.get());
        FTranslators.push_back(std::move(qt));
    }
}

TtasksTranslations::~TtasksTranslations() {
    for (auto &translator : FTranslators)
        QCoreApplication::removeTranslator(translator.get());
}
