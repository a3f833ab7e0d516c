#pragma once
// Tells the presses among the portal's signals apart, as TX11PressJudge does
// for the X11 grabs: the key going down from the same key still held. It sees
// only the Activated and Deactivated signals the backend reads from the
// portal's current owner, in order; no bus is needed.
//
// A shortcut whose Activated counted is held until its Deactivated: further
// Activated signals before it (a desktop that repeats a held key, or a flood)
// are the same press. Time stamps are not read: KDE's stacks send 0. The rule
// holds once the portal has sent a Deactivated: a portal that never sends one
// would otherwise make every press after the first a repeat, so until then
// every Activated counts. A new portal (its owner changed) starts afresh.

#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform::portal {

class TPortalPressJudge {
public:
    // Activated for `id`; true when it is the key going down.
    [[nodiscard]] bool Activated(std::string_view id);
    // Deactivated for `id`.
    void Deactivated(std::string_view id);
    // The portal went away or another owns it now: nothing is held.
    void Reset() noexcept;

private:
    bool deactivatedSeen_ = false;
    std::vector<std::string> held_;
};

} // namespace quillet::platform::portal
