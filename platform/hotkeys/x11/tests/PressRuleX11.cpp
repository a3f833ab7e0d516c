// The press rows against the X11 backend on the suite's X server, keys typed
// by another client through XTest.
#include "platform/hotkeys/HotKeyKeys.h"
#include "platform/hotkeys/x11/X11HotKeyBackend.h"
#include "testing/PressRuleTable.h"
#include "testing/PumpUntil.h"
#include "testing/XClient.h"

#include <chrono>
#include <cstdlib>
#include <optional>

namespace quillet::platform {
namespace {

// Plays the user through one X connection and runs the backend on another, so typed keys reach the
// backend by way of the server.
class TX11Driver final : public TPressRuleDriver {
public:
    TX11Driver() {
        const char* display = std::getenv("DISPLAY");
        if (display != nullptr && *display != '\0') {
            other_.emplace();
            backend_.emplace();
        }
    }
    // To be checked before the other methods, which dereference both optionals; these stay unset
    // when DISPLAY is missing or empty.
    [[nodiscard]] std::string Missing() const override {
        if (!backend_) {
            return "needs an X server (DISPLAY); ./test.sh starts one";
        }
        return other_->Connected() && backend_->Connected() ? "" : "the X server did not answer";
    }
    THotKeyBackend& Backend() override { return *backend_; }
    void Type(std::initializer_list<UINT> virtualKeys) override {
        for (const UINT key : virtualKeys) {
            other_->Type(Keycode(key));
        }
        other_->Sync();
    }
    void Hold(UINT virtualKey, const std::function<void()>& turn) override {
        // Long enough for the server's auto-repeat (500 ms delay, then 30
        // repeats a second here).
        const xcb_keycode_t keycode = Keycode(virtualKey);
        other_->KeyDown(keycode);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
        // The key stays down while turn runs again and again. At the rates above, the 700 ms left
        // after the delay make about 21 repeats.
        while (std::chrono::steady_clock::now() < end) {
            turn();
        }
        other_->KeyUp(keycode);
        other_->Sync();
    }
    // Runs no turn between the presses, so they pile up for the backend to read later.
    void Flood(UINT virtualKey, int count) override {
        const xcb_keycode_t keycode = Keycode(virtualKey);
        for (int n = 0; n < count; ++n) {
            other_->Type(keycode);
        }
        other_->Sync();
    }
    [[nodiscard]] std::size_t Queued() const override { return backend_->PostedCount(); }
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
        return quillet::testing::PumpUntil(Backend(), done, limit);
    }

private:
    // virtualKey must be in the key table, as FindHotKeyKey gives null for other keys.
    xcb_keycode_t Keycode(UINT virtualKey) {
        return other_->KeycodeOf(FindHotKeyKey(virtualKey)->Keysym);
    }

    // Members are destroyed in reverse order, so the backend goes first, while the typing client
    // still exists.
    std::optional<quillet::testing::TXClient> other_;
    std::optional<TX11HotKeyBackend> backend_;
};

} // namespace

std::unique_ptr<TPressRuleDriver> MakePressRuleDriver() {
    return std::make_unique<TX11Driver>();
}

} // namespace quillet::platform
