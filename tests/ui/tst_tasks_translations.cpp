/*
 * Runs the main window once per data row with the translations of one locale and compares the
 * texts its widgets then carry with literal expectations. Each row installs the translations first
 * and builds the window afterwards, and the cleanup takes both down in the opposite order, so no
 * row inherits the language of the one before. A second test lets the system's locale choose the
 * language, handing each row to a separate run under that locale.
 */
#include "kelo_locale_run.h"
#include "tasks_translations.h"
#include "tasks_window_fixture.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <optional>

// The main window in the language of the locale: German, French and Spanish texts on its
// buttons, menus and labels; the English source texts in an English or C locale.
class TestTasksTranslations : public QObject, public TtasksWindowFixture {
    Q_OBJECT

private:
    // Empty between rows. It is optional because the locale is known only once a row has been
    // fetched, so the object is built inside the test.
    std::optional<TtasksTranslations> FTranslations;

    // A button that isn't found gives an empty string, so the comparison fails with a readable
    // difference instead of a null dereference.
    QString buttonText(const char *aName) const {
        auto *button = child<QToolButton>(aName);
        return button ? button->text() : QString();
    }

    // Texts come in menu order without the separators, so an expected list holds the entries
    // alone. A missing menu gives an empty list.
    QStringList menuTexts(const char *aName) const {
        QStringList texts;
        if (auto *menu = child<QMenu>(aName))
            for (QAction *action : menu->actions())
                if (!action->isSeparator())
                    texts << action->text();
        return texts;
    }

private slots:
    void init() { initWindowTest(); }
    void cleanup() {
        // The window goes first, so the translations outlive the widgets that were built under
        // them.
        cleanupWindowTest();
        FTranslations.reset();
    }

    // The & marks a button's shortcut letter and is part of the compared text. Button and tray
    // entry are separate texts: in German the settings button reads "&Optionen", the tray entry
    // "Einstellungen".
    void window_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("newButton");
        QTest::addColumn<QString>("settingsButton");
        QTest::addColumn<QStringList>("trayMenu");
        QTest::addColumn<QString>("searchHint");
        const QStringList english = {"New Task",      "New Tasks...",  "Show List", "Settings",
                                     "Export tasks…", "Import tasks…", "History...", "Exit"};
        const QStringList german = {
            "Neue Aufgabe",          "Neue Aufgaben...",      "Liste anzeigen", "Einstellungen",
            "Aufgaben exportieren…", "Aufgaben importieren…", "Verlauf...",     "Beenden"};
        QTest::newRow("C") << "C" << false << "&New"
                           << "Se&ttings" << english << "Search";
        QTest::newRow("English") << "en_US" << false << "&New"
                                 << "Se&ttings" << english << "Search";
        QTest::newRow("English, Britain") << "en_GB" << false << "&New"
                                          << "Se&ttings" << english << "Search";
        QTest::newRow("German") << "de_DE" << true << "&Neu"
                                << "&Optionen" << german << "Suchen";
        // The language decides, not the country: de_AT expects the same texts as de_DE.
        QTest::newRow("German, Austria") << "de_AT" << true << "&Neu"
                                         << "&Optionen" << german << "Suchen";
        QTest::newRow("French")
            << "fr_FR" << true << "&Nouveau"
            << "Ré&glages"
            << QStringList{"Nouvelle tâche", "Nouvelles tâches...",  "Afficher la liste",
                           "Paramètres",     "Exporter les tâches…", "Importer des tâches…",
                           "Historique...",  "Quitter"}
            << "Rechercher";
        QTest::newRow("Spanish")
            << "es_ES" << true << "&Nueva"
            << "A&justes"
            << QStringList{"Nueva tarea",      "Nuevas tareas...", "Mostrar lista", "Ajustes",
                           "Exportar tareas…", "Importar tareas…", "Historial...", "Salir"}
            << "Buscar";
        // No translation for the language: the English texts.
        QTest::newRow("Japanese") << "ja_JP" << false << "&New"
                                  << "Se&ttings" << english << "Search";
    }
    void window() {
        QFETCH(QString, locale);
        QFETCH(bool, loaded);
        QFETCH(QString, newButton);
        QFETCH(QString, settingsButton);
        QFETCH(QStringList, trayMenu);
        QFETCH(QString, searchHint);
        // Must come before createWindow(), as the texts compared below are read with no later
        // language change.
        FTranslations.emplace(QLocale(locale));
        QCOMPARE(FTranslations->Loaded(), loaded);
        createWindow();
        showWindow();
        QCOMPARE(buttonText("btnNewTask"), newButton);
        QCOMPARE(buttonText("btnSettings"), settingsButton);
        QStringList tray = menuTexts("tray_popup");
        QCOMPARE(tray, trayMenu);
        QCOMPARE(child<QLineEdit>("edSearch")->placeholderText(), searchHint);
    }

    // The program takes the language from the system's locale (LANG, LC_ALL), whether or
    // not the C library has that locale installed.
    void systemLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("newTask");
        QTest::newRow("de_DE") << "de_DE"
                               << "Neue Aufgabe";
        const QStringList german = {
            "Neue Aufgabe",          "Neue Aufgaben...",      "Liste anzeigen", "Einstellungen",
            "Aufgaben exportieren…", "Aufgaben importieren…", "Beenden"};
        QTest::newRow("C") << "C"
                           << "New Task";
    }
    void systemLocale() {
        QFETCH(QString, locale);
        QFETCH(QString, newTask);
        // With no pinned locale this run only starts the row again under the wanted one and passes
        // on its result, with its output as the failure message. The checks below run only when a
        // locale is pinned.
        if (KeloLocaleRun::pinned().isEmpty()) {
            QString output;
            QVERIFY2(KeloLocaleRun::runCurrentRowUnder(locale, &output), qPrintable(output));
            return;
        }
        FTranslations.emplace(QLocale::system());
        createWindow();
        // The first tray entry is enough to tell the language; value(0) gives an empty string for
        // an empty menu, which fails the comparison.
        QCOMPARE(menuTexts("tray_popup").value(0), newTask);
    }
};

QTEST_MAIN(TestTasksTranslations)
#include "tst_tasks_translations.moc"
