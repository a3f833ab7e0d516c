#pragma once
// Collections of items that know their collection and their index.
//
// A collection owns its items. An item joins its collection at the end when it
// is constructed and leaves it when it is destroyed, so deleting an item is
// enough to remove it. A collection creates its items through CreateItem, which
// a derived collection overrides to make its own item class. Indexed access
// checks the index and raises EListError "List index out of bounds (%d)".
//
// Whenever items change places (an item leaves the middle, is inserted or moved),
// the collection calls IndexesChanged so that a derived collection can follow
// items whose index changed.

#include "platform/Components.h"

#include <string>
#include <vector>

namespace quillet::platform {

class TCollection;

class TCollectionItem : public TPersistent {
public:
    // Joins `collection` at its end (null: joins nothing).
    explicit TCollectionItem(TCollection* collection);
    // Leaves the collection.
    ~TCollectionItem() override;

    [[nodiscard]] std::string_view ClassName() const override { return "TCollectionItem"; }
    // An item's owner is its collection.
    [[nodiscard]] TPersistent* GetOwner() const override;

    [[nodiscard]] TCollection* Collection() const noexcept { return collection_; }
    // The position in the collection; -1 when the item is in none.
    [[nodiscard]] int Index() const noexcept;
    // Moves the item to `index` (clamped into the collection's range).
    void SetIndex(int index);

    // The name shown for the item; this default gives the class name.
    [[nodiscard]] virtual std::string GetDisplayName() const;
    [[nodiscard]] std::string DisplayName() const { return GetDisplayName(); }

private:
    friend class TCollection;
    TCollection* collection_ = nullptr;
};

class TCollection : public TPersistent {
public:
    TCollection() = default;
    // Destroys the items from the last to the first. A derived collection whose
    // items need it while they are destroyed calls Clear in its own destructor.
    ~TCollection() override;

    [[nodiscard]] std::string_view ClassName() const override { return "TCollection"; }

    // Creates a new item at the end and returns it.
    TCollectionItem& Add();
    // Creates a new item and moves it to `index`.
    TCollectionItem& Insert(int index);
    // Destroys the item at `index`; raises EListError when there is none.
    void Delete(int index);
    // Destroys every item, from the last to the first.
    void Clear();

    [[nodiscard]] int Count() const noexcept { return static_cast<int>(items_.size()); }
    // The item at `index`; raises EListError outside 0..Count()-1.
    [[nodiscard]] TCollectionItem& Items(int index) const;

    // From another collection: clears this one, then adds one item per source
    // item and assigns the source item to it. Other sources: inherited.
    void Assign(const TPersistent* source) override;

protected:
    // A new item of this collection's item class, already joined (its
    // constructor adds it). This default makes a plain TCollectionItem.
    virtual TCollectionItem* CreateItem();
    // Items at `first` and after may have a different index than before.
    virtual void IndexesChanged(int first);

private:
    friend class TCollectionItem;
    std::vector<TCollectionItem*> items_;
};

} // namespace quillet::platform
