// The component on the GlobalShortcuts portal backend, against the stand-in
// portal on the private bus of scripts/portal-track.sh: the form's three keys
// bound in one burst, and an activation reaching OnHotKeys with its item.
#include "hotkeys/HotKeySpy.h"
#include "platform/hotkeys/portal/PortalHotKeyBackend.h"
#include "testing/PumpUntil.h"
#include "testing/portal/StandinPortal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet::hotkeys {
namespace {

using namespace std::chrono_literals;
using platform::TPortalHotKeyBackend;
using quillet::testing::PumpUntil;
using quillet::testing::TStandinPortal;
using ::testing::ElementsAre;

// A spy of `owner` with an item for each of `keys`, set up as a stored form is
// read: every item, then Loaded.
THotKeySpy& LoadedSpy(platform::TComponent& owner, std::initializer_list<TVirtKey> keys) {
    auto* spy = new THotKeySpy(&owner);
    spy->BeginLoading();
    for (const TVirtKey key : keys) {
        spy->HotKeys().Add().SetVirtKey(key);
    }
    spy->Loaded();
    return *spy;
}

TEST(HotKeySpyPortal, AnActivationReachesOnHotKeysWithItsItemsIndex) {
    QUILLET_SKIP_WITHOUT_PRIVATE_BUS();
    TStandinPortal portal;
    auto backend = TPortalHotKeyBackend::Connect();
    ASSERT_NE(backend, nullptr);
    const platform::THotKeyBackendScope installed(*backend);
    {
        platform::TComponent owner(nullptr);
        auto* spy = new THotKeySpy(&owner);
        std::vector<std::uint16_t> pressed;
        std::vector<int> itemEvents;
        spy->OnHotKeys = [&](platform::TObject*, std::uint16_t index) { pressed.push_back(index); };
        // As a stored form is read: every item set up, then Loaded.
        spy->BeginLoading();
        for (const TVirtKey key : {vkF2, vkInsert, vkDelete}) {
            THotKeyItem& item = spy->HotKeys().Add();
            item.SetVirtKey(key);
            item.OnHotKey = [&itemEvents, index = item.Index()](platform::TObject*) {
                itemEvents.push_back(index);
            };
        }
        spy->Loaded();
        ASSERT_TRUE(PumpUntil(*backend, [&] { return backend->SessionBound(); }));
        const auto sessions = portal.Control().Sessions();
        ASSERT_EQ(sessions.size(), 1U);
        EXPECT_EQ(sessions[0].Binds, 1U) << "three registrations, one bind";
        EXPECT_THAT(sessions[0].Bound, ElementsAre("delete", "f2", "insert"));

        for (const char* id : {"insert", "delete", "f2"}) {
            portal.Control().Activate(id);
        }
        ASSERT_TRUE(PumpUntil(*backend, [&] { return pressed.size() == 3; }));
        EXPECT_THAT(pressed, ElementsAre(1, 2, 0));
        EXPECT_THAT(itemEvents, ElementsAre(1, 2, 0));

        // A disabled item's key is given back: its activation is not delivered.
        spy->HotKeys()[1].SetEnabled(false);
        ASSERT_TRUE(PumpUntil(
            *backend, [&] { return backend->SessionCount() == 2 && backend->SessionBound(); }));
        pressed.clear();
        // The portal's signals arrive in order: once F2's has, Insert's had.
        portal.Control().Activate("insert");
        portal.Control().Activate("f2");
        ASSERT_TRUE(PumpUntil(*backend, [&] { return std::ranges::count(pressed, 0) > 0; }));
        EXPECT_THAT(pressed, ElementsAre(0));
    }
}

TEST(HotKeySpyPortal, ItemsOfARefusedBindNoLongerSayRegistered) {
    QUILLET_SKIP_WITHOUT_PRIVATE_BUS();
    TStandinPortal portal;
    portal.Control().SetBindAnswer(2);
    auto backend = TPortalHotKeyBackend::Connect();
    ASSERT_NE(backend, nullptr);
    const platform::THotKeyBackendScope installed(*backend);
    {
        platform::TComponent owner(nullptr);
        THotKeySpy* spy = &LoadedSpy(owner, {vkF2, vkInsert});
        // Asked for: the portal's answer is still to come.
        EXPECT_TRUE(spy->HotKeys()[0].Registered());
        ::testing::internal::CaptureStderr();
        const bool ended = PumpUntil(*backend, [&] {
            return !spy->HotKeys()[0].Registered() && !spy->HotKeys()[1].Registered();
        });
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ended);
        EXPECT_THAT(err, ::testing::HasSubstr("the desktop refused the hot keys F2, Insert"));
    }
}

// The portal's process ends and a new one takes its name: the items no longer
// say Registered while there is none, and say so again once the new portal
// has bound their keys, which then reach OnHotKeys again.
TEST(HotKeySpyPortal, ItemsFollowAPortalThatGoesAwayAndComesBack) {
    QUILLET_SKIP_WITHOUT_PRIVATE_BUS();
    std::optional<TStandinPortal> portal(std::in_place);
    auto backend = TPortalHotKeyBackend::Connect();
    ASSERT_NE(backend, nullptr);
    const platform::THotKeyBackendScope installed(*backend);
    {
        platform::TComponent owner(nullptr);
        THotKeySpy* spy = &LoadedSpy(owner, {vkF2, vkInsert});
        std::vector<std::uint16_t> pressed;
        spy->OnHotKeys = [&](platform::TObject*, std::uint16_t index) { pressed.push_back(index); };
        ASSERT_TRUE(PumpUntil(*backend, [&] { return backend->SessionBound(); }));
        auto registered = [&] {
            return std::vector<bool>{spy->HotKeys()[0].Registered(),
                                     spy->HotKeys()[1].Registered()};
        };
        ::testing::internal::CaptureStderr();
        portal.reset();
        const bool lost = PumpUntil(*backend, [&] {
            return registered() == std::vector{false, false};
        });
        portal.emplace();
        const bool back = PumpUntil(*backend, [&] {
            return registered() == std::vector{true, true};
        });
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(lost);
        ASSERT_TRUE(back) << err;
        portal->Control().Activate("insert");
        ASSERT_TRUE(PumpUntil(*backend, [&] { return !pressed.empty(); }));
        EXPECT_THAT(pressed, ElementsAre(1));
    }
}

} // namespace
} // namespace quillet::hotkeys
