// The press rows against the fake backend: its system reports a held key once
// (as Windows does for a key registered without repeats), and posts each
// other press for the next dispatch.
#include "testing/HotKeyBackend_fake.h"

#include "testing/PressRuleTable.h"
#include <chrono>
#include <functional>
#include <thread>

namespace quillet::platform {
namespace {

class TFakeDriver final : public TPressRuleDriver {
public:
    THotKeyBackend& Backend() override { return fake_; }
    void Type(std::initializer_list<UINT> virtualKeys) override {
        for (const UINT key : virtualKeys) {
            fake_.Post(0, key);
        }
    }
    void Hold(UINT virtualKey, const std::function<void()>& turn) override {
        fake_.Post(0, virtualKey);
        turn();
    }
    void Flood(UINT virtualKey, int count) override {
        for (int n = 0; n < count; ++n) {
            fake_.Post(0, virtualKey);
        }
    }
    [[nodiscard]] std::size_t Queued() const override { return fake_.PostedCount(); }
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
        // The fake has nothing to wait on: its presses are posted by the test.
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            fake_.DispatchPending();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    TFakeHotKeyBackend fake_;
};

} // namespace

std::unique_ptr<TPressRuleDriver> MakePressRuleDriver() {
    return std::make_unique<TFakeDriver>();
}

} // namespace quillet::platform
