// Random sequences of operations on a live component, checked after every step
// against what the fake backend holds.
#include "hotkeys/HotKeySpy.h"
#include "testing/HotKeyBackend_fake.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quillet::hotkeys {
namespace {

using platform::TComponent;
using platform::TFakeHotKeyBackendScope;

// Few keys and modifiers, so that items often ask for the same combination.
constexpr std::array<TVirtKey, 5> Keys{vkNone, vkF1, vkF2, vkA, vkInsert};
// These are the bits of TModifiers, which differ from the system's MOD_ values: Shift is 1 here
// but shows as 0x4 in the fake's log.
constexpr std::array<std::uint8_t, 3> ModifierBits{0, 1, 2}; // none, Shift, Control

// Replays the log and returns whether, at each "Deallocate" of `window`, the
// window held nothing any more; registrations are tracked by window and identifier.
bool LogGaveEverythingBackBeforeDeallocate(const std::vector<std::string>& log,
                                           const std::string& window) {
    // Holds "window,identifier" for each registration granted and not yet given back.
    std::set<std::string> held;
    for (const std::string& line : log) {
        // "Register(w1,0,0x0,0x71)=1" splits into kind "Register" and key "w1,0". With fewer than
        // two commas, as in "Unregister(w1,0)=1", the search gives npos and the key is the whole
        // argument list.
        const auto open = line.find('(');
        const auto kind = line.substr(0, open);
        const auto args = line.substr(open + 1, line.find(')') - open - 1);
        const std::string key = args.substr(0, args.find(',', args.find(',') + 1));
        // A refused call ends in "=0" and changes nothing: a refused Register adds no key, and a
        // refused Unregister leaves its key held.
        if (kind == "Register" && line.ends_with("=1")) {
            held.insert(key);
        } else if (kind == "Unregister" && line.ends_with("=1")) {
            held.erase(key);
        } else if (kind == "Deallocate" && args == window) {
            for (const std::string& k : held) {
                // The comma keeps window w1 from matching the keys of w10.
                if (k.starts_with(window + ",")) {
                    return false;
                }
            }
        }
    }
    // A log without a Deallocate of the window also ends here, so Run checks LiveWindows
    // separately.
    return true;
}

// One random run against one spy. Step changes the spy or the fake, Check compares the two, and
// trail_ collects the operations for failure messages. The fake, the generator and the trail
// belong to the object, so a seed's run does not depend on the runs before it.
class Sequence {
public:
    explicit Sequence(unsigned seed) : random_(seed) {}

    void Run(int steps) {
        auto form = std::make_unique<TComponent>(nullptr);
        spy_ = new THotKeySpy(form.get());
        // Taken now because the log is searched for this name after the window is gone.
        const std::string window = fake().WindowName(spy_->MessageWindow());
        // Stopping at the first failure leaves the failing operation last in the trail.
        for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
            Step();
            Check();
        }
        // Destroys the spy with its owner, so spy_ must not be used from here on.
        form.reset();
        EXPECT_EQ(fake().HeldCount(), 0u) << trail_.str();
        EXPECT_EQ(fake().LiveWindows(), 0u);
        EXPECT_TRUE(LogGaveEverythingBackBeforeDeallocate(fake().Log(), window)) << trail_.str();
    }

private:
    platform::TFakeHotKeyBackend& fake() { return scope_.Fake(); }
    // Gives 0 to count - 1, so count must be at least 1; Step tests for an empty collection before
    // it picks an item.
    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
    TVirtKey AnyKey() { return Keys[static_cast<std::size_t>(Pick(Keys.size()))]; }
    TModifiers AnyModifiers() {
        return TModifiers::FromBits(
            ModifierBits[static_cast<std::size_t>(Pick(ModifierBits.size()))]);
    }
    THotKeys& items() { return spy_->HotKeys(); }

    void Step() {
        const int count = items().Count();
        const int op = Pick(12);
        const int at = count > 0 ? Pick(count) : -1;
        // Deleting item 1 is logged as "2@1". The values picked later, and the position used by
        // operation 10, are not in the trail; the seed is needed to replay them.
        trail_ << op << (at >= 0 ? "@" + std::to_string(at) : "") << ' ';
        switch (op) {
        // Two of the twelve numbers add an item, so that the collection tends to grow despite the
        // deletions.
        case 0:
        case 1: {
            THotKeyItem& item = items().Add();
            item.SetEnabled(Pick(4) != 0);
            item.SetModifiers(AnyModifiers());
            item.SetVirtKey(AnyKey());
            break;
        }
        case 2:
            if (at >= 0) {
                items().Delete(at);
            }
            break;
        case 3:
            if (at >= 0) {
                items()[at].SetIndex(Pick(count));
            } else {
                items().Insert(0).SetVirtKey(AnyKey());
            }
            break;
        case 4:
            if (at >= 0) {
                items()[at].SetEnabled(Pick(2) == 0);
            }
            break;
        case 5:
            if (at >= 0) {
                items()[at].SetModifiers(AnyModifiers());
            }
            break;
        case 6:
            if (at >= 0) {
                items()[at].SetVirtKey(AnyKey());
            }
            break;
        case 7:
            spy_->SetDesigning(Pick(3) == 0);
            break;
        case 8:
            // The refusal may be used up several steps later, by whichever operation next
            // registers a key.
            fake().RefuseRegistrations(1);
            break;
        case 9:
            spy_->Loaded();
            break;
        case 10:
            if (count > 0) {
                items().Insert(Pick(count)).SetVirtKey(AnyKey());
            }
            break;
        default:
            PressEveryHeldKey();
            break;
        }
    }

    // Every item's flag agrees with the system, and nothing is held under an
    // index that no registered item has.
    void Check() {
        const platform::HWND window = spy_->MessageWindow();
        std::size_t registered = 0;
        for (int i = 0; i < items().Count(); ++i) {
            const bool held = fake().Held(window, i).has_value();
            EXPECT_EQ(items()[i].Registered(), held) << "item " << i << " after " << trail_.str();
            registered += items()[i].Registered() ? 1u : 0u;
        }
        // The loop looks only at indexes that exist. With items 0 and 2 registered, a key left
        // under identifier 3 would pass it, but makes this count 3 instead of 2.
        EXPECT_EQ(fake().HeldCount(window), registered) << trail_.str();
    }

    // A press of each held combination reports the index of the item holding it.
    void PressEveryHeldKey() {
        std::vector<std::pair<int, const THotKeyItem*>> reported;
        spy_->OnHotKeys = [&](TObject*, std::uint16_t index) {
            // Looking the item up by the reported index shows whether that index leads to the item
            // that holds the key.
            reported.emplace_back(index, &items()[index]);
        };
        const platform::HWND window = spy_->MessageWindow();
        for (int i = 0; i < items().Count(); ++i) {
            const auto held = fake().Held(window, i);
            if (!held) {
                continue;
            }
            reported.clear();
            const THotKeyItem* holder = &items()[i];
            // The item's own event is marked -1 to tell it from the spy's. The holder is captured
            // by value because it changes with each pass.
            items()[i].OnHotKey = [&, holder](TObject*) { reported.emplace_back(-1, holder); };
            ASSERT_TRUE(fake().Press(held->Modifiers, held->VirtualKey));
            // One press must give exactly two entries, the item's event first and then OnHotKeys
            // with the index.
            ASSERT_EQ(reported.size(), 2u) << trail_.str();
            EXPECT_EQ(reported[0].second, holder);
            EXPECT_EQ(reported[1].first, i) << trail_.str();
            items()[i].OnHotKey = nullptr;
        }
        // The handler refers to the local vector, so it must not outlive this call.
        spy_->OnHotKeys = nullptr;
    }

    TFakeHotKeyBackendScope scope_;
    std::mt19937 random_;
    THotKeySpy* spy_ = nullptr;
    std::ostringstream trail_; // the operations so far, for failure messages
};

// Runs 1000 seeds of up to 60 steps and stops at the first that fails, naming it so that the run
// can be repeated alone.
TEST(HotKeySpyPropertyTest, RegisteredAlwaysAgreesWithTheSystemAndPressesReportTheHolder) {
    for (unsigned seed = 1; seed <= 1000; ++seed) {
        Sequence sequence(seed);
        sequence.Run(60);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "seed " << seed;
            break;
        }
    }
}

} // namespace
} // namespace quillet::hotkeys
