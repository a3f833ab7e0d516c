#pragma once
// The hot key backend the platform gives the program, made once by whoever
// assembles the program (app/) and installed with SetHotKeyBackend: win32 on
// Windows; on Linux the desktop's GlobalShortcuts portal in a Wayland session
// that offers it, and X11 key grabs everywhere else.

#include "platform/hotkeys/HotKeyService.h"

#include <memory>

namespace quillet::platform {

// The platform's backend, told what `program` says about itself. Never null.
[[nodiscard]] std::unique_ptr<THotKeyBackend> MakeNativeHotKeyBackend(THotKeyProgram program);

} // namespace quillet::platform
