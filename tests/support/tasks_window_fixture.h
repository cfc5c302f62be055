#pragma once

#include "tasks_form_main.h"
#include "tasks_program.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QStringList>
#include <QTest>
#include <QVariant>
#include <functional>
#include <memory>

class QDialog;
class QTabBar;

// The main window on the offscreen platform over a real settings file and database in the
// test's own home: seeding the database behind the window's back, reading what it holds,
// and finding, reading and clicking the window's controls by their names.
class TtasksWindowFixture {
public:
    // The program clock of every test: 10 March 2026, noon.
    static const QDateTime Noon;
    // Noon moved by whole minutes, as stored text "yyyy-mm-dd hh:mm:ss".
    static QString at(int aMinutesFromNoon);

    static QString configFolder();
    static QString configFile();
    static QString dbFile();

    // A connection of the test's own to the window's database file (schema created).
    static QSqlDatabase seedDb();
    static void sql(const QString &aStatement);
    // The first column of the first row; the text "<no row>" when there is none.
    static QVariant value(const QString &aSelect);
    static void addTask(const QString &aId, const QString &aSummary, const QString &aDue,
                        const QString &aFinished = QString(), const QString &aCreated = QString(),
                        const QStringList &aTags = {});
    static void addTag(const QString &aId, const QString &aTitle, TColor aColor,
                       const QString &aCreated = QStringLiteral("2026-01-01 00:00:00"));
    // Writes the settings file: "[main]" and aLines.
    static void writeConfig(const QString &aLines);
    static QString configText();
    // The texts of the error boxes shown so far.
    static QStringList errors();

    // Before and after each test: the clock at Noon, no recorded messages, a tray; and
    // everything released and removed again.
    void initWindowTest();
    void cleanupWindowTest();

    void createWindow();
    void showWindow();

    template <class T> T *child(const char *aName) const {
        T *found = window->findChild<T *>(QString::fromLatin1(aName));
        if (!found)
            qWarning("no control %s", aName);
        return found;
    }

    TtasksVirtualList *list() const;
    QTabBar *tabs() const;
    // The texts of one column of the task list, top to bottom.
    QStringList column(int aColumn) const;
    QStringList tabTitles() const;
    int rowOf(const QString &aSummary) const;
    QModelIndex cell(const QString &aSummary, int aColumn) const;
    TTaskRecord *record(const QString &aId) const;
    void clickRow(const QString &aSummary, Qt::KeyboardModifiers aModifiers = {});
    void clickCheckBox(const QString &aSummary);
    // Clicks the check box of a cell of any virtual list (the editor's tag list as well).
    static void clickCheckIndicator(TtasksVirtualList *aList, const QModelIndex &aCell);
    void clickTab(int aIndex);
    // Ticks or unticks the tag of that title in the editor's tag list, by mouse.
    void clickTag(const QString &aTitle);
    // Opens the settings from the window's button on the page aPage (its object name) and
    // hands the dialog to aDrive.
    void driveSettings(const char *aPage, std::function<void(QDialog *)> aDrive);

    // The window and the program-wide objects, ended after each test as the program ends.
    TtasksProgram program;
    std::unique_ptr<TfrmTaskList> &window = program.Window;
};
