// Pictures of the settings dialog and the tasks pool, for looking at them:
//   kelo_dialog_shots <output folder> <theme>
// Runs on a scratch database and settings file of its own; writes settings_<theme>.png,
// settings_editing_<theme>.png, settings_sync_<theme>.png and pool_<theme>.png.
#include "nuv_application.h"
#include "nuv_dialogs.h"
#include "nuv_utils.h"
#include "tasks_db.h"
#include "tasks_db_statements.h"
#include "tasks_form_pool.h"
#include "tasks_form_settings.h"
#include "tasks_settings.h"
#include "tasks_store.h"
#include "tasks_themes.h"
#include "tasks_translations.h"
#include "tasks_vlist.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs the event loop while it waits, so a dialog just shown can lay itself out and paint; a plain
// sleep would leave those events pending.
void Pause(int aMs) {
    QTest::qWait(aMs);
}

// Adds one tag through the insert statement of the task list, under a fresh random id. The local
// smart pointer keeps the query while ExecQuery borrows it.
void InsertTag(TtasksDB &aDatabase, const QString &aTitle, TColor aColor) {
    auto query = aDatabase.NewQuery();
    query->ParamByName(QStringLiteral("tagid")).SetAsString(RandomId());
    query->ParamByName(QStringLiteral("title")).SetAsString(aTitle);
    query->ParamByName(QStringLiteral("color")).SetAsInteger(aColor);
    aDatabase.ExecQuery(SqlTagInsert, query.get());
}

} // namespace

int main(int argc, char **argv) {
    // Declared first and so destroyed last: the folder goes only after the store, the database and
    // the application.
    QTemporaryDir scratch;
    // Set before the application object exists, so that lookups of these folders from its
    // constructor onwards land in the scratch folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.path()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(scratch.path()));
    TnuvApplication app(argc, argv);
    // In the language of the locale, as kelo shows them.
    TtasksTranslations translations(QLocale::system());
    if (argc != 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString themeName = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(folder);
    Settings();
    // A long database path, to see how the dialog shows one.
    const QString dbFolder =
        scratch.path() + QStringLiteral("/Documents/Personal organisation/Task lists of this year");
    QDir().mkpath(dbFolder);
    db_file = dbFolder + QStringLiteral("/tasks.db");
    theme = themeName;
    if (!TtasksThemes::TrySetStyle(themeName, false))
        return 3;
    TtasksDB database;
    TtasksStore store(database);
    database.NewQuery();
    InsertTag(database, QStringLiteral("Errands"), 0x008000);
    InsertTag(database, QStringLiteral("Home"), 0x0000FF);
    InsertTag(database, QStringLiteral("Work"), 0x800000);
    InsertTag(database, QStringLiteral("Someday"), TColor(0xFF000008u)); // window text
    InsertTag(database, QStringLiteral("Urgent"), 0x0080FF);
    // A theme name such as "Light Gray" becomes light_gray, which makes the first picture
    // settings_light_gray.png.
    const QString suffix = themeName.toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
    const auto save = [&](QWidget *aWidget, const QString &aName) {
        aWidget->grab().save(folder + QLatin1Char('/') + aName + QLatin1Char('_') + suffix +
                             QStringLiteral(".png"));
    };

    // The hook stands in for the modal loop, so it has to show the dialog itself and return the
    // result. Rejected ends it as if the user had cancelled.
    NuvDialogs::setModalHook([&](QDialog *aDialog) {
        aDialog->show();
        Pause(300);
        save(aDialog, QStringLiteral("settings"));
        auto *list = aDialog->findChild<TtasksVirtualList *>(QStringLiteral("vtTagsList"));
        // The row is selected first, because OnDblClick is called without naming one.
        list->SelectNode(list->NodeAt(2), true);
        list->OnDblClick();
        Pause(300);
        save(aDialog, QStringLiteral("settings_editing"));
        auto *colors = aDialog->findChild<QComboBox *>(QStringLiteral("edTagColor"));
        colors->showPopup();
        Pause(300);
        // The popup of a combo box is a top-level window of its own, which a grab of the dialog
        // would not contain; window() climbs from the list view to it.
        save(colors->view()->window(), QStringLiteral("settings_colors"));
        colors->hidePopup();
        auto *tabs = aDialog->findChild<QTabWidget *>(QStringLiteral("tabsSettings"));
        tabs->setCurrentWidget(aDialog->findChild<QWidget *>(QStringLiteral("pgSync")));
        Pause(300);
        save(aDialog, QStringLiteral("settings_sync"));
        return int(QDialog::Rejected);
    });
    ShowSettings(store, nullptr);

    // Takes over from the settings hook, and has to be in place before ShowTasksPool runs the next
    // dialog.
    NuvDialogs::setModalHook([&](QDialog *aDialog) {
        aDialog->show();
        auto *memo = aDialog->findChild<QPlainTextEdit *>(QStringLiteral("memPool"));
        memo->setPlainText(QStringLiteral(
            "Call the plumber\nBuy printer paper\n\nPrepare the quarterly report for the board "
            "meeting, with the figures from every department and a summary on the first "
            "page\nBook the train tickets"));
        auto *tags = aDialog->findChild<TtasksVirtualList *>(QStringLiteral("vtTags"));
        tags->ToggleByUser(tags->NodeAt(1));
        tags->ToggleByUser(tags->NodeAt(3));
        // Focus changes what is painted, so it is settled before the pause and the picture.
        memo->setFocus();
        Pause(300);
        save(aDialog, QStringLiteral("pool"));
        return int(QDialog::Rejected);
    });
    ShowTasksPool(store);
    // Both hooks capture locals of main by reference, so none may stay installed once main
    // returns.
    NuvDialogs::setModalHook(nullptr);
    FreeSettings();
    return 0;
}
