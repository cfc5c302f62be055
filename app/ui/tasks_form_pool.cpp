#include "tasks_form_pool.h"

#include "nuv_application.h"
#include "nuv_dialogs.h"
#include "nuv_errors.h"
#include "nuv_utils.h"
#include "tasks_images.h"
#include "tasks_store.h"
#include "tasks_vlist.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

constexpr int ClientWidth = 670;
constexpr int ClientHeight = 425;
constexpr int TagsWidth = 242;
constexpr int ButtonsHeight = 51;
constexpr int ButtonsMargin = 5;

// Removes every leading and trailing character whose code is below 33 (blanks, tabs and
// all other control characters); inner characters stay.
QString TrimControl(const QString &aLine) {
    qsizetype first = 0;
    qsizetype last = aLine.size();
    while (first < last && aLine.at(first).unicode() < 33)
        ++first;
    while (last > first && aLine.at(last - 1).unicode() < 33)
        --last;
    return aLine.mid(first, last - first);
}

} // namespace

TfrmTasksPool::TfrmTasksPool(TtasksStore &aStore, QWidget *aParent)
    : QDialog(aParent)
    , FStore(aStore) {
    setObjectName(QStringLiteral("frmTasksPool"));
    setWindowTitle(tr("New Tasks..."));
    CreateControls();
    FormCreate();
}

TfrmTasksPool::~TfrmTasksPool() {
    FormDestroy();
}

void TfrmTasksPool::CreateControls() {
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    pnlPool = new QWidget(this);
    pnlPool->setObjectName(QStringLiteral("pnlPool"));
    auto *poolLayout = new QVBoxLayout(pnlPool);
    poolLayout->setContentsMargins(ButtonsMargin, ButtonsMargin, ButtonsMargin, 0);
    lblTasksPool = new QLabel(tr("Here you can quickly setup large number of tasks "
                                 "(each line represents separate task):"),
                              pnlPool);
    lblTasksPool->setObjectName(QStringLiteral("lblTasksPool"));
    lblTasksPool->setWordWrap(true);
    QFont bold = lblTasksPool->font();
    bold.setBold(true);
    lblTasksPool->setFont(bold);
    poolLayout->addWidget(lblTasksPool);

    splitterTags = new QSplitter(Qt::Horizontal, pnlPool);
    splitterTags->setObjectName(QStringLiteral("splitterTags"));
    splitterTags->setChildrenCollapsible(false);
    memPool = new QPlainTextEdit(splitterTags);
    memPool->setObjectName(QStringLiteral("memPool"));
    memPool->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the next control; Enter starts a new line.
    memPool->setTabChangesFocus(true);
    lblTasksPool->setBuddy(memPool);
    vtTags = new TtasksVirtualList(splitterTags);
    vtTags->setObjectName(QStringLiteral("vtTags"));
    vtTags->setAccessibleName(tr("Tags"));
    splitterTags->addWidget(memPool);
    splitterTags->addWidget(vtTags);
    splitterTags->setStretchFactor(0, 1);
    splitterTags->setStretchFactor(1, 0);
    splitterTags->setSizes({ClientWidth - TagsWidth, TagsWidth});
    poolLayout->addWidget(splitterTags, 1);
    root->addWidget(pnlPool, 1);

    pnlButtons = new QWidget(this);
    pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
    pnlButtons->setFixedHeight(ButtonsHeight);
    auto *buttonsLayout = new QHBoxLayout(pnlButtons);
    buttonsLayout->setContentsMargins(ButtonsMargin, ButtonsMargin, ButtonsMargin, ButtonsMargin);
    buttonsLayout->addStretch(1);
    btnOK = new QPushButton(TtasksImageList::Icon(QStringLiteral("apply_24")),
                            tr("&Create the tasks!"), pnlButtons);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setMinimumSize(144, 39);
    btnCancel = new QPushButton(TtasksImageList::Icon(QStringLiteral("cancel_24")), tr("C&ancel"),
                                pnlButtons);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setMinimumSize(81, 39);
    for (QPushButton *button : {btnOK, btnCancel}) {
        button->setIconSize(QSize(24, 24));
        buttonsLayout->addWidget(button);
    }
    btnOK->setDefault(true);
    root->addWidget(pnlButtons);

    // Tab order. The dialog opens with the focus in the text box: what is typed first goes
    // into a task, never to a button that a space would press.
    setTabOrder(btnCancel, btnOK);
    setTabOrder(btnOK, memPool);
    setTabOrder(memPool, vtTags);
    memPool->setFocus();

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    resize(ClientWidth, ClientHeight);
}

void TfrmTasksPool::FormCreate() {
    memPool->clear();
    FTags = TtasksTagsChecklist::Create(vtTags);
    // The dialog opens even when the tags cannot be read: with an empty tag list, after
    // the error has been shown.
    RunShowingErrors([this] { LoadTags(); });
}

void TfrmTasksPool::FormDestroy() {
    FTags.reset();
}

void TfrmTasksPool::keyPressEvent(QKeyEvent *aEvent) {
    // Escape does not close this dialog.
    if (aEvent->key() == Qt::Key_Escape && aEvent->modifiers() == Qt::NoModifier) {
        aEvent->accept();
        return;
    }
    QDialog::keyPressEvent(aEvent);
}

void TfrmTasksPool::TickTag(const QString &aId) {
    if (!FTags)
        return;
    if (TtasksTag *tag = FTags->FindTag(aId)) {
        tag->SetChecked(true);
        vtTags->InvalidateList();
    }
}

void TfrmTasksPool::LoadTags() {
    vtTags->BeginUpdate();
    const auto endUpdate = qScopeGuard([this] { vtTags->EndUpdate(); });
    LoadStoredTags(FStore, *FTags);
}

QStringList TfrmTasksPool::TaskLines(const QString &aText) {
    // Line ends as typed or pasted: LF, CR LF, CR, and the separators of the text box.
    static const QRegularExpression LineEnd(QStringLiteral("\\r\\n|[\\n\\r\\x{2028}\\x{2029}]"));
    QStringList lines;
    for (const QString &line : aText.split(LineEnd)) {
        const QString summary = TrimControl(line);
        if (!summary.isEmpty())
            lines.append(summary);
    }
    return lines;
}

int TfrmTasksPool::CreateTasks() {
    const QStringList lines = TaskLines(memPool->toPlainText());
    QStringList tagIds;
    for (int i = 0; i < FTags->Count(); ++i)
        if (const TtasksTag *tag = FTags->TagByIndex(i); tag && tag->Checked())
            tagIds.append(tag->Id);
    return FStore.CreateTasks(lines, tagIds);
}

void TfrmTasksPool::accept() {
    // Stored before the dialog closes: when the database refuses the batch, the error is
    // shown and the dialog stays open with everything typed, so that nothing is lost.
    if (RunShowingErrors([this] { CreateTasks(); }))
        QDialog::accept();
}

bool ShowTasksPool(TtasksStore &aStore, const QString &aTickedTagId) {
    TfrmTasksPool dialog(aStore);
    if (!aTickedTagId.isEmpty())
        dialog.TickTag(aTickedTagId);
    return NuvDialogs::ExecModal(&dialog) == QDialog::Accepted;
}
