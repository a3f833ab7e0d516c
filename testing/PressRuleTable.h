#pragma once
// What a counted key press does, the same on every backend: the rows of
// PressRuleTable.cpp run against each backend through a driver that makes the
// system's side of a press (a key typed, held or flooded) as that backend's
// system does. Each backend's test binary links the rows with its own driver.

#include "platform/hotkeys/HotKeyService.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace quillet::platform {

class TPressRuleDriver {
public:
    virtual ~TPressRuleDriver() = default;

    // Why the rows cannot run here ("": they can).
    [[nodiscard]] virtual std::string Missing() const { return {}; }
    [[nodiscard]] virtual THotKeyBackend& Backend() = 0;
    // After the keys were registered: waits until the system presses them
    // (the portal's bind); false when it did not come.
    [[nodiscard]] virtual bool Ready() { return true; }
    // Each key typed once, in order, all sent before the backend reads any.
    virtual void Type(std::initializer_list<UINT> virtualKeys) = 0;
    // The key held down long enough to repeat, then let go; `turn` runs the
    // program's loop a while, and is called while the key is down, between
    // its repeats.
    virtual void Hold(UINT virtualKey, const std::function<void()>& turn) = 0;
    // `count` presses of the key sent at once, as fast as the system takes them.
    virtual void Flood(UINT virtualKey, int count) = 0;
    // Presses read and not yet delivered (0 where the system keeps its queue
    // to itself: Windows).
    [[nodiscard]] virtual std::size_t Queued() const = 0;
    // Runs the program's event loop until `done` holds after a dispatch; false
    // when `limit` passed first.
    [[nodiscard]] virtual bool Pump(const std::function<bool()>& done,
                                    std::chrono::milliseconds limit) = 0;
};

// The backend of this test binary, with what drives it.
[[nodiscard]] std::unique_ptr<TPressRuleDriver> MakePressRuleDriver();

} // namespace quillet::platform
