#include "tasks_form_pool.h"

#include "nuv_application.h"
#include "nuv_dialogs.h"
#include "nuv_errors.h"
#include "nuv_utils.h"
#include "tasks_db.h"
#include "tasks_db_statements.h"
#include "tasks_images.h"
#include "tasks_vlist.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMutexLocker>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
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

TfrmTasksPool::TfrmTasksPool(QWidget *aParent)
    : QDialog(aParent) {
    setObjectName(QStringLiteral("frmTasksPool"));
    setWindowTitle(QStringLiteral("New Tasks..."));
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
    lblTasksPool = new QLabel(QStringLiteral("Here you can quickly setup large number of tasks "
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
    vtTags->setAccessibleName(QStringLiteral("Tags"));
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
                            QStringLiteral("Create the tasks!"), pnlButtons);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setMinimumSize(144, 39);
    btnCancel = new QPushButton(TtasksImageList::Icon(QStringLiteral("cancel_24")),
                                QStringLiteral("Cancel"), pnlButtons);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setMinimumSize(81, 39);
    for (QPushButton *button : {btnOK, btnCancel}) {
        button->setIconSize(QSize(24, 24));
        buttonsLayout->addWidget(button);
    }
    btnOK->setDefault(true);
    root->addWidget(pnlButtons);

    // Tab order; the first control in it takes the focus when the dialog opens.
    setTabOrder(btnCancel, btnOK);
    setTabOrder(btnOK, memPool);
    setTabOrder(memPool, vtTags);
    btnCancel->setFocus();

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

void TfrmTasksPool::LoadTags() {
    std::unique_ptr<TtasksQuery> query = TasksDB().NewQuery();
    TasksDB().ExecQuery(SqlTagList, query.get());
    FTags->Clear();
    vtTags->BeginUpdate();
    try {
        while (!query->Eof()) {
            TtasksTag *tag = FTags->AddTag(query->FieldByName(QStringLiteral("tagid")).AsString());
            tag->Title = query->FieldByName(QStringLiteral("title")).AsString();
            tag->Color = TColor(query->FieldByName(QStringLiteral("color")).AsInteger());
            tag->Image = qint32(query->FieldByName(QStringLiteral("image")).AsInteger());
            tag->Created = query->FieldByName(QStringLiteral("createddt")).AsDateTime();
            query->Next();
        }
    } catch (...) {
        vtTags->EndUpdate();
        throw;
    }
    vtTags->EndUpdate();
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
    TtasksDB &db = TasksDB();
    std::unique_ptr<TtasksQuery> taskQuery = db.NewQuery();
    std::unique_ptr<TtasksQuery> linkQuery = db.NewQuery();
    taskQuery->Params().Clear();
    TtasksParam &taskId = taskQuery->Params().CreateParam(QStringLiteral("taskid"));
    TtasksParam &summary = taskQuery->Params().CreateParam(QStringLiteral("summary"));
    TtasksParam &note = taskQuery->Params().CreateParam(QStringLiteral("note"));
    TtasksParam &dueDate = taskQuery->Params().CreateParam(QStringLiteral("duedt"));
    linkQuery->Params().Clear();
    TtasksParam &linkTaskId = linkQuery->Params().CreateParam(QStringLiteral("taskid"));
    TtasksParam &linkTagId = linkQuery->Params().CreateParam(QStringLiteral("tagid"));

    const QStringList lines = TaskLines(memPool->toPlainText());
    if (lines.isEmpty())
        return 0;
    QStringList tagIds;
    for (int i = 0; i < FTags->Count(); ++i)
        if (const TtasksTag *tag = FTags->TagByIndex(i); tag && tag->Checked())
            tagIds.append(tag->Id);

    // One transaction for the whole batch: a single commit (with its full sync) makes all
    // tasks durable at once instead of one sync per statement, and no other user of the
    // connection gets in between.
    const QMutexLocker locker(&DBLock());
    const auto failed = [] {
        return EDatabaseError(
            QStringLiteral("The new tasks could not be stored; the application log says why."));
    };
    db.StartTransaction();
    try {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString id = RandomId();
            taskId.SetAsString(id);
            summary.SetAsString(lines[i]);
            note.Clear();
            dueDate.Clear();
            db.ExecQuery(SqlTaskInsert, taskQuery.get());
            if (i == 0) {
                // A database that takes no writes (locked by another program, read-only,
                // full) would turn every line into a logged failure, after a wait for each:
                // when the first task is not there, give up and say so.
                auto check = db.NewQuery();
                check->ParamByName(QStringLiteral("taskid")).SetAsString(id);
                db.ExecQuery(SqlTaskFetch, check.get());
                if (!check->Active() || check->Eof())
                    throw failed();
            }
            for (const QString &tagId : tagIds) {
                linkTaskId.SetAsString(id);
                linkTagId.SetAsString(tagId);
                db.ExecQuery(SqlTaskLinkInsert, linkQuery.get());
            }
            // The engine ends a transaction by itself on some failures (disk full, I/O
            // error); what came before is gone then and must not be reported as stored.
            if (!db.InTransaction())
                throw failed();
        }
        db.Commit();
    } catch (...) {
        db.Rollback();
        throw;
    }
    return int(lines.size());
}

bool ShowTasksPool() {
    TfrmTasksPool dialog;
    if (NuvDialogs::ExecModal(&dialog) != QDialog::Accepted)
        return false;
    dialog.CreateTasks();
    return true;
}
