/*
 * Exercises TCollection and its items through a subclass whose items each carry one string. The
 * collection keeps two logs: the tag of an item as it dies, and the index at which a reported
 * shift begins. A test fills a collection by tag, then deletes, moves, inserts, clears or assigns,
 * and compares the remaining tags and the logs with what it expects. Items write to their
 * collection from their destructor, so the collection's own members have to outlive them.
 */
#include "platform/Collections.h"
#include "platform/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quillet::platform {
namespace {

using ::testing::ElementsAre;

class TTagCollection;

// An item with one copyable value that logs its destruction.
class TTagItem : public TCollectionItem {
public:
    explicit TTagItem(TTagCollection* collection);
    ~TTagItem() override;
    [[nodiscard]] std::string_view ClassName() const override { return "TTagItem"; }
    // Copies the tag alone, so the target keeps its place and its collection. A null source or one
    // of another type fails the cast and is left to the base class.
    void Assign(const TPersistent* source) override {
        if (const auto* other = dynamic_cast<const TTagItem*>(source)) {
            Tag = other->Tag;
            return;
        }
        TCollectionItem::Assign(source);
    }
    std::string Tag;

private:
    // Kept with its full type, because the destructor writes to Destroyed, which the base
    // collection does not have.
    TTagCollection* owner_;
};

class TTagCollection : public TCollection {
public:
    // Empties the collection while Destroyed still exists. The base destructor runs after this
    // class's members are gone, so an item dying there would write into a dead vector.
    ~TTagCollection() override { Clear(); }
    TTagItem& Add() { return static_cast<TTagItem&>(TCollection::Add()); }
    TTagItem& At(int index) const { return static_cast<TTagItem&>(Items(index)); }
    [[nodiscard]] std::vector<std::string> Tags() const {
        std::vector<std::string> tags;
        for (int i = 0; i < Count(); ++i) {
            tags.push_back(At(i).Tag);
        }
        return tags;
    }
    std::vector<std::string> Destroyed;
    std::vector<int> Changes; // the `first` of each IndexesChanged

protected:
    // Gives up ownership with release(): the caller receives a bare pointer. Add and At can cast
    // without a check because the items made here are TTagItem.
    TCollectionItem* CreateItem() override { return std::make_unique<TTagItem>(this).release(); }
    void IndexesChanged(int first) override { Changes.push_back(first); }
};

TTagItem::TTagItem(TTagCollection* collection) : TCollectionItem(collection), owner_(collection) {}
TTagItem::~TTagItem() {
    owner_->Destroyed.push_back(Tag);
}

// Adding at the end reports no shift, so Changes is still empty when this returns; the tests that
// compare it rely on that.
void Fill(TTagCollection& c, std::initializer_list<const char*> tags) {
    for (const char* tag : tags) {
        c.Add().Tag = tag;
    }
}

TEST(CollectionsTest, ItemsJoinAtTheEndAndKnowTheirIndexAndOwner) {
    TTagCollection c;
    Fill(c, {"a", "b", "c"});
    ASSERT_EQ(c.Count(), 3);
    EXPECT_EQ(c.Tags(), (std::vector<std::string>{"a", "b", "c"}));
    for (int i = 0; i < c.Count(); ++i) {
        EXPECT_EQ(c.Items(i).Index(), i);
        EXPECT_EQ(c.Items(i).GetOwner(), &c);
        EXPECT_EQ(c.Items(i).Collection(), &c);
    }
    EXPECT_EQ(c.Items(0).DisplayName(), "TTagItem");
}

TEST(CollectionsTest, IndexOutsideTheCollectionRaisesListError) {
    TTagCollection c;
    Fill(c, {"a", "b"});
    // Two items make 0 and 1 the valid indexes, so -1 and 2 are the nearest ones outside.
    for (int index : {-1, 2, 3, 65535}) {
        try {
            (void)c.Items(index);
            ADD_FAILURE() << "no error for index " << index;
        } catch (const EListError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "List index out of bounds (" + std::to_string(index) + ")");
        }
    }
    EXPECT_THROW(c.Delete(2), EListError);
    EXPECT_EQ(c.Count(), 2);
}

TEST(CollectionsTest, RemovingItemsShiftsTheRestAndReportsWhereChangesStart) {
    TTagCollection c;
    Fill(c, {"a", "b", "c", "d"});
    c.Delete(1);
    EXPECT_EQ(c.Tags(), (std::vector<std::string>{"a", "c", "d"}));
    // An item deleted directly takes itself out of the collection, with the same shift report as a
    // Delete(0).
    delete &c.Items(0);
    EXPECT_EQ(c.Tags(), (std::vector<std::string>{"c", "d"}));
    c.Delete(1); // the last: nothing moves
    EXPECT_THAT(c.Changes, ElementsAre(1, 0));
    EXPECT_THAT(c.Destroyed, ElementsAre("b", "a", "d"));
    EXPECT_EQ(c.Items(0).Index(), 0);
}

TEST(CollectionsTest, MovingAndInsertingKeepsOrder) {
    struct TCase {
        int From;
        int To;
        std::vector<std::string> Expected;
        std::vector<int> Changes;
    };
    // Changes expects the lower of the two places, where the shifted range begins: 0 to 2 gives 0,
    // 3 to 1 gives 1. A move to the item's own place reports nothing.
    const std::vector<TCase> cases{
        {0, 2, {"b", "c", "a", "d"}, {0}},  {3, 1, {"a", "d", "b", "c"}, {1}},
        {1, 99, {"a", "c", "d", "b"}, {1}}, // clamped to the last place
        {2, -5, {"c", "a", "b", "d"}, {0}}, // clamped to the first place
        {2, 2, {"a", "b", "c", "d"}, {}},
    };
    for (const TCase& t : cases) {
        TTagCollection c;
        Fill(c, {"a", "b", "c", "d"});
        c.Items(t.From).SetIndex(t.To);
        EXPECT_EQ(c.Tags(), t.Expected) << t.From << "->" << t.To;
        EXPECT_EQ(c.Changes, t.Changes) << t.From << "->" << t.To;
    }
    TTagCollection c;
    Fill(c, {"a", "b"});
    static_cast<TTagItem&>(c.Insert(1)).Tag = "x";
    EXPECT_EQ(c.Tags(), (std::vector<std::string>{"a", "x", "b"}));
}

TEST(CollectionsTest, ClearGoesFromTheLastItemToTheFirst) {
    TTagCollection c;
    Fill(c, {"a", "b", "c"});
    c.Clear();
    EXPECT_EQ(c.Count(), 0);
    EXPECT_THAT(c.Destroyed, ElementsAre("c", "b", "a"));
    EXPECT_TRUE(c.Changes.empty());
}

TEST(CollectionsTest, AssignReplacesItemsWithCopiesOfTheSource) {
    TTagCollection source;
    Fill(source, {"x", "y"});
    TTagCollection target;
    Fill(target, {"a", "b", "c"});
    target.Assign(&source);
    EXPECT_EQ(target.Tags(), (std::vector<std::string>{"x", "y"}));
    EXPECT_THAT(target.Destroyed, ElementsAre("c", "b", "a"));
    EXPECT_EQ(source.Tags(), (std::vector<std::string>{"x", "y"}));
    EXPECT_NE(&target.Items(0), &source.Items(0));

    // The refusal has to come before the old items are cleared: the two copies made above are
    // still there afterwards.
    TComponent notACollection(nullptr);
    EXPECT_THROW(target.Assign(&notACollection), Exception);
    EXPECT_EQ(target.Count(), 2);
}

} // namespace
} // namespace quillet::platform
