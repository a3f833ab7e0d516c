#pragma once
// The hot key backend of Windows: user32's message-only windows and
// RegisterHotKey, its WM_HOTKEY delivered through the thread's own message
// loop (see Win32HotKeyBackend.cpp).

#include "platform/hotkeys/HotKeyService.h"

#include <memory>

namespace quillet::platform {

// A backend whose windows belong to the calling thread. Never null.
[[nodiscard]] std::unique_ptr<THotKeyBackend> MakeWin32HotKeyBackend();

} // namespace quillet::platform
