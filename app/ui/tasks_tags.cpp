/*
 * Keeps a collection of tags and shows it as rows of a virtual list. The map by id owns the tags;
 * the map by row and the index snapshot hold bare pointers into it, so a change to one has to
 * reach the others. Create builds a controller and lets its InitTree set up columns and callbacks.
 * From then on the list asks back for texts, colours and ticks, and the subclasses answer by
 * finding the tag of the row. LoadStoredTags fills such a collection from the store.
 */
#include "tasks_tags.h"

#include "nuv_errors.h"
#include "tasks_colors.h"
#include "tasks_store.h"

namespace {
constexpr int CheckBoxColumnWidth = 25;
constexpr int TagRowHeight = 20;
} // namespace

// The flag is kept even while the tag has no row; with a row, the check mark follows it.
void TtasksTag::SetChecked(bool aValue) {
    FChecked = aValue;
    if (Node)
        Node->Owner()->SetChecked(Node, aValue);
}

// InitTree is not called here: a virtual call from a constructor would not reach the subclass.
// CreateAs calls it once the object is complete.
TtasksTagsVirtualTreeControler::TtasksTagsVirtualTreeControler(TtasksVirtualList *aTree)
    : FTree(aTree) {}

ItasksTagsControlerRef TtasksTagsVirtualTreeControler::Create(TtasksVirtualList *aTree) {
    return CreateAs<TtasksTagsVirtualTreeControler>(aTree);
}

TtasksTagsVirtualTreeControler::~TtasksTagsVirtualTreeControler() {
    // Detach from the list (when it still exists): its rows and callbacks go with us.
    if (FTree) {
        FTree->OnGetText = nullptr;
        FTree->OnPaintText = nullptr;
        FTree->OnChecked = nullptr;
        FTree->Clear();
    }
}

void TtasksTagsVirtualTreeControler::InitTreeCommon() {
    if (!FTree)
        return;
    FTree->SetAutoSizeColumn(1);
    FTree->SetRowHeight(TagRowHeight);
    FTree->setSelectionMode(QAbstractItemView::SingleSelection);
    // The callbacks hold a bare this, which is why the destructor has to take them off the list
    // again. They call virtual methods, so a subclass changes texts and colours without binding
    // anything itself.
    FTree->OnGetText = [this](PVirtualNode aNode, int aColumn) {
        return DoGetText(aNode, aColumn);
    };
    FTree->OnPaintText = [this](PVirtualNode aNode, int aColumn, QFont &aFont, QColor &aColor) {
        DoPaintText(aNode, aColumn, aFont, aColor);
    };
    FTree->OnChecked = [this](PVirtualNode aNode) { DoChecked(aNode); };
}

void TtasksTagsVirtualTreeControler::InitTree() {
    if (!FTree)
        return;
    FTree->ClearColumns();
    // The check box column comes first, which gives the title index 1, the column that
    // InitTreeCommon sizes and TtasksTagsChecklist fills.
    FTree->AddColumn(CheckBoxColumnWidth, Qt::AlignLeft | Qt::AlignVCenter, true);
    FTree->AddColumn(0);
    InitTreeCommon();
}

// Uses FTree without a test, as AddTag has made sure of it. The row is not in FTagsByNode yet, so
// TagOfNode gives null for it until AddTag goes on.
PVirtualNode TtasksTagsVirtualTreeControler::AddNode(TtasksTag *aTag) {
    const PVirtualNode node = FTree->AddChild();
    aTag->Node = node;
    FTree->SetCheckBox(node, true);
    FTree->SetChecked(node, false);
    return node;
}

QString TtasksTagsVirtualTreeControler::DoGetText(PVirtualNode, int) {
    return QString();
}

void TtasksTagsVirtualTreeControler::DoPaintText(PVirtualNode, int, QFont &, QColor &) {}

void TtasksTagsVirtualTreeControler::DoChecked(PVirtualNode) {}

TtasksTag *TtasksTagsVirtualTreeControler::TagOfNode(PVirtualNode aNode) const {
    return FTagsByNode.value(aNode, nullptr);
}

// Has to follow a change of FTagsById: the snapshot's bare pointers would otherwise outlive their
// tags.
void TtasksTagsVirtualTreeControler::TagsChanged() {
    FSnapshotValid = false;
    FSnapshot.clear();
}

// Both checks come before the first change, so a refused id leaves maps and list as they were.
TtasksTag *TtasksTagsVirtualTreeControler::AddTag(const QString &aId) {
    if (FTagsById.count(aId))
        throw EListError(QStringLiteral("Duplicates not allowed"));
    if (!FTree)
        throw EListError(QStringLiteral("The tag list is gone"));
    auto tag = std::make_unique<TtasksTag>();
    tag->Id = aId;
    // Stays good after the move below: the map takes over the pointer, while the tag keeps its
    // address.
    TtasksTag *result = tag.get();
    FTagsById.emplace(aId, std::move(tag));
    TagsChanged();
    const PVirtualNode node = AddNode(result);
    FTagsByNode.insert(node, result);
    return result;
}

void TtasksTagsVirtualTreeControler::RemoveTag(const QString &aId) {
    const auto found = FTagsById.find(aId);
    if (found == FTagsById.end())
        return;
    const PVirtualNode node = found->second->Node;
    // The row leaves the map before it is deleted, so a callback during the deletion finds no tag.
    // The tag itself goes last, since its Node is needed until then.
    FTagsByNode.remove(node);
    if (FTree)
        FTree->DeleteNode(node);
    FTagsById.erase(found);
    TagsChanged();
}

void TtasksTagsVirtualTreeControler::Clear() {
    if (FTree)
        FTree->Clear();
    FTagsByNode.clear();
    FTagsById.clear();
    TagsChanged();
}

TtasksTag *TtasksTagsVirtualTreeControler::FindTag(const QString &aId) const {
    const auto found = FTagsById.find(aId);
    return found == FTagsById.end() ? nullptr : found->second.get();
}

// The order is that of the ids in the map. With "b" added before "a", index 0 gives "a", 1 gives
// "b", and -1 or 2 gives null. The snapshot spares a loop over the indexes from walking the map
// anew at each step.
TtasksTag *TtasksTagsVirtualTreeControler::TagByIndex(int aIndex) const {
    if (!FSnapshotValid) {
        FSnapshot.clear();
        FSnapshot.reserve(FTagsById.size());
        for (const auto &entry : FTagsById)
            FSnapshot.push_back(entry.second.get());
        FSnapshotValid = true;
    }
    if (aIndex < 0 || aIndex >= int(FSnapshot.size()))
        return nullptr;
    return FSnapshot[size_t(aIndex)];
}

int TtasksTagsVirtualTreeControler::Count() const {
    return int(FTagsById.size());
}

TtasksTag *TtasksTagsVirtualTreeControler::SelectedTag() const {
    if (!FTree)
        return nullptr;
    return TagOfNode(FTree->GetFirstSelected());
}

// TtasksTagsView

ItasksTagsControlerRef TtasksTagsView::Create(TtasksVirtualList *aTree) {
    return CreateAs<TtasksTagsView>(aTree);
}

void TtasksTagsView::InitTree() {
    if (!Tree())
        return;
    Tree()->ClearColumns();
    Tree()->AddColumn(0);
    // The auto-size index names a column past the last, so the only column takes the
    // whole width.
    InitTreeCommon();
}

// No check box here, but Node is still set, because RemoveTag deletes the row through it.
PVirtualNode TtasksTagsView::AddNode(TtasksTag *aTag) {
    const PVirtualNode node = Tree()->AddChild();
    aTag->Node = node;
    return node;
}

QString TtasksTagsView::DoGetText(PVirtualNode aNode, int aColumn) {
    const TtasksTag *tag = TagOfNode(aNode);
    if (!tag)
        return QString();
    return aColumn == 0 ? tag->Title : QString();
}

// Worked out from the current palette at each paint, so nothing has to be updated when the list's
// background colour changes.
void TtasksTagsView::DoPaintText(PVirtualNode aNode, int, QFont &, QColor &aColor) {
    if (const TtasksTag *tag = TagOfNode(aNode))
        aColor = ReadableTagColor(tag->Color, Tree()->palette().color(QPalette::Base));
}

// TtasksTagsChecklist

ItasksTagsControlerRef TtasksTagsChecklist::Create(TtasksVirtualList *aTree) {
    return CreateAs<TtasksTagsChecklist>(aTree);
}

QString TtasksTagsChecklist::DoGetText(PVirtualNode aNode, int aColumn) {
    const TtasksTag *tag = TagOfNode(aNode);
    if (!tag)
        return QString();
    return aColumn == 1 ? tag->Title : QString();
}

void TtasksTagsChecklist::DoPaintText(PVirtualNode aNode, int, QFont &, QColor &aColor) {
    if (const TtasksTag *tag = TagOfNode(aNode))
        aColor = ReadableTagColor(tag->Color, Tree()->palette().color(QPalette::Base));
}

void TtasksTagsChecklist::DoChecked(PVirtualNode aNode) {
    // The tag's own flag is inverted, not the row's mark read; SetChecked then writes the result
    // to the row, so the two agree.
    if (TtasksTag *tag = TagOfNode(aNode))
        tag->SetChecked(!tag->Checked());
}

// The answer keeps the order of the store's rows, unlike TagByIndex, which goes by id. Its
// pointers end with the next Clear of aTags.
std::vector<TtasksTag *> LoadStoredTags(TtasksStore &aStore, ItasksTagsControler &aTags) {
    const std::vector<TtasksTagRow> rows = aStore.Tags();
    aTags.Clear();
    std::vector<TtasksTag *> loaded;
    loaded.reserve(rows.size());
    for (const TtasksTagRow &row : rows) {
        // Ids are the primary key: a second row of one id cannot be.
        if (aTags.FindTag(row.Id))
            continue;
        TtasksTag *tag = aTags.AddTag(row.Id);
        tag->Title = row.Title;
        tag->Color = row.Color;
        tag->Image = row.Image;
        tag->Created = row.Created;
        loaded.push_back(tag);
    }
    return loaded;
}
