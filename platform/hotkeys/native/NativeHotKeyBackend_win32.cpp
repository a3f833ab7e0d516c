// Windows has one hot key service: user32's.
#include "platform/hotkeys/native/NativeHotKeyBackend.h"

#include "platform/hotkeys/win32/Win32HotKeyBackend.h"

namespace quillet::platform {

std::unique_ptr<THotKeyBackend> MakeNativeHotKeyBackend(THotKeyProgram) {
    return MakeWin32HotKeyBackend();
}

} // namespace quillet::platform
