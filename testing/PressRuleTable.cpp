// The rows every backend answers alike (compiled into each backend's press rule
// test binary, beside its driver): what a handler that gives back keys
// sees, which queued press a key registered again loses, a second press during
// a prompt's loop, a held key, and a flood followed by other input.
#include "testing/PressRuleTable.h"

#include "platform/hotkeys/HotKeyKeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace quillet::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Le;

constexpr UINT VkF3 = 0x72;

// The identifier each key is registered under.
constexpr int F2 = 0;
constexpr int F3 = 1;
constexpr int Insert = 2;

class PressRule : public ::testing::Test {
protected:
    void SetUp() override {
        Driver = MakePressRuleDriver();
        if (const std::string missing = Driver->Missing(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        Window = Backend().AllocateWindow([this](TMessage& m) {
            if (m.Msg != WM_HOTKEY) {
                return;
            }
            ++Depth;
            const int id = static_cast<int>(m.WParam);
            Presses.push_back({id, Depth, Driver->Queued()});
            if (auto handler = Handlers.find(id); handler != Handlers.end()) {
                handler->second(Count(id));
            }
            --Depth;
        });
        ASSERT_TRUE(Backend().RegisterHotKey(Window, F2, 0, VkF2));
        ASSERT_TRUE(Backend().RegisterHotKey(Window, F3, 0, VkF3));
        ASSERT_TRUE(Backend().RegisterHotKey(Window, Insert, 0, VkInsert));
        ASSERT_TRUE(Driver->Ready()) << "the keys were never bound";
    }

    void TearDown() override {
        if (Window != nullptr) {
            Backend().DeallocateWindow(Window);
        }
    }

    THotKeyBackend& Backend() { return Driver->Backend(); }

    // Runs the loop until `done` holds; false when 10 s passed first.
    bool Pump(const std::function<bool()>& done) { return Driver->Pump(done, 10s); }

    [[nodiscard]] int Count(int id) const {
        return static_cast<int>(
            std::ranges::count_if(Presses, [id](const TPress& p) { return p.Id == id; }));
    }
    [[nodiscard]] std::vector<int> Depths(int id) const {
        std::vector<int> depths;
        for (const TPress& p : Presses) {
            if (p.Id == id) {
                depths.push_back(p.Depth);
            }
        }
        return depths;
    }

    struct TPress {
        int Id;
        int Depth;          // 1: from the loop itself; 2: inside another handler
        std::size_t Queued; // presses waiting when it was delivered
    };

    std::unique_ptr<TPressRuleDriver> Driver;
    HWND Window = nullptr;
    int Depth = 0;
    std::vector<TPress> Presses;
    // What a key's handler does, given how many presses of it came so far.
    std::map<int, std::function<void(int)>> Handlers;
};

// Each backend's binary names the rows after its backend (FakePressRule,
// X11PressRule, ...), so that the suite lists them apart.
using QUILLET_PRESS_RULE = PressRule;

// F2's handler gives back F2 while F3's press, read in the same turn, waits:
// F3 comes after F2's handler has returned, never inside it.
TEST_F(QUILLET_PRESS_RULE, AHandlerThatGivesBackItsKeyGetsNothingNested) {
    Handlers[F2] = [this](int) { EXPECT_TRUE(Backend().UnregisterHotKey(Window, F2)); };
    Driver->Type({VkF2, VkF3});
    ASSERT_TRUE(Pump([&] { return Count(F3) == 1; })) << "no F3";
    EXPECT_THAT(Depths(F2), ElementsAre(1));
    EXPECT_THAT(Depths(F3), ElementsAre(1)) << "F3 ran inside F2's handler";
}

// F3's handler gives back F2 and registers it again (same window and
// identifier) while F2's press, read in the same turn, waits: that press
// belonged to the old registration and is dropped. The next F2 counts.
TEST_F(QUILLET_PRESS_RULE, APressOfAKeyRegisteredAgainInTheSameTurnIsDropped) {
    Handlers[F3] = [this](int) {
        EXPECT_TRUE(Backend().UnregisterHotKey(Window, F2));
        EXPECT_TRUE(Backend().RegisterHotKey(Window, F2, 0, VkF2));
    };
    Driver->Type({VkF3, VkF2});
    ASSERT_TRUE(Pump([&] { return Count(F3) == 1; })) << "no F3";
    ASSERT_TRUE(Driver->Ready());
    // Barrier: F3 once more; F2 before it, if it was delivered, came first.
    Driver->Type({VkF3});
    ASSERT_TRUE(Pump([&] { return Count(F3) == 2; })) << "no second F3";
    EXPECT_EQ(Count(F2), 0) << "the old registration's press was delivered";
    Driver->Type({VkF2});
    EXPECT_TRUE(Pump([&] { return Count(F2) == 1; })) << "the new registration gets no press";
}

// Insert's first press opens a prompt (a nested loop); a second, separate
// press of Insert made meanwhile opens a second one inside it.
TEST_F(QUILLET_PRESS_RULE, ASecondPressDuringANestedLoopOpensASecondPrompt) {
    Handlers[Insert] = [this](int count) {
        if (count == 1) {
            Driver->Type({VkInsert});
            EXPECT_TRUE(Pump([&] { return Count(Insert) == 2; })) << "no second prompt";
        }
    };
    Driver->Type({VkInsert});
    ASSERT_TRUE(Pump([&] { return Count(Insert) == 2 && Depth == 0; }));
    EXPECT_THAT(Depths(Insert), ElementsAre(1, 2));
}

// A key held down (repeating) is one press; a tap before it and after it
// count each.
TEST_F(QUILLET_PRESS_RULE, AHeldKeyIsOnePress) {
    Driver->Type({VkInsert});
    ASSERT_TRUE(Pump([&] { return Count(Insert) == 1; }));
    Driver->Hold(VkInsert,
                 [this] { static_cast<void>(Driver->Pump([] { return false; }, 100ms)); });
    // Barrier: F3 typed after the key was let go.
    Driver->Type({VkF3});
    ASSERT_TRUE(Pump([&] { return Count(F3) == 1; })) << "no F3";
    EXPECT_EQ(Count(Insert), 2) << "the held key was not exactly one press";
    Driver->Type({VkInsert});
    EXPECT_TRUE(Pump([&] { return Count(Insert) == 3; })) << "a tap after the hold was lost";
}

// 10,000 presses of Insert at once, then F3: F3 is answered, and no delivery
// ever finds more than one press per key waiting (the flood cannot grow the
// queue, so what comes after it is not held up behind it).
TEST_F(QUILLET_PRESS_RULE, AFloodThenOtherInputIsAnsweredWithAtMostOnePressPerKeyQueued) {
    Driver->Flood(VkInsert, 10'000);
    Driver->Type({VkF3});
    ASSERT_TRUE(Pump([&] { return Count(F3) == 1; })) << "F3 was not answered after the flood";
    EXPECT_GE(Count(Insert), 1);
    std::vector<std::size_t> queued;
    for (const TPress& p : Presses) {
        queued.push_back(p.Queued);
    }
    // At most Insert's and F3's own press besides the one delivered.
    EXPECT_THAT(queued, Each(Le(2u)));
    EXPECT_LE(Driver->Queued(), 2u);
}

} // namespace
} // namespace quillet::platform
