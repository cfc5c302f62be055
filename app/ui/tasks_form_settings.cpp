/*
 * Builds the settings dialog's frame and General page and runs the dialog from opening to saving.
 * ShowSettings drives it: the controls are made, then filled, the dialog runs modally, and only a
 * confirmed one has its values moved into the settings variables and written out. The first show
 * event finishes the setup, since it needs real widget sizes and the theme text already filled in.
 * Tags take another route: saving or deleting one writes to the store at once and then reloads the
 * list. FEditing, FNewTag and FTagId hold the state of the tag editor between those steps.
 */
#include "tasks_form_settings.h"

#include "nuv_application.h"
#include "nuv_dialogs.h"
#include "nuv_services.h"
#include "nuv_services_dialogs.h"
#include "nuv_utils.h"
#include "tasks_autostart.h"
#include "tasks_caldav.h"
#include "tasks_colorbox.h"
#include "tasks_form_settings_parts.h"
#include "tasks_keychain.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_store.h"
#include "tasks_sync_runner.h"
#include "tasks_sync_store.h"
#include "tasks_themes.h"
#include "tasks_vlist.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <climits>

namespace {

// The starting size only: FormShow makes the dialog taller when wrapped file paths need more room.
constexpr int ClientWidth = 747;
constexpr int ClientHeight = 513;
constexpr int LeftColumnWidth = 375;

// The position in this list is the number kept in default_duedatetime ("Tomorrow" is 3), so
// reordering or inserting items changes what stored settings mean. The texts are only marked for
// translation here; CreateControls translates them when it fills the combo box.
const QStringList DueDateTimeItems = {
    QStringLiteral(QT_TRANSLATE_NOOP("TfrmSettings", "Unplanned")),
    QStringLiteral(QT_TRANSLATE_NOOP("TfrmSettings", "1 Hour")),
    QStringLiteral(QT_TRANSLATE_NOOP("TfrmSettings", "4 Hours")),
    QStringLiteral(QT_TRANSLATE_NOOP("TfrmSettings", "Tomorrow")),
    QStringLiteral(QT_TRANSLATE_NOOP("TfrmSettings", "Exact"))};

// A whole-number field: any whole number, steps of 1. A text left that is no whole number
// (emptied, or a lone sign) turns into 0 when the field is left.
class TWholeNumberEdit : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

    // Qt calls this when the field is left with a text it does not accept as final. Without the
    // override QSpinBox would go back to the previous value, so an emptied field would get its old
    // number again instead of 0.
    void fixup(QString &aInput) const override {
        bool ok = false;
        (void)locale().toInt(aInput.trimmed(), &ok);
        if (!ok)
            aInput = QStringLiteral("0");
    }
};

QSpinBox *NumberField(const QString &aName, QWidget *aParent) {
    auto *edit = new TWholeNumberEdit(aParent);
    edit->setObjectName(aName);
    // QSpinBox allows 0 to 99 by default and clamps whatever setValue is given, so without the
    // wider range FillControls would silently change a stored -1 or 120.
    edit->setRange(INT_MIN, INT_MAX);
    edit->setSingleStep(1);
    edit->setMaximumWidth(120);
    return edit;
}

// The field's text as a whole number; a text that is none (an emptied field) counts as 0.
int WholeNumber(const QSpinBox *aEdit) {
    // Reads the text and not value(), which can still hold the last valid number while the field
    // is empty. The field's locale is tried first because the spin box writes its numbers that
    // way; plain digits are the fallback. A lone "-" fails both and gives 0.
    const QString text = aEdit->cleanText().trimmed();
    bool ok = false;
    int value = aEdit->locale().toInt(text, &ok);
    if (!ok)
        value = text.toInt(&ok);
    return ok ? value : 0;
}

// A label that shows a file path: long paths wrap instead of widening the dialog, and the
// text can be selected and copied.
QLabel *PathLabel(const QString &aName, QWidget *aParent) {
    auto *label = new QLabel(aParent);
    label->setObjectName(aName);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text, so that a path containing < or & is shown as it is and not taken for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    label->setMinimumWidth(100);
    return label;
}

} // namespace

using namespace TasksSettingsParts;

TfrmSettings::TfrmSettings(TtasksStore &aStore, QWidget *aParent)
    : QDialog(aParent)
    , FStore(aStore) {
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(tr("Settings"));
    // Must come before FormCreate, which hands the finished vtTagsList to the tags view.
    CreateControls();
    FormCreate();
}

TfrmSettings::~TfrmSettings() {
    FormDestroy();
}

// Makes the widgets without values: those come from FillControls, and the theme names from
// FormShow. Each widget ends up owned by its Qt parent, so nothing is deleted by hand. The General
// page's signals are connected at the end, when the widgets they involve exist.
void TfrmSettings::CreateControls() {
    auto *root = new QVBoxLayout(this);
    // Two pages: the preferences and tags, and the sync.
    tabsSettings = new QTabWidget(this);
    tabsSettings->setObjectName(QStringLiteral("tabsSettings"));
    root->addWidget(tabsSettings, 1);
    auto *general = new QWidget(tabsSettings);
    general->setObjectName(QStringLiteral("pgGeneral"));
    auto *columns = new QHBoxLayout(general);
    tabsSettings->addTab(general, tr("General"));
    // The Sync page has to be made here, within the constructor, because SetSync and
    // FillSyncControls use its fields without checking that they exist.
    tabsSettings->addTab(CreateSyncPage(), tr("Sync"));

    // Left column: the preferences.
    auto *left = new QWidget(general);
    pnlPreferences = left;
    left->setObjectName(QStringLiteral("pnlPreferences"));
    // A fixed width makes the path labels wrap inside the column; the tags on the right take
    // whatever width is left.
    left->setFixedWidth(LeftColumnWidth);
    // One form for the whole column, so that all fields line up; the headings span it.
    auto *form = new QFormLayout(left);
    form->setContentsMargins(0, 0, 8, 0);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->addWidget(left);
    const auto section = [form](QLabel *aHeading, bool aFirst) {
        if (!aFirst)
            aHeading->setContentsMargins(0, 10, 0, 0);
        form->addRow(aHeading);
    };
    const auto field = [form](const char *aLabelName, const QString &aCaption, QWidget *aField) {
        form->addRow(FieldLabel(QLatin1String(aLabelName), aCaption, aField), aField);
    };

    lblApplicationUpdates =
        Heading(QStringLiteral("lblApplicationUpdates"), tr("Application Updates"), left);
    btnApplicationUpdates =
        Button(QStringLiteral("btnApplicationUpdates"), tr("C&heck Now!"), left);
    section(lblApplicationUpdates, true);
    auto *updateRow = new QHBoxLayout();
    updateRow->addWidget(btnApplicationUpdates);
    updateRow->addStretch(1);
    form->addRow(updateRow);

    lblUIBehaviour = Heading(QStringLiteral("lblUIBehaviour"), tr("UI Behaviour"), left);
    cbxCloseMinimizes = new QCheckBox(tr("Close Minimizes The Application"), left);
    cbxCloseMinimizes->setObjectName(QStringLiteral("cbxCloseMinimizes"));
    cbxStartAtLogin = new QCheckBox(tr("Start Kelo when I log in"), left);
    cbxStartAtLogin->setObjectName(QStringLiteral("cbxStartAtLogin"));
    section(lblUIBehaviour, false);
    form->addRow(cbxCloseMinimizes);
    form->addRow(cbxStartAtLogin);

    lblDueDateSettings =
        Heading(QStringLiteral("lblDueDateSettings"), tr("Due Date Settings"), left);
    section(lblDueDateSettings, false);
    edNightHoursFrom = NumberField(QStringLiteral("edNightHoursFrom"), left);
    edNightHoursTo = NumberField(QStringLiteral("edNightHoursTo"), left);
    edTimeGranularity = NumberField(QStringLiteral("edTimeGranularity"), left);
    cbDefaultDueDateTime = new QComboBox(left);
    cbDefaultDueDateTime->setObjectName(QStringLiteral("cbDefaultDueDateTime"));
    // Free text can be typed but is not added to the list (NoInsert). ApplyValues looks the text
    // up among the items, so their order must stay that of DueDateTimeItems.
    cbDefaultDueDateTime->setEditable(true);
    cbDefaultDueDateTime->setInsertPolicy(QComboBox::NoInsert);
    for (const QString &item : DueDateTimeItems)
        cbDefaultDueDateTime->addItem(tr(item.toUtf8().constData()));
    cbDefaultDueDateTime->setMinimumWidth(160);
    field("lblNightHoursFrom", tr("Night Hours From:"), edNightHoursFrom);
    field("lblNightHoursTo", tr("Night Hours To:"), edNightHoursTo);
    field("lblTimeGranularity", tr("Time Granularity:"), edTimeGranularity);
    field("lblDefaultDueDateTime", tr("Default Due DateTime:"), cbDefaultDueDateTime);

    lblTheme = Heading(QStringLiteral("lblTheme"), tr("Theme"), left);
    section(lblTheme, false);
    cbApplicationTheme = new QComboBox(left);
    cbApplicationTheme->setObjectName(QStringLiteral("cbApplicationTheme"));
    // Editable so that a theme name missing from the list can still be shown and kept. The list
    // itself stays empty until FormShow.
    cbApplicationTheme->setEditable(true);
    cbApplicationTheme->setInsertPolicy(QComboBox::NoInsert);
    cbApplicationTheme->setMinimumWidth(200);
    cbApplicationTheme->setMaxVisibleItems(23);
    field("lblApplicationTheme", tr("Application Theme:"), cbApplicationTheme);

    lblFiles = Heading(QStringLiteral("lblFiles"), tr("Files"), left);
    section(lblFiles, false);
    lblConfigFile = PathLabel(QStringLiteral("lblConfigFile"), left);
    lblDBFile = PathLabel(QStringLiteral("lblDBFile"), left);
    field("lblConfigFileCaption", tr("Config File:"), lblConfigFile);
    field("lblDBFileCaption", tr("DB File:"), lblDBFile);

    // Right column: the tags.
    auto *right = new QWidget(general);
    right->setObjectName(QStringLiteral("pnlTags"));
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(8, 0, 0, 0);
    columns->addWidget(right, 1);

    lblTags = Heading(QStringLiteral("lblTags"), tr("Tags"), right);
    rightLayout->addWidget(lblTags);
    auto *tagButtons = new QHBoxLayout();
    btnNewTag = Button(QStringLiteral("btnNewTag"), tr("&New"), right);
    btnSaveTag = Button(QStringLiteral("btnSaveTag"), tr("&Save"), right);
    btnDeleteTag = Button(QStringLiteral("btnDeleteTag"), tr("&Delete"), right);
    btnCancelTag = Button(QStringLiteral("btnCancelTag"), tr("Cance&l"), right);
    for (QPushButton *button : {btnNewTag, btnSaveTag, btnDeleteTag, btnCancelTag})
        tagButtons->addWidget(button);
    tagButtons->addStretch(1);
    rightLayout->addLayout(tagButtons);

    pnlTagsEdit = new QFrame(right);
    pnlTagsEdit->setObjectName(QStringLiteral("pnlTagsEdit"));
    pnlTagsEdit->setFrameShape(QFrame::StyledPanel);
    auto *editLayout = new QVBoxLayout(pnlTagsEdit);
    lblEditTag = Heading(QStringLiteral("lblEditTag"), tr("Edit Tag"), pnlTagsEdit);
    editLayout->addWidget(lblEditTag);
    auto *editForm = new QFormLayout();
    edTagTitle = new QLineEdit(pnlTagsEdit);
    edTagTitle->setObjectName(QStringLiteral("edTagTitle"));
    edTagColor = new TtasksColorBox(pnlTagsEdit);
    edTagColor->setObjectName(QStringLiteral("edTagColor"));
    editForm->addRow(FieldLabel(QStringLiteral("lblTagTitle"), tr("Title:"), edTagTitle),
                     edTagTitle);
    editForm->addRow(FieldLabel(QStringLiteral("lblTagColor"), tr("Color:"), edTagColor),
                     edTagColor);
    editLayout->addLayout(editForm);
    rightLayout->addWidget(pnlTagsEdit);

    vtTagsList = new TtasksVirtualList(right);
    vtTagsList->setObjectName(QStringLiteral("vtTagsList"));
    vtTagsList->setAccessibleName(tr("Tags"));
    rightLayout->addWidget(vtTagsList, 1);

    // Bottom bar.
    auto *bottom = new QHBoxLayout();
    bottom->addStretch(1);
    btnOK = Button(QStringLiteral("btnOK"), tr("&OK"), this);
    btnCancel = Button(QStringLiteral("btnCancel"), tr("&Cancel"), this);
    btnOK->setDefault(true);
    for (QPushButton *button : {btnOK, btnCancel}) {
        button->setMinimumWidth(88);
        bottom->addWidget(button);
    }
    root->addLayout(bottom);

    connect(btnApplicationUpdates, &QPushButton::clicked, this,
            &TfrmSettings::btnApplicationUpdatesClick);
    connect(btnNewTag, &QPushButton::clicked, this, &TfrmSettings::btnNewTagClick);
    connect(btnSaveTag, &QPushButton::clicked, this, &TfrmSettings::btnSaveTagClick);
    connect(btnDeleteTag, &QPushButton::clicked, this, &TfrmSettings::btnDeleteTagClick);
    connect(btnCancelTag, &QPushButton::clicked, this, &TfrmSettings::btnCancelTagClick);
    connect(btnOK, &QPushButton::clicked, this, &TfrmSettings::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    vtTagsList->OnClick = [this] { vtTagsListClick(); };
    vtTagsList->OnDblClick = [this] { vtTagsListDblClick(); };
    // The keyboard's way to what a double click does.
    auto *editShortcut = new QShortcut(QKeySequence(Qt::Key_F2), vtTagsList);
    // F2 works only while the list itself has the focus. Pressed in the title field it must not
    // reload the editor over what is being typed.
    editShortcut->setContext(Qt::WidgetShortcut);
    connect(editShortcut, &QShortcut::activated, this, &TfrmSettings::EditTag);
    // Mouse presses in a scroll area go to its viewport and not to the list widget, so the filter
    // has to sit there.
    vtTagsList->viewport()->installEventFilter(this);

    resize(ClientWidth, ClientHeight);
}

// ApplySync runs only after the dialog has closed, when a wrong URL could no longer be corrected.
// CheckSync makes the same test beforehand and keeps the dialog open if it fails.
void TfrmSettings::btnOKClick() {
    if (CheckSync())
        accept();
}

void TfrmSettings::FormCreate() {
    FTags = TtasksTagsView::Create(vtTagsList);
}

// Lets go of the tags view while vtTagsList still exists; child widgets are deleted later, by the
// base class destructor.
void TfrmSettings::FormDestroy() {
    FTags.reset();
}

// A dialog can get several show events, for instance after being hidden. FShown limits FormShow to
// the first: a second run would add the theme names again and throw away a tag under edit.
void TfrmSettings::showEvent(QShowEvent *aEvent) {
    QDialog::showEvent(aEvent);
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TfrmSettings::keyPressEvent(QKeyEvent *aEvent) {
    // Escape does not close this dialog: OK and Cancel are the only ways out.
    if (aEvent->key() == Qt::Key_Escape && aEvent->modifiers() == Qt::NoModifier) {
        aEvent->accept();
        return;
    }
    // Enter anywhere in the tag editor (its title, its colour box) saves the tag under
    // edit; anywhere else it confirms the dialog through its default button.
    const bool enter = aEvent->key() == Qt::Key_Return || aEvent->key() == Qt::Key_Enter;
    const QWidget *focus = focusWidget();
    // The keypad's Enter carries KeypadModifier, which is masked out so that both Enter keys work.
    // With Shift or Ctrl held the key goes on to QDialog.
    if (enter && FEditing && focus && pnlTagsEdit->isAncestorOf(focus) &&
        (aEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        aEvent->accept();
        btnSaveTagClick();
        return;
    }
    QDialog::keyPressEvent(aEvent);
}

// Only watches: the event is passed on, so the list still gets its press. The second press of a
// double click arrives as MouseButtonDblClick and does not clear the flag. Clearing on an ordinary
// press matters when the final release never reached vtTagsListClick; the stale flag would
// otherwise swallow the next click.
bool TfrmSettings::eventFilter(QObject *aWatched, QEvent *aEvent) {
    // A new press starts a new click: only the release that ends a double click is
    // passed over.
    if (aWatched == vtTagsList->viewport() && aEvent->type() == QEvent::MouseButtonPress)
        FIgnoreClick = false;
    return QDialog::eventFilter(aWatched, aEvent);
}

// Relies on FillControls having run: the height is measured with the paths in their labels, and
// the theme text shown is the one to keep. If the preferences need 560 pixels at their width and
// have 470, the dialog grows by 90.
void TfrmSettings::FormShow() {
    btnOK->setFocus();
    // Long file paths wrap onto more lines: the dialog grows until the preferences show
    // whole.
    const int missing =
        pnlPreferences->heightForWidth(pnlPreferences->width()) - pnlPreferences->height();
    if (missing > 0)
        resize(width(), height() + missing);
    // The theme names follow the text shown, which stays as it is.
    const QString shown = cbApplicationTheme->currentText();
    {
        const QSignalBlocker blocker(cbApplicationTheme);
        cbApplicationTheme->addItems(TtasksThemes::Names());
        // Adding items to an empty combo box selects the first and replaces the text. For a theme
        // that is not listed findText gives -1, and setCurrentIndex(-1) empties the text. Hence
        // setEditText comes last, and ApplyValues reads back the same name.
        cbApplicationTheme->setCurrentIndex(cbApplicationTheme->findText(shown, Qt::MatchExactly));
        cbApplicationTheme->setEditText(shown);
    }
    ResetTagEdit();
    // The dialog opens even when the tags cannot be read, after the error was shown.
    RunShowingErrors([this] { LoadTags(); });
    UpdateTagButtons();
}

// Has to run before the dialog is shown, see FormShow. The start-at-login box reflects the
// autostart entry itself, as there is no settings variable for it.
void TfrmSettings::FillControls() {
    edNightHoursFrom->setValue(night_hours_from);
    edNightHoursTo->setValue(night_hours_to);
    cbApplicationTheme->setEditText(theme);
    // The stored number may lie outside the list: 3 selects "Tomorrow", while 7 or -1 selects
    // nothing and leaves the text empty, which ApplyValues turns into -1.
    const bool known = default_duedatetime >= 0 && default_duedatetime < DueDateTimeItems.size();
    cbDefaultDueDateTime->setCurrentIndex(known ? default_duedatetime : -1);
    edTimeGranularity->setValue(time_granularity);
    cbxCloseMinimizes->setChecked(close_minimizes);
    cbxStartAtLogin->setChecked(IsAutostartEnabled());
    lblConfigFile->setText(ExpandPathMacros(ConfigFilePath));
    lblDBFile->setText(ExpandPathMacros(db_file));
    lblConfigFile->setToolTip(lblConfigFile->text());
    lblDBFile->setToolTip(lblDBFile->text());
}

// Only changes the variables; ShowSettings saves them afterwards. The due date text is matched
// without regard to case, so "tomorrow" typed in an English dialog gives 3.
void TfrmSettings::ApplyValues() {
    night_hours_from = WholeNumber(edNightHoursFrom);
    night_hours_to = WholeNumber(edNightHoursTo);
    time_granularity = WholeNumber(edTimeGranularity);
    theme = cbApplicationTheme->currentText();
    // The item whose text is shown; none (-1) when the text names no item.
    default_duedatetime =
        cbDefaultDueDateTime->findText(cbDefaultDueDateTime->currentText(), Qt::MatchFixedString);
    close_minimizes = cbxCloseMinimizes->isChecked();
}

// Compares the box with the entry as it is now, not as it was when the dialog opened. A box left
// ticked therefore does not rewrite an existing entry, even when the program has moved to another
// path.
void TfrmSettings::ApplyStartAtLogin() {
    // Only a change of the box touches the entry, so that one the desktop or the user
    // edited stays as it is.
    if (cbxStartAtLogin->isChecked() == IsAutostartEnabled())
        return;
    if (cbxStartAtLogin->isChecked())
        EnableAutostart(QCoreApplication::applicationFilePath());
    else
        DisableAutostart();
}

void TfrmSettings::LoadTags() {
    vtTagsList->BeginUpdate();
    // EndUpdate must follow BeginUpdate even when LoadStoredTags raises, or the list would stay in
    // its update state. The exception still reaches the caller, which shows it.
    const auto done = qScopeGuard([this] {
        vtTagsList->EndUpdate();
        UpdateTagButtons();
    });
    LoadStoredTags(FStore, *FTags);
}

// Ends an edit without storing anything. The typed title stays in the hidden field, which does no
// harm because NewTag and EditTag both fill the editor afresh.
void TfrmSettings::ResetTagEdit() {
    FEditing = false;
    FNewTag = false;
    FTagId.clear();
    ShowTagEditor(false);
    UpdateTagButtons();
}

void TfrmSettings::ShowTagEditor(bool aVisible) {
    pnlTagsEdit->setVisible(aVisible);
    if (aVisible)
        edTagTitle->setFocus();
}

// The buttons work as two opposite pairs: New and Delete while no tag is under edit, Save and
// Cancel while one is. Each change of FEditing needs a call to this.
void TfrmSettings::UpdateTagButtons() {
    btnNewTag->setEnabled(!FEditing);
    btnDeleteTag->setEnabled(!FEditing);
    btnSaveTag->setEnabled(FEditing);
    btnCancelTag->setEnabled(FEditing);
}

void TfrmSettings::NewTag() {
    FNewTag = true;
    FEditing = true;
    // The id is fixed here and not at saving, so a Save repeated after a failure inserts under the
    // same id. The store knows nothing of the tag until SaveTag.
    FTagId = RandomId();
    ShowTagEditor(true);
    lblEditTag->setText(tr("Creating Tag"));
    edTagColor->SetSelected(0);
    edTagTitle->clear();
    edTagTitle->setFocus();
    UpdateTagButtons();
}

// Copies the tag's values into the editor and remembers only its id, so the edit does not depend
// on the tag object. Without a selected tag nothing happens.
void TfrmSettings::EditTag() {
    const TtasksTag *selected = FTags->SelectedTag();
    if (!selected)
        return;
    const TtasksTag *tag = FTags->FindTag(selected->Id);
    if (!tag)
        return;
    FEditing = true;
    FTagId = tag->Id;
    ShowTagEditor(true);
    lblEditTag->setText(tr("Editing Tag"));
    edTagColor->SetSelected(tag->Color);
    edTagTitle->setText(tag->Title);
    edTagTitle->setFocus();
    UpdateTagButtons();
}

void TfrmSettings::SaveTag() {
    if (!FEditing)
        return;
    // On failure the editor stays open with what was typed.
    if (FNewTag)
        FStore.InsertTag(FTagId, edTagTitle->text(), edTagColor->Selected());
    else
        FStore.UpdateTag(FTagId, edTagTitle->text(), edTagColor->Selected());
    // Stored: a second Save must not insert it again.
    FNewTag = false;
    // If the reload raises, the tag is already stored while FEditing and FTagId are still set: the
    // editor stays open, and another Save goes through UpdateTag.
    LoadTags();
    ResetTagEdit();
}

void TfrmSettings::DeleteTag() {
    const TtasksTag *tag = FTags->SelectedTag();
    if (!tag)
        return;
    // Copied, so that the deletion does not work with a reference into the tag it removes.
    const QString id = tag->Id;
    FStore.DeleteTag(id);
    LoadTags();
    ResetTagEdit();
}

void TfrmSettings::btnApplicationUpdatesClick() {
    TnuvServices *services = Services();
    if (!services) {
        NuvDialogs::ShowMessage(tr("The update check is not available."), this);
        return;
    }
    // Returns at once; the outcome shows in a message dialog when the service answered.
    callCheckForUpdatesWithDialogs(*services);
}

void TfrmSettings::btnNewTagClick() {
    NewTag();
}

void TfrmSettings::btnSaveTagClick() {
    // SaveTag lets the store's exceptions through. They must not leave a slot into Qt's event
    // loop, so they are turned into an error box here.
    RunShowingErrors([this] { SaveTag(); });
}

void TfrmSettings::btnDeleteTagClick() {
    RunShowingErrors([this] { DeleteTag(); });
}

void TfrmSettings::btnCancelTagClick() {
    ResetTagEdit();
}

// A single click in the list drops the edit under way, including what was typed.
void TfrmSettings::vtTagsListClick() {
    if (FIgnoreClick) {
        // The release that ends a double click: the editor it opened stays.
        FIgnoreClick = false;
        return;
    }
    ResetTagEdit();
}

// A double click arrives as press, release, double click, release. The first release resets the
// editor, the double click opens it, and the flag makes vtTagsListClick ignore the last release,
// which would close it again.
void TfrmSettings::vtTagsListDblClick() {
    EditTag();
    FIgnoreClick = true;
}

bool ShowSettings(TtasksStore &aStore, TtasksSettings *aSettings, TtasksSyncRunner *aSyncRunner) {
    TfrmSettings dialog(aStore);
    // Comes before FillSyncControls, which reads the file named here. Without aSettings the name
    // is empty, and both FillSyncControls and ApplySync return at once.
    dialog.SetSync(aSettings ? aSettings->FileName() : QString(), aSyncRunner);
    dialog.FillControls();
    dialog.FillSyncControls();
    const bool confirmed = NuvDialogs::ExecModal(&dialog) == QDialog::Accepted;
    if (confirmed) {
        dialog.ApplyValues();
        if (aSettings)
            aSettings->Save();
        // Runs after Save, so the preferences are already written should this raise.
        dialog.ApplySync();
        dialog.ApplyStartAtLogin();
    }
    return confirmed;
}
