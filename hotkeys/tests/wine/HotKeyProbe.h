#pragma once
// State of the hot key probe program (HotKeyProbe.cpp) and the commands of the
// hot key component (ComponentCommands.cpp), kept apart from the platform-level
// commands.

#include "platform/hotkeys/HotKeyService.h"

#include <deque>
#include <functional>
#include <sstream>
#include <string>

namespace quillet::probe {

struct TProbe {
    // The hidden window of the platform-level commands; null until "allocate".
    quillet::platform::HWND Window = nullptr;
    // Hot keys received and not yet reported, oldest first: "ID MODS VK".
    std::deque<std::string> HotKeys;

    void RecordHotKey(int id, unsigned modifiers, unsigned virtualKey);
    // Runs the thread's message loop for at most `milliseconds`; returns true
    // as soon as `done` holds after a turn (never, when it is null).
    bool RunLoop(int milliseconds, const std::function<bool()>& done);
};

// Runs a command of the component if `verb` names one: sets `reply` and returns
// true. Returns false for any other verb.
bool ExecuteComponentCommand(TProbe& probe, const std::string& verb, std::istringstream& args,
                             std::string& reply);
// Frees the component, if one was made, before the program ends.
void ReleaseComponent(TProbe& probe) noexcept;

} // namespace quillet::probe
