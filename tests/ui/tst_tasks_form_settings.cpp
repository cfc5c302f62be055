/*
 * Opens the settings dialog through ShowSettings and works it with simulated mouse and key events,
 * then checks what it left behind. A test fills the settings variables or the database tables,
 * hands Run a function that drives the dialog, and afterwards compares the variables, the settings
 * file and the database file with the expected values. The tests share one database, one set of
 * settings variables and one list of shown messages, so init resets these before each test and
 * each data row. One test leaves the dialog out and works on the colour box alone.
 */
#include "kelo_test_env.h"

#include "kelo_dialog_driver.h"
#include "nuv_inifile.h"
#include "nuv_services.h"
#include "nuv_utils.h"
#include "tasks_colorbox.h"
#include "tasks_colors.h"
#include "tasks_db.h"
#include "tasks_db_statements.h"
#include "tasks_form_settings.h"
#include "tasks_settings.h"
#include "tasks_store_fixture.h"
#include "tasks_themes.h"
#include "tasks_vlist.h"
#include "update_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

using KeloDialogDriver::find;

namespace {

// The database the dialog works on and its store, on the file db_file names.
TtasksStoreFixture &Fixture() {
    // Built on the first call rather than at program start, so that initTestCase can put the
    // default settings, db_file among them, in place before the database is opened.
    static TtasksStoreFixture fixture;
    return fixture;
}

TtasksDB &Db() {
    return Fixture().Db();
}

// The colour stays a QVariant because the tests read it as int, unsigned or 64-bit, depending on
// whether the sign of a system colour matters.
struct TagRow {
    QString id;
    QString title;
    QVariant color;
    QString created;
};

// Reads the window's database file as another program would: what is there is committed.
QList<QVariantList> Inspect(const QString &aSQL) {
    // db_file is kept with its macros, by default %APPDATA%\Kelo\tasks.db, so it has to be
    // expanded before it can serve as a file name.
    return KeloTestEnv::readRows(ExpandPathMacros(db_file), aSQL);
}

// Sorted by title, and the tests pick rows by position. Titles in a test must therefore sort in a
// known order, and renaming a tag can move it to another index.
QList<TagRow> StoredTags() {
    QList<TagRow> tags;
    for (const QVariantList &row :
         Inspect(QStringLiteral("select tagid, title, color, createddt from tags order by title")))
        tags << TagRow{row[0].toString(), row[1].toString(), row[2], row[3].toString()};
    return tags;
}

// A query that gives no row answers -1, which keeps it apart from a real count of 0.
int Count(const QString &aSQL) {
    const auto rows = Inspect(aSQL);
    return rows.isEmpty() ? -1 : rows.first().first().toInt();
}

// Colours are TColor numbers with red in the low byte: 0x0000FF is red and 0xFF0000 is blue. The
// default creation time is a fixed past date, so a test that cares about it passes its own and can
// tell whether saving replaced it.
void InsertTag(const QString &aId, const QString &aTitle, TColor aColor,
               const QString &aCreated = QStringLiteral("2020-01-02 03:04:05")) {
    auto query = Db().NewQuery();
    query->ParamByName(QStringLiteral("tagid")).SetAsString(aId);
    query->ParamByName(QStringLiteral("title")).SetAsString(aTitle);
    query->ParamByName(QStringLiteral("color")).SetAsInteger(aColor);
    query->ParamByName(QStringLiteral("createddt")).SetAsString(aCreated);
    Db().ExecQuery(QStringLiteral("insert into tags (tagid, title, color, createddt) values "
                                  "(:tagid, :title, :color, :createddt)"),
                   query.get());
}

// The same query object serves all the inserts. Its taskid stays set after the task is stored, so
// the loop has to change only tagid for each link. The tags are not created here; a test inserts
// them itself.
void InsertTask(const QString &aId, const QStringList &aTagIds) {
    auto query = Db().NewQuery();
    query->ParamByName(QStringLiteral("taskid")).SetAsString(aId);
    query->ParamByName(QStringLiteral("summary")).SetAsString(QStringLiteral("task ") + aId);
    Db().ExecQuery(SqlTaskInsert, query.get());
    for (const QString &tagId : aTagIds) {
        query->ParamByName(QStringLiteral("tagid")).SetAsString(tagId);
        Db().ExecQuery(SqlTaskLinkInsert, query.get());
    }
}

// Pads a short name to 16 characters, the length the dialog's own ids have: "work" becomes "work"
// followed by twelve x. A name longer than 16 would not be cut, so keep names short and different
// within one test.
QString Id(const char *aName) {
    return QString::fromLatin1(aName).leftJustified(16, QLatin1Char('x'));
}

// visualRect answers in viewport coordinates, so the point is meant for clicks sent to
// aList->viewport(), not to the list itself.
QPoint RowCenter(TtasksVirtualList *aList, int aRow) {
    return aList->visualRect(aList->model()->index(aRow, 0)).center();
}

// Reads the display text from the model, so rows scrolled out of sight are included.
QStringList ListedTitles(TtasksVirtualList *aList) {
    QStringList titles;
    for (int row = 0; row < aList->model()->rowCount(); ++row)
        titles << aList->model()->index(row, 0).data().toString();
    return titles;
}

// The double click as the mouse sends it: a click, then a second press that is the double
// click, then its release.
void DoubleClick(QWidget *aWidget, const QPoint &aPos) {
    QTest::mouseClick(aWidget, Qt::LeftButton, {}, aPos);
    QTest::mouseDClick(aWidget, Qt::LeftButton, {}, aPos);
    QTest::mouseRelease(aWidget, Qt::LeftButton, {}, aPos);
}

// Goes through key events rather than a setter, so the field's own input checks see each
// character. Selecting everything and deleting comes first because typing would otherwise add to
// the old text. With an empty aText the field is simply left empty.
void ReplaceText(QWidget *aField, const QString &aText) {
    aField->setFocus();
    QTest::keyClick(aField, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(aField, Qt::Key_Backspace);
    QTest::keyClicks(aField, aText);
}

} // namespace

// The settings dialog, driven through its controls: what it shows, what OK and Cancel
// keep, and the tags it stores at once.
class TestTasksFormSettings : public QObject {
    Q_OBJECT

private:
    // Opens the settings dialog, hands it to aDrive and answers what ShowSettings did.
    bool Run(const std::function<void(QDialog *)> &aDrive) {
        // The drive has to be registered before ShowSettings, which does not return until the
        // dialog is closed; aDrive runs in between. For that reason a drive may capture the test's
        // local variables by reference.
        KeloDialogDriver::driveNext(aDrive);
        const bool result = ShowSettings(Fixture().Store(), Settings());
        KeloDialogDriver::stop();
        return result;
    }

    static void ClickOK(QDialog *aDialog) {
        QTest::mouseClick(find<QPushButton>(aDialog, "btnOK"), Qt::LeftButton);
    }

    // A key as the settings file on disk holds it.
    static QString Stored(const char *aKey) {
        // Opens the file anew on each call, so the answer comes from the disk and not from the
        // settings variables. An absent key reads as "<missing>", which no test expects, and so
        // cannot pass for an empty value.
        const TnuvIniFile file(Settings()->FileName(), TnuvIniFile::TOpenMode::omReadOnly);
        return file.ReadString(TnuvSettings::MainSection, QLatin1String(aKey),
                               QStringLiteral("<missing>"));
    }

private slots:
    // Order matters: the settings must exist before the first use of Db(), since the database's
    // path comes from db_file. The query asked for at the end is dropped at once; the call is
    // there to bring the database up before the first test.
    void initTestCase() {
        RestoreDefaultSettings();
        QVERIFY(Settings());
        Db().NewQuery();
    }

    // Saving right after the restore makes the file agree with the variables. The Cancel cases
    // depend on it, as they expect to find the default theme in the file. The link table is
    // emptied with the other two, so no link from an earlier test can reach a tag or task with the
    // same id.
    void init() {
        RestoreDefaultSettings();
        Settings()->Save();
        for (const char *table : {"tags", "tasks", "tags_tasks"})
            Db().Execute(QStringLiteral("delete from %1").arg(QLatin1String(table)));
        NuvDialogs::clearShownMessages();
    }

    // Runs after a test that ended early, and also after tests that never opened the dialog, so
    // stop must accept having nothing to stop.
    void cleanup() { KeloDialogDriver::stop(); }

    // The fixture is a static that would otherwise last until the program exits, so it is released
    // by hand. It goes before the settings, the reverse of the order in initTestCase.
    void cleanupTestCase() {
        Fixture().Release();
        FreeSettings();
    }

    // The values are set in the variables only and not saved, so the dialog passes this test only
    // if it fills its fields from the variables. Each differs from its default, so a field left at
    // its default would show up.
    void opensWithTheStoredValues() {
        night_hours_from = 21;
        night_hours_to = 6;
        time_granularity = 15;
        theme = QStringLiteral("Carbon");
        // An index into the items of the due date box: 3 is "Tomorrow", as 2 is "4 Hours" in the
        // OK test.
        default_duedatetime = 3;
        close_minimizes = false;
        InsertTag(Id("work"), QStringLiteral("work"), 0x0000FF);
        InsertTag(Id("Bills"), QStringLiteral("Bills"), 0x008000);
        // A tag without a title is still a row of its own; it sorts before the others.
        InsertTag(Id("empty"), QString(), 0);

        const bool confirmed = Run([](QDialog *d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Settings"));
            QCOMPARE(find<QSpinBox>(d, "edNightHoursFrom")->value(), 21);
            QCOMPARE(find<QSpinBox>(d, "edNightHoursTo")->value(), 6);
            QCOMPARE(find<QSpinBox>(d, "edTimeGranularity")->value(), 15);
            QCOMPARE(find<QComboBox>(d, "cbDefaultDueDateTime")->currentText(),
                     QStringLiteral("Tomorrow"));
            QVERIFY(!find<QCheckBox>(d, "cbxCloseMinimizes")->isChecked());

            // The theme shown, with "Windows" and the carried themes to choose from.
            auto *themes = find<QComboBox>(d, "cbApplicationTheme");
            QCOMPARE(themes->currentText(), QStringLiteral("Carbon"));
            QStringList items;
            for (int i = 0; i < themes->count(); ++i)
                items << themes->itemText(i);
            // Compares whole lists, so a theme that is missing, doubled or out of order fails as
            // well.
            QCOMPARE(items, TtasksThemes::Names());

            // Both files, expanded.
            const QString configFile = find<QLabel>(d, "lblConfigFile")->text();
            const QString dbFile = find<QLabel>(d, "lblDBFile")->text();
            QCOMPARE(configFile, Settings()->FileName());
            QCOMPARE(dbFile, Db().DatabasePath());
            // The label shows the path after expansion. The setting %APPDATA%\Kelo\tasks.db comes
            // out as Kelo/tasks.db below XDG_CONFIG_HOME.
            QCOMPARE(dbFile, QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
                                 .filePath(QStringLiteral("Kelo/tasks.db")));

            // Focus on OK, editor hidden, browsing buttons.
            QCOMPARE(d->focusWidget(), find<QPushButton>(d, "btnOK"));
            QVERIFY(find<QPushButton>(d, "btnOK")->isDefault());
            QVERIFY(!find<QFrame>(d, "pnlTagsEdit")->isVisible());
            QVERIFY(find<QPushButton>(d, "btnNewTag")->isEnabled());
            QVERIFY(find<QPushButton>(d, "btnDeleteTag")->isEnabled());
            QVERIFY(!find<QPushButton>(d, "btnSaveTag")->isEnabled());
            QVERIFY(!find<QPushButton>(d, "btnCancelTag")->isEnabled());

            // The tags in stored order, each title in its colour.
            auto *list = find<TtasksVirtualList>(d, "vtTagsList");
            // The tags went in as "work", "Bills" and the empty title, so this order can come only
            // from sorting. Row 2 is therefore "work", whose 0x0000FF must come out as red.
            QCOMPARE(ListedTitles(list), QStringList({"", "Bills", "work"}));
            QCOMPARE(list->model()->index(2, 0).data(Qt::ForegroundRole).value<QBrush>().color(),
                     QColor(Qt::red));

            QTest::mouseClick(find<QPushButton>(d, "btnCancel"), Qt::LeftButton);
        });
        // A failed check inside a drive returns from the lambda only, and the test function would
        // carry on. Asking for the failure here stops it before later comparisons add misleading
        // messages. Any test with checks in its drive needs this line after Run.
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!confirmed);
        QCOMPARE(theme, QStringLiteral("Carbon"));
        QCOMPARE(night_hours_from, 21);
    }

    void fieldsAccessibleByTheirLabels() {
        Run([](QDialog *d) {
            // A label names a field to assistive tools, and passes its mnemonic on, through its
            // buddy. The two path labels are looked up as fields too, so each needs another label
            // in front of it. The tag list has no such label here and carries an accessible name
            // instead.
            for (const char *field :
                 {"edNightHoursFrom", "edNightHoursTo", "edTimeGranularity", "cbDefaultDueDateTime",
                  "cbApplicationTheme", "edTagTitle", "edTagColor", "lblConfigFile", "lblDBFile"}) {
                QWidget *widget = find<QWidget>(d, field);
                bool labelled = false;
                for (QLabel *label : d->findChildren<QLabel *>())
                    labelled = labelled || label->buddy() == widget;
                QVERIFY2(labelled, field);
            }
            QCOMPARE(find<QWidget>(d, "vtTagsList")->accessibleName(), QStringLiteral("Tags"));
        });
        QVERIFY(!QTest::currentTestFailed());
    }

    // What the user types reaches the settings variables and the file on OK only.
    void okAppliesAndSavesCancelKeeps_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    // Each value entered differs from its default, so both outcomes can be told apart: after OK
    // the hours run from 23 to 5, after Cancel they are still 22 to 7.
    void okAppliesAndSavesCancelKeeps() {
        QFETCH(bool, confirm);
        const bool result = Run([confirm](QDialog *d) {
            ReplaceText(find<QSpinBox>(d, "edNightHoursFrom"), QStringLiteral("23"));
            ReplaceText(find<QSpinBox>(d, "edNightHoursTo"), QStringLiteral("5"));
            ReplaceText(find<QSpinBox>(d, "edTimeGranularity"), QStringLiteral("30"));
            // The box is editable, so the text goes into its line edit. Typed text that matches an
            // item counts as choosing it: "4 Hours" ends up as index 2.
            ReplaceText(find<QComboBox>(d, "cbDefaultDueDateTime")->lineEdit(),
                        QStringLiteral("4 Hours"));
            // The default is checked, so one click clears it; the file then holds "0".
            QTest::mouseClick(find<QCheckBox>(d, "cbxCloseMinimizes"), Qt::LeftButton);
            ReplaceText(find<QComboBox>(d, "cbApplicationTheme")->lineEdit(),
                        QStringLiteral("Metro Black"));
            QTest::mouseClick(find<QPushButton>(d, confirm ? "btnOK" : "btnCancel"),
                              Qt::LeftButton);
        });
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(result, confirm);
        if (confirm) {
            QCOMPARE(night_hours_from, 23);
            QCOMPARE(night_hours_to, 5);
            QCOMPARE(time_granularity, 30);
            QCOMPARE(default_duedatetime, 2);
            QCOMPARE(close_minimizes, false);
            QCOMPARE(theme, QStringLiteral("Metro Black"));
            QCOMPARE(Stored("night_hours_from"), QStringLiteral("23"));
            QCOMPARE(Stored("night_hours_to"), QStringLiteral("5"));
            QCOMPARE(Stored("time_granularity"), QStringLiteral("30"));
            QCOMPARE(Stored("default_duedatetime"), QStringLiteral("2"));
            QCOMPARE(Stored("close_minimizes"), QStringLiteral("0"));
            QCOMPARE(Stored("theme"), QStringLiteral("Metro Black"));
            // The path is written back with its macro, although the dialog displays it expanded.
            QCOMPARE(Stored("db_file"), QStringLiteral("%APPDATA%\\Kelo\\tasks.db"));
        } else {
            // These are the defaults that init restored, so nothing typed before Cancel may have
            // reached the variables.
            QCOMPARE(night_hours_from, 22);
            QCOMPARE(night_hours_to, 7);
            QCOMPARE(time_granularity, 10);
            QCOMPARE(default_duedatetime, 0);
            QCOMPARE(close_minimizes, true);
            QCOMPARE(theme, QStringLiteral("Turquoise Gray"));
            QCOMPARE(Stored("theme"), QStringLiteral("Turquoise Gray"));
        }
    }

    // Any whole number, negative ones included; an emptied field counts as 0.
    void numberFieldsTakeAnyWholeNumber_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("stored");
        QTest::newRow("negative") << "-5" << -5;
        QTest::newRow("large") << "100000" << 100000;
        QTest::newRow("emptied") << "" << 0;
        QTest::newRow("lone sign") << "-" << 0;
        // ReplaceText has already emptied the field when the letters arrive. As they are refused,
        // this ends like the "emptied" case: 0, not the default of 10.
        QTest::newRow("letters refused") << "abc" << 0;
    }

    void numberFieldsTakeAnyWholeNumber() {
        QFETCH(QString, typed);
        QFETCH(int, stored);
        Run([typed](QDialog *d) {
            ReplaceText(find<QSpinBox>(d, "edTimeGranularity"), typed);
            // Enter confirms the dialog from the field, as OK is the default button.
            QTest::keyClick(find<QSpinBox>(d, "edTimeGranularity"), Qt::Key_Return);
        });
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(time_granularity, stored);
    }

    // Two steps up from the default 7 give 9, and one step down from 22 gives 21. The drive
    // contains no checks, so no test for a failure is needed after Run.
    void numberFieldsStepByOne() {
        Run([](QDialog *d) {
            auto *field = find<QSpinBox>(d, "edNightHoursTo");
            field->setFocus();
            QTest::keyClick(field, Qt::Key_Up);
            QTest::keyClick(field, Qt::Key_Up);
            QTest::keyClick(find<QSpinBox>(d, "edNightHoursFrom"), Qt::Key_Down);
            ClickOK(d);
        });
        QCOMPARE(night_hours_to, 9);
        QCOMPARE(night_hours_from, 21);
    }

    // A stored number without a matching item selects nothing. OK then writes back what the box
    // shows, so the 7 is replaced by -1 in both the variable and the file.
    void defaultDueOutsideTheItemsShowsNone() {
        default_duedatetime = 7;
        const bool result = Run([](QDialog *d) {
            auto *due = find<QComboBox>(d, "cbDefaultDueDateTime");
            QCOMPARE(due->currentIndex(), -1);
            QCOMPARE(due->currentText(), QString());
            ClickOK(d);
        });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(result);
        QCOMPARE(default_duedatetime, -1);
        QCOMPARE(Stored("default_duedatetime"), QStringLiteral("-1"));
    }

    // The name is neither looked up among the themes nor trimmed: both leading spaces must survive
    // into the variable and the file.
    void typedUnknownThemeIsStoredAsTyped() {
        Run([](QDialog *d) {
            ReplaceText(find<QComboBox>(d, "cbApplicationTheme")->lineEdit(),
                        QStringLiteral("  Neon Pink"));
            ClickOK(d);
        });
        QCOMPARE(theme, QStringLiteral("  Neon Pink"));
        QCOMPARE(Stored("theme"), QStringLiteral("  Neon Pink"));
        // Applying it is the caller's business: the dialog switched nothing.
        QVERIFY(NuvDialogs::shownMessages().isEmpty());
    }

    // The new title sorts before "Old", which is why the first stored row is the one examined at
    // the end.
    void newTagIsStoredWithFreshIdAndBlack() {
        InsertTag(Id("old"), QStringLiteral("Old"), 0x0000FF);
        Run([](QDialog *d) {
            QTest::mouseClick(find<QPushButton>(d, "btnNewTag"), Qt::LeftButton);
            QVERIFY(find<QFrame>(d, "pnlTagsEdit")->isVisible());
            QCOMPARE(find<QLabel>(d, "lblEditTag")->text(), QStringLiteral("Creating Tag"));
            QCOMPARE(d->focusWidget(), find<QLineEdit>(d, "edTagTitle"));
            QCOMPARE(find<QComboBox>(d, "edTagColor")->currentText(), QStringLiteral("Black"));
            QVERIFY(!find<QPushButton>(d, "btnNewTag")->isEnabled());
            QVERIFY(!find<QPushButton>(d, "btnDeleteTag")->isEnabled());
            QVERIFY(find<QPushButton>(d, "btnSaveTag")->isEnabled());
            QVERIFY(find<QPushButton>(d, "btnCancelTag")->isEnabled());
            QTest::keyClicks(find<QLineEdit>(d, "edTagTitle"), QStringLiteral("Errands"));
            QTest::mouseClick(find<QPushButton>(d, "btnSaveTag"), Qt::LeftButton);

            // Stored at once, listed, and back to browsing.
            QCOMPARE(StoredTags().size(), 2);
            QCOMPARE(ListedTitles(find<TtasksVirtualList>(d, "vtTagsList")),
                     QStringList({"Errands", "Old"}));
            QVERIFY(!find<QFrame>(d, "pnlTagsEdit")->isVisible());
            QVERIFY(find<QPushButton>(d, "btnNewTag")->isEnabled());
            QVERIFY(!find<QPushButton>(d, "btnSaveTag")->isEnabled());
        });
        QVERIFY(!QTest::currentTestFailed());
        const TagRow tag = StoredTags().first();
        QCOMPARE(tag.title, QStringLiteral("Errands"));
        // Exactly sixteen letters from a to y in either case; a z or a digit in the id fails the
        // match.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Ya-y]{16}$")).match(tag.id).hasMatch());
        QCOMPARE(tag.color.toInt(), 0);
        QVERIFY(!tag.created.isEmpty());
        // Both rows count: the new tag was stored without an image, and InsertTag sets none
        // either.
        QCOMPARE(Count(QStringLiteral("select count(*) from tags where image is null")), 2);
    }

    void newTagDroppedWithoutSave_data() {
        QTest::addColumn<bool>("clickList");
        QTest::newRow("Cancel") << false;
        QTest::newRow("click on the list") << true;
    }

    // Clicking a row of the list while a tag is being created must act like the editor's Cancel
    // button. The dialog is then confirmed with OK, to show that this does not bring the dropped
    // tag back.
    void newTagDroppedWithoutSave() {
        QFETCH(bool, clickList);
        InsertTag(Id("old"), QStringLiteral("Old"), 0);
        Run([clickList](QDialog *d) {
            QTest::mouseClick(find<QPushButton>(d, "btnNewTag"), Qt::LeftButton);
            QTest::keyClicks(find<QLineEdit>(d, "edTagTitle"), QStringLiteral("Dropped"));
            if (clickList) {
                auto *list = find<TtasksVirtualList>(d, "vtTagsList");
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowCenter(list, 0));
            } else {
                QTest::mouseClick(find<QPushButton>(d, "btnCancelTag"), Qt::LeftButton);
            }
            QVERIFY(!find<QFrame>(d, "pnlTagsEdit")->isVisible());
            QVERIFY(find<QPushButton>(d, "btnNewTag")->isEnabled());
            QVERIFY(!find<QPushButton>(d, "btnSaveTag")->isEnabled());
            // Save now has nothing to save.
            QTest::mouseClick(find<QPushButton>(d, "btnSaveTag"), Qt::LeftButton);
            ClickOK(d);
        });
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(StoredTags().size(), 1);
        QCOMPARE(StoredTags().first().title, QStringLiteral("Old"));
    }

    // A double click edits the tag; Save changes title and colour, not id nor creation.
    // Colours without a name show all the same and are kept as they are.
    void editTagKeepsIdAndCreation_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("choose"); // typed into the colour box; empty keeps it
        QTest::addColumn<int>("saved");
        // The numbers have blue in the high byte and red in the low one, so "Red" is 0x0000FF and
        // "Blue" is 0xFF0000.
        QTest::newRow("plain to named") << 0x0000FF << "Red"
                                        << "Blue" << 0xFF0000;
        // A top byte of FF marks a system colour, with its number in the low byte. Such a value is
        // too large for a positive int, hence the unsigned literal and the cast: 0xFF00000D
        // becomes -16777203.
        QTest::newRow("named to system") << 0x00FF00 << "Lime"
                                         << "Highlight" << int(0xFF00000Du);
        QTest::newRow("system kept") << int(0xFF00000Du) << "Highlight"
                                     << "" << int(0xFF00000Du);
        // The shown text has the bytes in the order red, green, blue. 0x123456 holds blue 12,
        // green 34 and red 56, which reads as #563412.
        QTest::newRow("unnamed kept") << 0x123456 << "Custom #563412"
                                      << "" << 0x123456;
        // Here the low byte is 0x19, which is 25 in decimal and appears as that number in the
        // text.
        QTest::newRow("unnamed system kept") << int(0xFF000019u) << "System Color 25"
                                             << "" << int(0xFF000019u);
        QTest::newRow("unnamed to named") << 0x123456 << "Custom #563412"
                                          << "Navy" << 0x800000;
    }

    void editTagKeepsIdAndCreation() {
        QFETCH(int, stored);
        QFETCH(QString, shown);
        QFETCH(QString, choose);
        QFETCH(int, saved);
        InsertTag(Id("first"), QStringLiteral("Alpha"), 0);
        InsertTag(Id("second"), QStringLiteral("Beta"), TColor(stored),
                  QStringLiteral("2019-05-06 07:08:09"));
        Run([&](QDialog *d) {
            auto *list = find<TtasksVirtualList>(d, "vtTagsList");
            // "Alpha" sorts first, so row 1 is "Beta". The new title "Gamma" keeps that place, and
            // the same index can be used after saving.
            DoubleClick(list->viewport(), RowCenter(list, 1));
            QVERIFY(find<QFrame>(d, "pnlTagsEdit")->isVisible());
            QCOMPARE(find<QLabel>(d, "lblEditTag")->text(), QStringLiteral("Editing Tag"));
            auto *title = find<QLineEdit>(d, "edTagTitle");
            QCOMPARE(title->text(), QStringLiteral("Beta"));
            QCOMPARE(d->focusWidget(), title);
            auto *color = find<QComboBox>(d, "edTagColor");
            QCOMPARE(color->currentText(), shown);
            if (!choose.isEmpty()) {
                color->setFocus();
                // The box is not cleared first: typing a colour's name moves the selection to that
                // entry. The comparison below confirms that it arrived there before anything is
                // saved.
                QTest::keyClicks(color, choose);
                QCOMPARE(color->currentText(), choose);
            }
            ReplaceText(title, QStringLiteral("Gamma"));
            QTest::mouseClick(find<QPushButton>(d, "btnSaveTag"), Qt::LeftButton);
            QCOMPARE(ListedTitles(list), QStringList({"Alpha", "Gamma"}));
            // A system colour has no fixed RGB value, so the expected colour is converted with
            // ColorToQColor instead of being written out.
            QCOMPARE(list->model()->index(1, 0).data(Qt::ForegroundRole).value<QBrush>().color(),
                     ColorToQColor(TColor(saved)));
            ClickOK(d);
        });
        QVERIFY(!QTest::currentTestFailed());
        const QList<TagRow> tags = StoredTags();
        QCOMPARE(tags.size(), 2);
        QCOMPARE(tags[1].id, Id("second"));
        QCOMPARE(tags[1].title, QStringLiteral("Gamma"));
        // Compared as a signed 64-bit number, so the sign counts too. The system colour 0xFF00000D
        // has to be stored as -16777203; 4278190093, the same bits read as unsigned, would fail.
        QCOMPARE(tags[1].color.toLongLong(), qint64(saved));
        QCOMPARE(tags[1].created, QStringLiteral("2019-05-06 07:08:09"));
        QCOMPARE(tags[0].title, QStringLiteral("Alpha"));
    }

    void doubleClickOnNothingEditsNothing() {
        InsertTag(Id("only"), QStringLiteral("Only"), 0);
        Run([](QDialog *d) {
            auto *list = find<TtasksVirtualList>(d, "vtTagsList");
            // Five pixels above the lower edge of the list lies below its single row. The test
            // needs the list to be taller than that row, so keep it to one tag.
            DoubleClick(list->viewport(), QPoint(10, list->viewport()->height() - 5));
            QVERIFY(!find<QFrame>(d, "pnlTagsEdit")->isVisible());
            QVERIFY(find<QPushButton>(d, "btnNewTag")->isEnabled());
        });
        QVERIFY(!QTest::currentTestFailed());
    }

    // The links are chosen so that each case occurs: t1 has both tags, t2 only the one that is
    // deleted and t3 only the one that stays. The dialog is left with Cancel, which must not undo
    // the deletion.
    void deleteRemovesTagAndItsLinksAtOnce() {
        InsertTag(Id("home"), QStringLiteral("Home"), 0);
        InsertTag(Id("work"), QStringLiteral("Work"), 0);
        InsertTask(Id("t1"), {Id("home"), Id("work")});
        InsertTask(Id("t2"), {Id("work")});
        InsertTask(Id("t3"), {Id("home")});
        const bool result = Run([](QDialog *d) {
            auto *list = find<TtasksVirtualList>(d, "vtTagsList");
            // Nothing selected: nothing happens.
            QTest::mouseClick(find<QPushButton>(d, "btnDeleteTag"), Qt::LeftButton);
            QCOMPARE(StoredTags().size(), 2);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowCenter(list, 1));
            QTest::mouseClick(find<QPushButton>(d, "btnDeleteTag"), Qt::LeftButton);
            // No question asked, stored at once, list reloaded.
            QVERIFY(NuvDialogs::shownMessages().isEmpty());
            QCOMPARE(StoredTags().size(), 1);
            QCOMPARE(ListedTitles(list), QStringList({"Home"}));
            QTest::mouseClick(find<QPushButton>(d, "btnCancel"), Qt::LeftButton);
        });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!result);
        QCOMPARE(StoredTags().first().id, Id("home"));
        // The tasks themselves stay. t2 is still among the three, although it has no tag left.
        QCOMPARE(Count(QStringLiteral("select count(*) from tasks")), 3);
        QCOMPARE(Inspect(QStringLiteral("select taskid, tagid from tags_tasks order by taskid")),
                 QList<QVariantList>({{Id("t1"), Id("home")}, {Id("t3"), Id("home")}}));
    }

    void tagChangesOutliveTheDialogsCancel() {
        InsertTag(Id("a"), QStringLiteral("Renamed later"), 0);
        const bool result = Run([](QDialog *d) {
            QTest::mouseClick(find<QPushButton>(d, "btnNewTag"), Qt::LeftButton);
            QTest::keyClicks(find<QLineEdit>(d, "edTagTitle"), QStringLiteral("Kept"));
            QTest::mouseClick(find<QPushButton>(d, "btnSaveTag"), Qt::LeftButton);
            auto *list = find<TtasksVirtualList>(d, "vtTagsList");
            // "Kept" was added a moment ago and sorts before "Renamed later", so the older tag has
            // moved from row 0 to row 1.
            DoubleClick(list->viewport(), RowCenter(list, 1));
            ReplaceText(find<QLineEdit>(d, "edTagTitle"), QStringLiteral("Renamed"));
            QTest::mouseClick(find<QPushButton>(d, "btnSaveTag"), Qt::LeftButton);
            QTest::mouseClick(find<QPushButton>(d, "btnCancel"), Qt::LeftButton);
        });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!result);
        const QList<TagRow> tags = StoredTags();
        QCOMPARE(tags.size(), 2);
        QCOMPARE(tags[0].title, QStringLiteral("Kept"));
        QCOMPARE(tags[1].title, QStringLiteral("Renamed"));
    }

    // Enter anywhere in the tag editor (title or colour) saves the tag and keeps the dialog
    // open; Enter in any other field confirms the dialog, and an unsaved tag is dropped with
    // it.
    void enterSavesTheTagInItsEditorAndConfirmsElsewhere_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("field");
        QTest::newRow("Return in the title") << int(Qt::Key_Return) << "edTagTitle";
        QTest::newRow("keypad Enter in the title") << int(Qt::Key_Enter) << "edTagTitle";
        QTest::newRow("Return in the colour") << int(Qt::Key_Return) << "edTagColor";
        QTest::newRow("keypad Enter in the colour") << int(Qt::Key_Enter) << "edTagColor";
        QTest::newRow("Return in a number field") << int(Qt::Key_Return) << "edNightHoursTo";
    }

    // The hours are set to 8 before the tag is begun, which lets the end of the test tell whether
    // the dialog was confirmed. In the editor rows the key is pressed twice, first to save the tag
    // and then to confirm. In the number field row one press confirms, and the unfinished tag is
    // never stored.
    void enterSavesTheTagInItsEditorAndConfirmsElsewhere() {
        QFETCH(int, key);
        QFETCH(QString, field);
        const bool inEditor = field != QLatin1String("edNightHoursTo");
        const bool inColour = field == QLatin1String("edTagColor");
        const bool result = Run([&](QDialog *d) {
            auto *hours = find<QSpinBox>(d, "edNightHoursTo");
            ReplaceText(hours, QStringLiteral("8"));
            QTest::mouseClick(find<QPushButton>(d, "btnNewTag"), Qt::LeftButton);
            auto *title = find<QLineEdit>(d, "edTagTitle");
            QTest::keyClicks(title, QStringLiteral("Typed"));
            if (inColour) {
                // As a user gets there: Tab from the title, Down a few times.
                QTest::keyClick(title, Qt::Key_Tab);
                auto *colour = find<QComboBox>(d, "edTagColor");
                QCOMPARE(d->focusWidget(), colour);
                // A new tag starts at Black, and three steps down from there reach Olive.
                for (int i = 0; i < 3; ++i)
                    QTest::keyClick(colour, Qt::Key_Down);
                QCOMPARE(colour->currentText(), QStringLiteral("Olive"));
            }
            if (inEditor) {
                // The key goes to whatever has the focus, so in the colour rows this is the box
                // that Tab led to, not the title.
                QTest::keyClick(d->focusWidget(), Qt::Key(key));
                QVERIFY(d->isVisible());
                QCOMPARE(StoredTags().size(), 1);
                QCOMPARE(ListedTitles(find<TtasksVirtualList>(d, "vtTagsList")),
                         QStringList({"Typed"}));
                QVERIFY(!find<QFrame>(d, "pnlTagsEdit")->isVisible());
                // Out of the tag editor, Enter confirms the dialog again.
                QTest::keyClick(d->focusWidget(), Qt::Key(key));
            } else {
                hours->setFocus();
                QTest::keyClick(hours, Qt::Key(key));
            }
            // Confirming hides the dialog at once, so this can be checked while the drive is still
            // running.
            QVERIFY(!d->isVisible());
        });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(result);
        QCOMPARE(night_hours_to, 8);
        // One tag when Enter was pressed in the editor, none when the dialog was confirmed from
        // the number field.
        QCOMPARE(StoredTags().size(), inEditor ? 1 : 0);
        if (inColour)
            QCOMPARE(StoredTags().first().color.toUInt(), 0x008080u);
    }

    // Every button of the dialog has a mnemonic of its own.
    void buttonsHaveMnemonics() {
        Run([](QDialog *d) {
            QSet<QChar> letters;
            for (QPushButton *button : d->findChildren<QPushButton *>()) {
                // The mnemonic is the letter after the ampersand. It is compared in lower case,
                // since Alt with a letter ignores case, and "&Save" would clash with "&see".
                const qsizetype amp = button->text().indexOf(QLatin1Char('&'));
                QVERIFY2(amp >= 0, qPrintable(button->objectName()));
                const QChar letter = button->text().at(amp + 1).toLower();
                QVERIFY2(!letters.contains(letter), qPrintable(button->text()));
                letters.insert(letter);
            }
            // Seven is the number of buttons these tests use by name. The minimum keeps the loop
            // from passing because it found too few buttons or none.
            QVERIFY(letters.size() >= 7);
            // Alt+N starts a new tag.
            QTest::keyClick(d->focusWidget(), Qt::Key_N, Qt::AltModifier);
            // A button's shortcut presses it down and releases it a moment later, so the editor
            // opens only once events have been processed; the check has to wait for it.
            QTRY_VERIFY(find<QFrame>(d, "pnlTagsEdit")->isVisible());
            ClickOK(d);
        });
        QVERIFY(!QTest::currentTestFailed());
    }

    // QDialog closes on Escape by default, and this dialog must not. In the tag editor the key
    // must not end the edit either, so a slip cannot discard typed text.
    void escapeDoesNotClose() {
        Run([](QDialog *d) {
            QTest::keyClick(d->focusWidget(), Qt::Key_Escape);
            QVERIFY(d->isVisible());
            QTest::mouseClick(find<QPushButton>(d, "btnNewTag"), Qt::LeftButton);
            QTest::keyClick(find<QLineEdit>(d, "edTagTitle"), Qt::Key_Escape);
            QVERIFY(d->isVisible());
            QVERIFY(find<QFrame>(d, "pnlTagsEdit")->isVisible());
            ClickOK(d);
        });
        QVERIFY(!QTest::currentTestFailed());
    }

    // No services are created in this test, so the button has nobody to ask. A tag is begun first
    // to give the dialog a state that the message could disturb.
    void checkNowWithoutServicesSaysSo() {
        Run([](QDialog *d) {
            QTest::mouseClick(find<QPushButton>(d, "btnNewTag"), Qt::LeftButton);
            QTest::mouseClick(find<QPushButton>(d, "btnApplicationUpdates"), Qt::LeftButton);
            QCOMPARE(NuvDialogs::shownMessages().size(), 1);
            QCOMPARE(NuvDialogs::shownMessages().first().text,
                     QStringLiteral("The update check is not available."));
            // The dialog stays open, its state as it was.
            QVERIFY(d->isVisible());
            QVERIFY(find<QFrame>(d, "pnlTagsEdit")->isVisible());
        });
        QVERIFY(!QTest::currentTestFailed());
    }

    // "Check Now!" asks the update service without holding the dialog: the click returns
    // at once, the dialog takes input meanwhile, and the answer comes in a message box.
    void checkNow_answerComesWithoutHoldingTheDialog() {
        UpdateFixture::TUpdateServer server;
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        // The version in the answer equals the one given to CreateServices below, and that is what
        // leads to "up to date" instead of an offer to update.
        server.setUpdateAnswer(QStringLiteral("OK;1.1.5.0;u"));
        const QString ini = QDir::temp().filePath(QStringLiteral("updater.ini"));
        KeloTestEnv::writeBytes(
            ini, QStringLiteral("[main]\nupdate_url = %1\n").arg(server.endpointUrl()).toUtf8());
        // Set before the services are created, so whenever they read the configuration they find
        // this server's address.
        SetUpdateConfigFilePath(ini);
        CreateServices(QStringLiteral("nuv_settings_check"), QStringLiteral("1.1.5.0"));
        // Declared after the server and so run before the server is destroyed: the services are
        // gone while their endpoint still exists. It also runs when a check ends the test early,
        // so no later test inherits the services or the configuration path.
        const auto release = qScopeGuard([] {
            ReleaseServices();
            SetUpdateConfigFilePath(QString());
        });
        Run([&server](QDialog *d) {
            QTest::mouseClick(find<QPushButton>(d, "btnApplicationUpdates"), Qt::LeftButton);
            // No message may be there yet. A click that waited for the answer would already have
            // brought one.
            QCOMPARE(NuvDialogs::shownMessages().size(), 0);
            QTest::mouseClick(find<QPushButton>(d, "btnNewTag"), Qt::LeftButton);
            QVERIFY(find<QFrame>(d, "pnlTagsEdit")->isVisible());
            // Waiting here processes events, which is what lets the reply come in. It ends as soon
            // as the message appears; the 20 seconds are an upper limit.
            QTRY_COMPARE_WITH_TIMEOUT(NuvDialogs::shownMessages().size(), 1, 20000);
            QCOMPARE(NuvDialogs::shownMessages().first().kind, NuvDialogs::Kind::Information);
            QCOMPARE(NuvDialogs::shownMessages().first().text,
                     QStringLiteral("Application is up to date!"));
            // One click makes exactly one request.
            QCOMPARE(server.calls().size(), 1);
            QVERIFY(d->isVisible());
            ClickOK(d);
        });
        QVERIFY(!QTest::currentTestFailed());
    }

    // A failure to read the tags must cost no more than the list: the dialog opens with no rows,
    // reports the error once and can still be confirmed.
    void unreadableTagsAreReportedAndTheDialogOpens() {
        Db().Execute(QStringLiteral("drop table tags"));
        const bool result = Run([](QDialog *d) {
            QVERIFY(d->isVisible());
            QCOMPARE(find<TtasksVirtualList>(d, "vtTagsList")->model()->rowCount(), 0);
            ClickOK(d);
        });
        // The table is restored before any check of this test function, since a failing check
        // would return at once and leave the next init without a tags table to empty. The entry at
        // index 3 has to be the statement that creates tags, so a reordered schema needs a change
        // here.
        Db().Execute(SqlSchema[3]);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(result);
        QCOMPARE(NuvDialogs::shownMessages().size(), 1);
        QCOMPARE(NuvDialogs::shownMessages().first().kind, NuvDialogs::Kind::Error);
        QCOMPARE(NuvDialogs::shownMessages().first().text, QStringLiteral("no such table: tags"));
    }

    // System colours are drawn as the palette in effect shows them.
    void colourSwatchesFollowThePalette() {
        QWidget parent;
        // The box belongs to parent and is deleted with it, so the reference needs no cleanup.
        TtasksColorBox &box = *new TtasksColorBox(&parent);
        const int window = box.findText(QStringLiteral("Window"));
        const int red = box.findText(QStringLiteral("Red"));
        // findText answers -1 for a missing name, and the swatch lookups below need valid indexes.
        QVERIFY(window >= 0 && red >= 0);
        QCOMPARE(box.count(), int(TtasksColorBox::NamedColors().size()));
        // Takes the pixel in the middle of a 16 by 16 icon, well away from any border drawn around
        // the colour.
        const auto swatchColor = [&box](int aIndex) {
            return box.itemIcon(aIndex).pixmap(16, 16).toImage().pixelColor(8, 8);
        };
        QCOMPARE(swatchColor(red), QColor(Qt::red));
        for (const QString &name :
             {QStringLiteral("Metro Black"), QStringLiteral("Iceberg Classico")}) {
            QVERIFY(TtasksThemes::TrySetStyle(name, false));
            // The swatches are redrawn in response to the palette change, which may take some
            // event processing, so the comparison is repeated until it holds. Red is a fixed
            // colour and must look the same under both themes.
            QTRY_COMPARE(swatchColor(window), QApplication::palette().color(QPalette::Base));
            QCOMPARE(swatchColor(red), QColor(Qt::red));
        }
        box.SetSelected(TColor(0xFF000005u));
        QCOMPARE(box.currentText(), QStringLiteral("Window"));
        // The selection keeps the system colour's own number and not the RGB value it is currently
        // drawn with; otherwise a saved tag would stop following the theme.
        QCOMPARE(box.Selected(), TColor(0xFF000005u));
        // One entry for a colour without a name, reused for the next such colour.
        box.SetSelected(0x010203);
        box.SetSelected(0x040506);
        // Two unnamed colours were selected in turn, yet the list is only one entry longer: the
        // second took over the entry of the first.
        QCOMPARE(box.count(), int(TtasksColorBox::NamedColors().size()) + 1);
        QCOMPARE(box.Selected(), TColor(0x040506));
        // Going back to a named colour must pick its own entry, not the extra one.
        box.SetSelected(0);
        QCOMPARE(box.currentText(), QStringLiteral("Black"));
    }
};

// The test class is declared in a source file and uses Q_OBJECT, so the code moc generates for it
// has to be included after the class, as the last line does.
KELO_TEST_MAIN(TestTasksFormSettings)
#include "tst_tasks_form_settings.moc"
