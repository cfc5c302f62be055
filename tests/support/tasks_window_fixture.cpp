/*
 * Puts a settings file and a database in place for the main window, then drives the window with
 * mouse events and reads back what its models hold. Seeding goes through a database connection
 * separate from the program's. The helpers that find or click controls need createWindow first,
 * and most locate a task by its summary in column 1. cleanupWindowTest undoes the process-wide
 * state as well as the files, so that the next test starts from the same point.
 */
#include "tasks_window_fixture.h"

#include "kelo_dialog_driver.h"
#include "nuv_clock.h"
#include "nuv_dialogs.h"
#include "nuv_services.h"
#include "tasks_db.h"
#include "tasks_db_statements.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_themes.h"
#include "tasks_tray.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

namespace {
// Qt keeps database connections by name for the whole process; a name of its own keeps this one
// apart from the others.
const QString SeedConnection = QStringLiteral("tasks_window_fixture_seed");
}

const QDateTime TtasksWindowFixture::Noon(QDate(2026, 3, 10), QTime(12, 0, 0));

// For example, at(-90) is "2026-03-10 10:30:00" and at(1440) is noon on the following day.
QString TtasksWindowFixture::at(int aMinutesFromNoon) {
    return Noon.addSecs(qint64(aMinutesFromNoon) * 60)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString TtasksWindowFixture::configFolder() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Kelo";
}

QString TtasksWindowFixture::configFile() {
    return configFolder() + "/config.ini";
}

QString TtasksWindowFixture::dbFile() {
    return configFolder() + "/tasks.db";
}

// The first call makes the folder, opens the file and runs the schema; later calls return the same
// connection until cleanupWindowTest removes it. A test can thus seed data before a window exists.
QSqlDatabase TtasksWindowFixture::seedDb() {
    if (QSqlDatabase::contains(SeedConnection))
        return QSqlDatabase::database(SeedConnection);
    QDir().mkpath(configFolder());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), SeedConnection);
    db.setDatabaseName(dbFile());
    db.open();
    for (const QString &statement : SqlSchema)
        QSqlQuery(db).exec(statement);
    return db;
}

// A failed check marks the running test as failed but returns from this function only, so the
// caller's next lines still run.
void TtasksWindowFixture::sql(const QString &aStatement) {
    QSqlQuery query(seedDb());
    QVERIFY2(query.exec(aStatement), qPrintable(query.lastError().text() + ": " + aStatement));
}

QVariant TtasksWindowFixture::value(const QString &aSelect) {
    QSqlQuery query(seedDb());
    if (!query.exec(aSelect) || !query.next())
        return QVariant(QStringLiteral("<no row>"));
    return query.value(0);
}

// The values follow the column order of the tasks table. Without aCreated the row gets SQLite's
// own datetime('now'), which is the real time in UTC and not Noon, so a test that depends on the
// creation time has to pass one. The texts go into the statement as they are and must hold no
// single quote.
void TtasksWindowFixture::addTask(const QString &aId, const QString &aSummary, const QString &aDue,
                                  const QString &aFinished, const QString &aCreated,
                                  const QStringList &aTags) {
    // A null string becomes SQL NULL, while an empty but non-null string becomes the empty text
    // ''.
    auto quoted = [](const QString &aText) {
        return aText.isNull() ? QStringLiteral("NULL") : "'" + aText + "'";
    };
    sql(QStringLiteral("insert into tasks values (%1, %2, 'note of %3', %4, %5, %6)")
            .arg(quoted(aId), quoted(aSummary), aId,
                 aCreated.isNull() ? QStringLiteral("datetime('now')") : quoted(aCreated),
                 quoted(aDue), quoted(aFinished)));
    for (const QString &tag : aTags)
        sql(QStringLiteral("insert into tags_tasks (tagid, taskid) values ('%1', '%2')")
                .arg(tag, aId));
}

void TtasksWindowFixture::addTag(const QString &aId, const QString &aTitle, TColor aColor,
                                 const QString &aCreated) {
    sql(QStringLiteral("insert into tags (tagid, title, color, createddt) values ('%1', "
                       "'%2', %3, '%4')")
            .arg(aId, aTitle)
            .arg(aColor)
            .arg(aCreated));
}

void TtasksWindowFixture::writeConfig(const QString &aLines) {
    QDir().mkpath(configFolder());
    QFile file(configFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(("[main]\n" + aLines).toUtf8());
}

// A settings file that cannot be opened, for instance because none was written yet, reads as an
// empty string.
QString TtasksWindowFixture::configText() {
    QFile file(configFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList TtasksWindowFixture::errors() {
    QStringList texts;
    for (const NuvDialogs::Message &message : NuvDialogs::shownMessages())
        if (message.kind == NuvDialogs::Kind::Error)
            texts << message.text;
    return texts;
}

void TtasksWindowFixture::initWindowTest() {
    NuvClock::setFixed(Noon);
    NuvDialogs::clearShownMessages();
    NuvDialogs::setModalHook(nullptr);
    TtasksTrayIcon::SetTrayAvailableForTesting(1);
}

// The program is released first, so that its window and database are finished with before the
// folder under them is deleted.
void TtasksWindowFixture::cleanupWindowTest() {
    program.Release();
    if (QSqlDatabase::contains(SeedConnection)) {
        // Qt wants no QSqlDatabase object of a connection alive when it is removed. The temporary
        // here ends with its statement, which is why it is not kept in a variable.
        QSqlDatabase::database(SeedConnection).close();
        QSqlDatabase::removeDatabase(SeedConnection);
    }
    QDir(configFolder()).removeRecursively();
    // The settings variables back at their defaults for the next test.
    RestoreDefaultSettings();
    // Has to follow the reset of the settings, since it applies the style that theme names at this
    // moment.
    TtasksThemes::TrySetStyle(theme, false);
    NuvDialogs::setModalHook(nullptr);
    NuvClock::reset();
}

void TtasksWindowFixture::createWindow() {
    program.CreateWindow();
}

// The click helpers take their positions from the laid-out controls, so this waits until the
// window is really exposed.
void TtasksWindowFixture::showWindow() {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

TtasksVirtualList *TtasksWindowFixture::list() const {
    return child<TtasksVirtualList>("treeTaskList");
}

QTabBar *TtasksWindowFixture::tabs() const {
    return child<QTabBar>("tabsGroups");
}

QStringList TtasksWindowFixture::column(int aColumn) const {
    QStringList texts;
    const QAbstractItemModel *model = list()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, aColumn).data().toString();
    return texts;
}

QStringList TtasksWindowFixture::tabTitles() const {
    QStringList titles;
    for (int i = 0; i < tabs()->count(); ++i)
        titles << tabs()->tabText(i);
    return titles;
}

// Gives the first match, or -1 when no row has that summary. Tasks with equal summaries cannot be
// told apart this way, so a test should give them different ones.
int TtasksWindowFixture::rowOf(const QString &aSummary) const {
    return int(column(1).indexOf(aSummary));
}

QModelIndex TtasksWindowFixture::cell(const QString &aSummary, int aColumn) const {
    return list()->model()->index(rowOf(aSummary), aColumn);
}

// Searches the entries one by one for the id. The record stays owned by the task list, so the
// pointer holds only as long as its entry does; null means that the list has no such task.
TTaskRecord *TtasksWindowFixture::record(const QString &aId) const {
    for (const auto &entry : *window->TaskList()->TasksByNode())
        if (entry.second->Id == aId)
            return entry.second.get();
    return nullptr;
}

// Aims at the middle of column 1, away from the check box in column 0. The click goes to the
// viewport because visualRect is in viewport coordinates.
void TtasksWindowFixture::clickRow(const QString &aSummary, Qt::KeyboardModifiers aModifiers) {
    const QRect rect = list()->visualRect(cell(aSummary, 1));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, aModifiers, rect.center());
}

void TtasksWindowFixture::clickCheckBox(const QString &aSummary) {
    clickCheckIndicator(list(), cell(aSummary, 0));
}

// The box is painted by the style and is no widget of its own, so the style is asked where it
// would draw it within the cell. HasCheckIndicator tells the style that the item has a box to
// place.
void TtasksWindowFixture::clickCheckIndicator(TtasksVirtualList *aList, const QModelIndex &aCell) {
    QStyleOptionViewItem option;
    option.initFrom(aList);
    option.rect = aList->visualRect(aCell);
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    const QPoint center =
        aList->style()
            ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, aList)
            .center();
    QTest::mouseClick(aList->viewport(), Qt::LeftButton, {}, center);
}

// Matches the title in column 1 and clicks the box in column 0 of the same row. The test fails
// when no tag has that title.
void TtasksWindowFixture::clickTag(const QString &aTitle) {
    auto *tags = child<TtasksVirtualList>("vtTags");
    const QAbstractItemModel *model = tags->model();
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, 1).data().toString() == aTitle) {
            clickCheckIndicator(tags, model->index(row, 0));
            return;
        }
    QFAIL(qPrintable("no tag " + aTitle));
}

void TtasksWindowFixture::driveSettings(const char *aPage, std::function<void(QDialog *)> aDrive) {
    const QString page = QString::fromLatin1(aPage);
    // Set up before the click below, so that the driver is ready when the dialog opens. The page
    // is selected before aDrive runs, so its controls are the ones showing.
    KeloDialogDriver::driveNext([aDrive, page](QDialog *aDialog) {
        KeloDialogDriver::find<QTabWidget>(aDialog, "tabsSettings")
            ->setCurrentWidget(aDialog->findChild<QWidget *>(page));
        aDrive(aDialog);
    });
    child<QToolButton>("btnSettings")->click();
    KeloDialogDriver::stop();
}

void TtasksWindowFixture::clickTab(int aIndex) {
    QTest::mouseClick(tabs(), Qt::LeftButton, {}, tabs()->tabRect(aIndex).center());
}
