/*
 * Shows stored task changes in a dialog and puts a chosen one back. LoadEntries reads the list of
 * changes and the ids of the stored tasks into memory, and ShowEntries filters that copy into rows
 * without reading the list again. FShown maps a row to its index in FEntries, so rows, FShown and
 * FEntries must change together. Selected follows that map, and both ShowDetails and
 * btnRestoreClick start from it. The full versions of a task are read when its row becomes
 * current. A restore then reloads the list through the same path.
 */
#include "tasks_form_history.h"

#include "nuv_application.h"
#include "nuv_datetime.h"
#include "nuv_dialogs.h"
#include "tasks_repeat.h"
#include "tasks_search.h"
#include "tasks_store.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The order must match the header labels and the texts that ShowEntries gives each row.
enum { ColWhen, ColChange, ColTask, ColBy };

// The table holds untranslated texts and the translation is looked up on each call. A change word
// that is not in the table is shown as it is stored.
QString ChangeText(const QString &aChange) {
    static const QHash<QString, const char *> texts = {
        {QStringLiteral("add"), QT_TRANSLATE_NOOP("TfrmHistory", "Added")},
        {QStringLiteral("edit"), QT_TRANSLATE_NOOP("TfrmHistory", "Edited")},
        {QStringLiteral("tick"), QT_TRANSLATE_NOOP("TfrmHistory", "Ticked")},
        {QStringLiteral("tag"), QT_TRANSLATE_NOOP("TfrmHistory", "Tags changed")},
        {QStringLiteral("rule"), QT_TRANSLATE_NOOP("TfrmHistory", "Repeat changed")},
        {QStringLiteral("delete"), QT_TRANSLATE_NOOP("TfrmHistory", "Deleted")},
        {QStringLiteral("restore"), QT_TRANSLATE_NOOP("TfrmHistory", "Restored")},
    };
    const auto found = texts.constFind(aChange);
    return found == texts.cend() ? aChange : QCoreApplication::translate("TfrmHistory", *found);
}

QString ByText(const TtasksHistoryEntry &aEntry) {
    if (aEntry.By == TtasksSource::Window)
        return QCoreApplication::translate("TfrmHistory", "Window");
    if (aEntry.By == TtasksSource::Shell)
        return QCoreApplication::translate("TfrmHistory", "Shell");
    if (aEntry.By == TtasksSource::Import)
        return QCoreApplication::translate("TfrmHistory", "Import");
    if (aEntry.By == TtasksSource::Sync)
        return aEntry.Server.isEmpty()
                   ? QCoreApplication::translate("TfrmHistory", "Sync")
                   : QCoreApplication::translate("TfrmHistory", "Sync with %1").arg(aEntry.Server);
    // A source not named above is shown as stored.
    return aEntry.By;
}

// A UTC moment of the history as the user's regional format shows it, in local time.
QString WhenText(const QString &aUtc) {
    // A text without a zone suffix is parsed as local time, so toLocalTime shifts just those with
    // "Z" or an offset: 12:00Z shows as 14:00 where local time is two hours ahead.
    const QDateTime at = QDateTime::fromString(aUtc, Qt::ISODate);
    return at.isValid() ? DateTimeToRegionalText(DateTimeFromQDateTime(at.toLocalTime())) : aUtc;
}

// A stored local date-time, or a dash for none.
QString DateText(const QJsonValue &aValue) {
    if (!aValue.isString() || aValue.toString().isEmpty())
        return QStringLiteral("\u2014");
    const TDateTime at = DateTimeFromDbText(aValue.toString());
    // For a result of 0 the stored text itself is shown, not a date made from zero.
    return at == 0 ? aValue.toString() : DateTimeToRegionalText(at);
}

// Every field of one version of a task, one to a line.
QString VersionText(const QJsonValue &aVersion) {
    // This test must come before the next one: an undefined value is not an object either, and
    // would be reported as "no task".
    if (aVersion.isUndefined())
        return QCoreApplication::translate("TfrmHistory", "  (cannot be read)\n");
    if (!aVersion.isObject())
        return QCoreApplication::translate("TfrmHistory", "  (no task)\n");
    const QJsonObject version = aVersion.toObject();
    const QStringList tags = TasksHistory::TagTitlesOf(aVersion);
    // A missing "repeat" gives an empty object and so an empty rule, which ends as a dash below.
    const QJsonObject repeat = version.value(QLatin1String("repeat")).toObject();
    const QString rule = repeat.value(QLatin1String("rule")).toString();
    QString note = version.value(QLatin1String("note")).toString();
    // Line ends are unified first, so no carriage return is left behind. The eight spaces then put
    // further lines under the first, after "  Note: " (2 + 5 + 1 characters).
    note.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    note.replace(QLatin1Char('\n'), QLatin1String("\n        "));
    const auto line = [](const char *aLabel, const QString &aValue) {
        return QStringLiteral("  %1 %2\n")
            .arg(QCoreApplication::translate("TfrmHistory", aLabel), aValue);
    };
    return line(QT_TRANSLATE_NOOP("TfrmHistory", "Summary:"),
                version.value(QLatin1String("summary")).toString()) +
           line(QT_TRANSLATE_NOOP("TfrmHistory", "Note:"), note) +
           line(QT_TRANSLATE_NOOP("TfrmHistory", "Due:"), DateText(version.value(QLatin1String("due")))) +
           line(QT_TRANSLATE_NOOP("TfrmHistory", "Finished:"),
                DateText(version.value(QLatin1String("finished")))) +
           line(QT_TRANSLATE_NOOP("TfrmHistory", "Tags:"), tags.join(QStringLiteral(", "))) +
           line(QT_TRANSLATE_NOOP("TfrmHistory", "Repeats:"),
                rule.isEmpty() ? QStringLiteral("\u2014")
                               : QStringLiteral("%1 (%2)").arg(TasksRepeat::Describe(rule), rule));
}

} // namespace

// The list stays empty until LoadEntries is called. The store is kept by reference and must
// outlive the dialog.
TfrmHistory::TfrmHistory(TtasksStore &aStore, QWidget *aParent)
    : QDialog(aParent)
    , FStore(aStore) {
    setObjectName(QStringLiteral("frmHistory"));
    setWindowTitle(tr("History"));
    CreateControls();
    resize(760, 520);
}

void TfrmHistory::CreateControls() {
    auto *root = new QVBoxLayout(this);

    auto *filters = new QHBoxLayout();
    edHistorySearch = new QLineEdit(this);
    edHistorySearch->setObjectName(QStringLiteral("edHistorySearch"));
    edHistorySearch->setClearButtonEnabled(true);
    auto *searchLabel = new QLabel(tr("&Search:"), this);
    searchLabel->setObjectName(QStringLiteral("lblHistorySearch"));
    searchLabel->setBuddy(edHistorySearch);
    cbxDeletedOnly = new QCheckBox(tr("&Deleted tasks only"), this);
    cbxDeletedOnly->setObjectName(QStringLiteral("cbxDeletedOnly"));
    filters->addWidget(searchLabel);
    filters->addWidget(edHistorySearch, 1);
    filters->addWidget(cbxDeletedOnly);
    root->addLayout(filters);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splitterHistory"));
    splitter->setChildrenCollapsible(false);
    lvHistory = new QTreeWidget(splitter);
    lvHistory->setObjectName(QStringLiteral("lvHistory"));
    lvHistory->setAccessibleName(tr("Changes"));
    lvHistory->setRootIsDecorated(false);
    // The view can measure one row instead of up to MaxShown of them; this holds as long as all
    // rows have the same height.
    lvHistory->setUniformRowHeights(true);
    lvHistory->setAllColumnsShowFocus(true);
    lvHistory->setSelectionMode(QAbstractItemView::SingleSelection);
    lvHistory->setHeaderLabels({tr("When"), tr("Change"), tr("Task"), tr("By")});
    // Otherwise the last column would also take spare width, which is meant for the task's
    // summary.
    lvHistory->header()->setStretchLastSection(false);
    lvHistory->header()->setSectionResizeMode(ColTask, QHeaderView::Stretch);
    memHistoryDetails = new QPlainTextEdit(splitter);
    memHistoryDetails->setObjectName(QStringLiteral("memHistoryDetails"));
    memHistoryDetails->setAccessibleName(tr("Details"));
    memHistoryDetails->setReadOnly(true);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    root->addWidget(splitter, 1);

    auto *bottom = new QHBoxLayout();
    lblHistoryState = new QLabel(this);
    lblHistoryState->setObjectName(QStringLiteral("lblHistoryState"));
    // The label also shows the text that RestoreBefore returns; characters such as "<" in it must
    // not be read as markup.
    lblHistoryState->setTextFormat(Qt::PlainText);
    lblHistoryState->setWordWrap(true);
    btnRestore = new QPushButton(tr("&Restore"), this);
    btnRestore->setObjectName(QStringLiteral("btnRestore"));
    btnRestore->setToolTip(tr("Puts the task back as it was before the chosen change"));
    btnRestore->setEnabled(false);
    btnClose = new QPushButton(tr("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    // Enter in the search field closes the dialog and does not restore.
    btnClose->setDefault(true);
    bottom->addWidget(lblHistoryState, 1);
    bottom->addWidget(btnRestore);
    bottom->addWidget(btnClose);
    root->addLayout(bottom);

    connect(edHistorySearch, &QLineEdit::textChanged, this, [this] { ShowEntries(); });
    connect(cbxDeletedOnly, &QCheckBox::toggled, this, [this] { ShowEntries(); });
    // This also fires when ShowEntries clears the list or selects the first row. ShowDetails reads
    // the database, so its errors are shown here.
    connect(lvHistory, &QTreeWidget::currentItemChanged, this,
            [this] { RunShowingErrors([this] { ShowDetails(); }); });
    connect(btnRestore, &QPushButton::clicked, this,
            [this] { RunShowingErrors([this] { btnRestoreClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmHistory::LoadEntries() {
    std::vector<TtasksHistoryEntry> entries =
        TasksHistory::Entries(FStore.Database(), QString(), false);
    // Both reads finish before a member changes: if one raises, the old entries still match the
    // rows on screen.
    const QStringList stored = TasksHistory::StoredTaskIds(FStore.Database());
    FEntries = std::move(entries);
    FStoredTasks = QSet<QString>(stored.cbegin(), stored.cend());
    ShowEntries();
}

void TfrmHistory::ShowEntries() {
    const TtasksSearch search(edHistorySearch->text());
    const bool deletedOnly = cbxDeletedOnly->isChecked();
    lvHistory->clear();
    FShown.clear();
    int matching = 0;
    QList<QTreeWidgetItem *> items;
    for (int i = 0; i < int(FEntries.size()); ++i) {
        const TtasksHistoryEntry &entry = FEntries[size_t(i)];
        // A deleted task: deleted, and not back since.
        if (deletedOnly &&
            (entry.Change != QLatin1String("delete") || FStoredTasks.contains(entry.TaskId)))
            continue;
        if (!search.Matches(entry.Summary, QString()))
            continue;
        // Counting goes on past the limit so that the state line can give the total: with 5003
        // matches, 5000 rows are made and the text says "5000 of 5003".
        if (++matching > MaxShown)
            continue;
        // Row n of the list is FShown[n]. Sorting the tree, or adding a row without its index,
        // would make Selected answer the wrong entry.
        FShown.push_back(i);
        items << new QTreeWidgetItem(
            QStringList{WhenText(entry.When), ChangeText(entry.Change), entry.Summary, ByText(entry)});
    }
    lvHistory->addTopLevelItems(items);
    for (int column : {ColWhen, ColChange, ColBy})
        lvHistory->resizeColumnToContents(column);
    if (matching > MaxShown)
        lblHistoryState->setText(
            tr("The newest %1 of %2 changes; type words of a task to find older ones.")
                .arg(MaxShown)
                .arg(matching));
    else if (FEntries.empty())
        lblHistoryState->setText(tr("No changes are kept yet."));
    else
        lblHistoryState->clear();
    if (!items.isEmpty())
        lvHistory->setCurrentItem(items.first());
    // An empty list selects no row, so this call is what clears the details and disables Restore
    // then.
    ShowDetails();
}

// With FShown holding 0, 4, 7, row 1 answers FEntries[4]. The pointer goes stale once LoadEntries
// replaces FEntries.
const TtasksHistoryEntry *TfrmHistory::Selected() const {
    const int row = lvHistory->indexOfTopLevelItem(lvHistory->currentItem());
    if (row < 0 || row >= int(FShown.size()))
        return nullptr;
    return &FEntries[size_t(FShown[size_t(row)])];
}

void TfrmHistory::ShowDetails() {
    const TtasksHistoryEntry *selected = Selected();
    btnRestore->setEnabled(selected != nullptr);
    if (!selected) {
        memHistoryDetails->clear();
        return;
    }
    // The listed entry has no versions, so it is read again in full. It may be gone from the
    // database by now, and then there is nothing to restore.
    TtasksHistoryEntry entry;
    if (!TasksHistory::Entry(FStore.Database(), selected->Entry, entry)) {
        memHistoryDetails->setPlainText(tr("This change is no longer kept."));
        btnRestore->setEnabled(false);
        return;
    }
    // The three texts go into one arg call, so a "%2" inside one of them is not taken for a place
    // to fill. The versions are appended afterwards for the same reason.
    memHistoryDetails->setPlainText(
        tr("Entry %1: %2, %3, by %4")
            .arg(entry.Entry)
            .arg(ChangeText(entry.Change), WhenText(entry.When), ByText(entry)) +
        QStringLiteral("\n\n") + tr("Before (what Restore puts back):") + QLatin1Char('\n') +
        VersionText(entry.Before) + QLatin1Char('\n') + tr("After:") + QLatin1Char('\n') +
        VersionText(entry.After));
}

void TfrmHistory::btnRestoreClick() {
    const TtasksHistoryEntry *selected = Selected();
    if (!selected)
        return;
    const QString text = TasksHistory::RestoreBefore(FStore, selected->Entry);
    // Set before the reload, so that the caller learns of the change even if reading the list
    // fails.
    FRestored = true;
    // The restore is a change of its own, on top of the list.
    {
        // Without the blockers each reset would run ShowEntries on the old entries. Both filters
        // are dropped so that they cannot hide the new change.
        const QSignalBlocker search(edHistorySearch), deleted(cbxDeletedOnly);
        edHistorySearch->clear();
        cbxDeletedOnly->setChecked(false);
    }
    LoadEntries();
    // Must follow LoadEntries, which sets or clears this label itself.
    lblHistoryState->setText(text);
}

// The dialog's result code is not used: a restore counts however the dialog is closed. If the
// first load raises, the dialog is not shown.
bool ShowHistory(TtasksStore &aStore, QWidget *aParent) {
    TfrmHistory dialog(aStore, aParent);
    dialog.LoadEntries();
    NuvDialogs::ExecModal(&dialog);
    return dialog.Restored();
}
