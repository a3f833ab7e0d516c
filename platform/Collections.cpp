/*
 * Keeps items and their collection linked from both sides. Joining and leaving happen in the
 * item's constructor and destructor, so the collection removes an item simply by deleting it. An
 * item stores no index but searches for itself, which costs linear time and cannot go stale.
 * Removals and moves that shift items report the lowest affected position through IndexesChanged.
 */
#include "platform/Collections.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <memory>

namespace quillet::platform {

TCollectionItem::TCollectionItem(TCollection* collection) : collection_(collection) {
    if (collection_ != nullptr) {
        collection_->items_.push_back(this);
    }
}

TCollectionItem::~TCollectionItem() {
    if (collection_ == nullptr) {
        return;
    }
    // Must be read before the erase, after which it would be -1. Removing index 1 of three items
    // leaves two, and 1 < 2 reports the shift; removing index 2 shifts nothing.
    const int index = Index();
    std::erase(collection_->items_, this);
    if (index < collection_->Count()) {
        // Destructors must not throw; a derived collection that fails to follow
        // the new indexes reports it at the boundary instead.
        GuardCallback([&] { collection_->IndexesChanged(index); });
    }
}

TPersistent* TCollectionItem::GetOwner() const {
    return collection_;
}

int TCollectionItem::Index() const noexcept {
    if (collection_ == nullptr) {
        return -1;
    }
    const auto& items = collection_->items_;
    const auto found = std::find(items.begin(), items.end(), this);
    return found == items.end() ? -1 : static_cast<int>(found - items.begin());
}

void TCollectionItem::SetIndex(int index) {
    const int current = Index();
    if (current < 0) {
        return;
    }
    auto& items = collection_->items_;
    const int last = static_cast<int>(items.size()) - 1;
    index = std::clamp(index, 0, last);
    if (index == current) {
        return;
    }
    const auto from = items.begin() + current;
    const auto to = items.begin() + index;
    // With A B C D, moving D to 1 gives A D B C, and moving A to 2 gives B C A D. The items in
    // between keep their relative order.
    if (index < current) {
        std::rotate(to, from, from + 1);
    } else {
        std::rotate(from, from + 1, to + 1);
    }
    collection_->IndexesChanged(std::min(index, current));
}

std::string TCollectionItem::GetDisplayName() const {
    return std::string(ClassName());
}

TCollection::~TCollection() {
    Clear();
}

TCollectionItem& TCollection::Add() {
    TCollectionItem* item = CreateItem();
    return *item;
}

// The item joins at the end first, so an index at or past the end leaves it there without an
// IndexesChanged call.
TCollectionItem& TCollection::Insert(int index) {
    TCollectionItem& item = Add();
    item.SetIndex(index);
    return item;
}

void TCollection::Delete(int index) {
    delete &Items(index);
}

void TCollection::Clear() {
    // Each deleted item erases its own pointer, which ends the loop. Working from the back shifts
    // no other item.
    while (!items_.empty()) {
        delete items_.back();
    }
}

TCollectionItem& TCollection::Items(int index) const {
    if (index < 0 || index >= Count()) {
        throw EListError(index);
    }
    return *items_[static_cast<std::size_t>(index)];
}

void TCollection::Assign(const TPersistent* source) {
    const auto* other = dynamic_cast<const TCollection*>(source);
    // Also taken for a null source; the inherited version throws.
    if (other == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    // Clearing first would destroy the very items to be copied.
    if (other == this) {
        return;
    }
    Clear();
    for (const TCollectionItem* from : other->items_) {
        Add().Assign(from);
    }
}

TCollectionItem* TCollection::CreateItem() {
    // The item's constructor hands it to items_, which owns it from then on.
    auto item = std::make_unique<TCollectionItem>(this);
    return item.release();
}

void TCollection::IndexesChanged(int /*first*/) {}

} // namespace quillet::platform
