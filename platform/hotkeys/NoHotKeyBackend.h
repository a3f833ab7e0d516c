#pragma once
// The service of a system that has none: hidden windows, and no key for
// anyone. CurrentHotKeyBackend serves the calls with it while no backend is
// installed, so a program that installed none (a test that means none) still
// builds its components, without hot keys.

#include "platform/hotkeys/HotKeyService.h"

namespace quillet::platform {

// The one such backend of the process; never destroyed, since a component may
// give back its window at exit, after every static object has gone.
[[nodiscard]] THotKeyBackend& NoHotKeyBackend() noexcept;

} // namespace quillet::platform
