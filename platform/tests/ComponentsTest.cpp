/*
 * Checks how components own one another, how design mode passes from owner to owned, what a
 * default Assign refuses, and how the state set maps to bits. Ownership is observed through a
 * probe that appends its name to a vector when it dies, so the vector's order is the order of
 * destruction. Components made with new are handed over by passing the owner to the constructor;
 * the owner then deletes them unless a test does so first.
 */
#include "platform/Components.h"
#include "platform/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::platform {
namespace {

using ::testing::ElementsAre;

// A component that writes its name into a shared log when it is destroyed.
class TProbe : public TComponent {
public:
    TProbe(TComponent* owner, std::string name, std::vector<std::string>* log)
        : TComponent(owner), name_(std::move(name)), log_(log) {}
    ~TProbe() override { log_->push_back(name_); }

private:
    std::string name_;
    // Not owned. Tests declare the vector before the owning form, so it is still alive when the
    // form destroys its probes.
    std::vector<std::string>* log_;
};

TEST(ComponentsTest, OwnerKeepsComponentsInOrderAndDestroysThemLastFirst) {
    std::vector<std::string> destroyed;
    {
        // Lives in an inner block so that its destructor has run before the log is compared.
        TComponent form(nullptr);
        auto* a = new TProbe(&form, "a", &destroyed);
        auto* b = new TProbe(&form, "b", &destroyed);
        auto* c = new TProbe(&form, "c", &destroyed);
        ASSERT_EQ(form.ComponentCount(), 3u);
        EXPECT_EQ(form.Components(0), a);
        EXPECT_EQ(form.Components(1), b);
        EXPECT_EQ(form.Components(2), c);
        EXPECT_EQ(b->Owner(), &form);
        EXPECT_EQ(b->GetOwner(), &form);
    }
    EXPECT_THAT(destroyed, ElementsAre("c", "b", "a"));
}

TEST(ComponentsTest, ComponentDestroyedOnItsOwnLeavesItsOwner) {
    std::vector<std::string> destroyed;
    TComponent form(nullptr);
    auto* a = new TProbe(&form, "a", &destroyed);
    auto* b = new TProbe(&form, "b", &destroyed);
    // The component leaves the owner's list as it dies. Otherwise the form would delete it a
    // second time, and b would not move down to index 0.
    delete a;
    ASSERT_EQ(form.ComponentCount(), 1u);
    EXPECT_EQ(form.Components(0), b);
    EXPECT_THAT(destroyed, ElementsAre("a"));
}

TEST(ComponentsTest, ComponentsIndexIsChecked) {
    TComponent form(nullptr);
    new TComponent(&form);
    // With one component owned, 1 is the first index out of range.
    for (std::size_t index : {std::size_t{1}, std::size_t{7}}) {
        try {
            (void)form.Components(index);
            ADD_FAILURE() << "no error for index " << index;
        } catch (const EListError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "List index out of bounds (" + std::to_string(index) + ")");
        }
    }
}

TEST(ComponentsTest, DesignModeReachesOwnedAndLaterComponents) {
    TComponent form(nullptr);
    // Created before the switch, so SetDesigning must walk the owned components to reach it; the
    // later one takes the flag from its owner as it joins.
    auto* before = new TComponent(&form);
    form.SetDesigning(true);
    auto* after = new TComponent(&form);
    EXPECT_TRUE(form.ComponentState().Contains(csDesigning));
    EXPECT_TRUE(before->ComponentState().Contains(csDesigning));
    EXPECT_TRUE(after->ComponentState().Contains(csDesigning));
    form.SetDesigning(false);
    EXPECT_FALSE(before->ComponentState().Contains(csDesigning));
    EXPECT_FALSE(after->ComponentState().Contains(csDesigning));
}

TEST(ComponentsTest, LoadedEndsLoading) {
    TComponent component(nullptr);
    component.BeginLoading();
    EXPECT_TRUE(component.ComponentState().Contains(csLoading));
    component.Loaded();
    EXPECT_FALSE(component.ComponentState().Contains(csLoading));
}

TEST(ComponentsTest, DefaultAssignRefusesWithBothClassNames) {
    TComponent target(nullptr);
    TComponent source(nullptr);
    EXPECT_THROW(
        {
            try {
                target.Assign(&source);
            } catch (const Exception& e) {
                // Compared inside and rethrown, since EXPECT_THROW looks at the type of the
                // exception and not at its text.
                EXPECT_STREQ(e.what(), "Cannot assign a TComponent to a TComponent");
                throw;
            }
        },
        Exception);
    EXPECT_THROW(
        {
            try {
                target.Assign(nullptr);
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "Cannot assign a nil to a TComponent");
                throw;
            }
        },
        Exception);
}

TEST(SetTest, BitsFollowEnumerationOrdinals) {
    const TComponentState state{csDesigning, csDestroying};
    // The ordinals are csLoading 0, csDesigning 1 and csDestroying 2, so this set is (1 << 1) | (1
    // << 2) = 0b110. Taking out csDesigning leaves 0b100; adding csLoading gives 0b111.
    EXPECT_EQ(state.ToBits(), 0b110);
    EXPECT_TRUE(state.Contains(csDestroying));
    EXPECT_FALSE(state.Contains(csLoading));
    EXPECT_EQ(TComponentState::FromBits(0b110), state);
    EXPECT_EQ((state - TComponentState{csDesigning}).ToBits(), 0b100);
    EXPECT_EQ((state + TComponentState{csLoading}).ToBits(), 0b111);
}

} // namespace
} // namespace quillet::platform
