#pragma once

#include "nuv_datetime.h"
#include "nuv_utils.h"
#include "tasks_vlist.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <vector>

class TtasksStore;

// One tag of one collection: a coloured label with a title. The collection owns it; a
// reference to it is good until the collection is next cleared or destroyed.
class TtasksTag {
public:
    // The tick of the tag in a check list. Writing it sets the check mark of the tag's
    // row in the same step (seen at the list's next paint).
    bool Checked() const { return FChecked; }
    void SetChecked(bool aValue);

    QString Id; // compared exactly, letter case included
    PVirtualNode Node = nullptr;
    QString Title;
    TColor Color = 0;
    qint32 Image = 0;
    TDateTime Created = 0;

private:
    bool FChecked = false;
};

// The tag collection as its windows see it. Reference-counted: the window that creates a
// controller keeps the only reference, and releasing it destroys the controller with its
// tags.
class ItasksTagsControler {
public:
    virtual ~ItasksTagsControler() = default;

    // Creates the tag aId with an empty title and its row at the end of the list. An id
    // that is present already fails with EListError "Duplicates not allowed" and changes
    // nothing.
    virtual TtasksTag *AddTag(const QString &aId) = 0;
    // Removes the tag and its row; an unknown id does nothing.
    virtual void RemoveTag(const QString &aId) = 0;
    virtual void Clear() = 0;
    // The tag with exactly this id, or none.
    virtual TtasksTag *FindTag(const QString &aId) const = 0;
    // Visits every tag once for aIndex from 0 to Count() - 1, in an order of the
    // collection's own (not the list's); none outside that range.
    virtual TtasksTag *TagByIndex(int aIndex) const = 0;
    virtual int Count() const = 0;
    // The tag of the first selected row, or none.
    virtual TtasksTag *SelectedTag() const = 0;
};
using ItasksTagsControlerRef = std::shared_ptr<ItasksTagsControler>;

// The root of the controllers: the collection's seven operations, none implemented.
class TtasksTagsAbstractControler : public ItasksTagsControler {};

// A collection bound to a virtual list: one row per tag, in the order of adding. The
// list belongs to the window; the controller sets its columns and callbacks and maps
// rows to tags itself.
class TtasksTagsVirtualTreeControler : public TtasksTagsAbstractControler {
public:
    // A check list (check box column and title column) with no texts of its own.
    static ItasksTagsControlerRef Create(TtasksVirtualList *aTree);
    ~TtasksTagsVirtualTreeControler() override;

    TtasksTag *AddTag(const QString &aId) override;
    void RemoveTag(const QString &aId) override;
    void Clear() override;
    TtasksTag *FindTag(const QString &aId) const override;
    TtasksTag *TagByIndex(int aIndex) const override;
    int Count() const override;
    TtasksTag *SelectedTag() const override;

    TtasksVirtualList *Tree() const { return FTree; }
    TtasksTag *TagOfNode(PVirtualNode aNode) const;

protected:
    explicit TtasksTagsVirtualTreeControler(TtasksVirtualList *aTree);

    // Builds a controller of class T and sets up its list with T's InitTree.
    template <class T> static ItasksTagsControlerRef CreateAs(TtasksVirtualList *aTree) {
        std::shared_ptr<T> controler(new T(aTree));
        controler->InitTree();
        return controler;
    }

    virtual void InitTree();
    virtual PVirtualNode AddNode(TtasksTag *aTag);
    virtual QString DoGetText(PVirtualNode aNode, int aColumn);
    virtual void DoPaintText(PVirtualNode aNode, int aColumn, QFont &aFont, QColor &aColor);
    virtual void DoChecked(PVirtualNode aNode);

    // The list settings that all tag lists share: flat, single whole-row selection, no
    // header, the callbacks bound to this controller.
    void InitTreeCommon();

private:
    void TagsChanged();

    std::map<QString, std::unique_ptr<TtasksTag>> FTagsById;
    QHash<PVirtualNode, TtasksTag *> FTagsByNode;
    QPointer<TtasksVirtualList> FTree;
    mutable std::vector<TtasksTag *> FSnapshot; // TagByIndex order, rebuilt after changes
    mutable bool FSnapshotValid = false;
};

// One column of tag titles, each in its tag's colour; no check boxes.
class TtasksTagsView : public TtasksTagsVirtualTreeControler {
public:
    static ItasksTagsControlerRef Create(TtasksVirtualList *aTree);

protected:
    friend class TtasksTagsVirtualTreeControler;
    using TtasksTagsVirtualTreeControler::TtasksTagsVirtualTreeControler;
    void InitTree() override;
    PVirtualNode AddNode(TtasksTag *aTag) override;
    QString DoGetText(PVirtualNode aNode, int aColumn) override;
    void DoPaintText(PVirtualNode aNode, int aColumn, QFont &aFont, QColor &aColor) override;
};

// A check box column and the title column; ticking a row inverts its tag's Checked.
class TtasksTagsChecklist : public TtasksTagsVirtualTreeControler {
public:
    static ItasksTagsControlerRef Create(TtasksVirtualList *aTree);

protected:
    friend class TtasksTagsVirtualTreeControler;
    using TtasksTagsVirtualTreeControler::TtasksTagsVirtualTreeControler;
    QString DoGetText(PVirtualNode aNode, int aColumn) override;
    void DoPaintText(PVirtualNode aNode, int aColumn, QFont &aFont, QColor &aColor) override;
    void DoChecked(PVirtualNode aNode) override;
};

// Reads the tags of aStore and then replaces the collection's content with them; when the
// read fails the collection stays as it was. Answers the tags in list order (by title).
std::vector<TtasksTag *> LoadStoredTags(TtasksStore &aStore, ItasksTagsControler &aTags);
