// The choice of the hot key backend on Linux, made once at start-up: the
// desktop's GlobalShortcuts portal in a Wayland session that offers it, X11
// key grabs everywhere else (in a Wayland session with one line on stderr
// saying that the keys then reach the tool only while one of its X11 windows
// has the focus).
#include "platform/hotkeys/native/NativeHotKeyBackend.h"

#include "platform/hotkeys/portal/PortalHotKeyBackend.h"
#include "platform/hotkeys/x11/X11HotKeyBackend.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace quillet::platform {

namespace {

// Whether the session is a Wayland session: WAYLAND_DISPLAY is set or
// XDG_SESSION_TYPE is "wayland".
bool IsWaylandSession() noexcept {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (display != nullptr && *display != '\0') ||
           (type != nullptr && std::string_view(type) == "wayland");
}

} // namespace

std::unique_ptr<THotKeyBackend> MakeNativeHotKeyBackend(THotKeyProgram program) {
    if (IsWaylandSession()) {
        if (auto portal = TPortalHotKeyBackend::Connect({.Program = std::move(program)})) {
            return portal;
        }
        std::fprintf(stderr,
                     "quillet: this Wayland session offers no GlobalShortcuts portal; the hot "
                     "keys reach the tool only while one of its X11 windows has the focus\n");
    }
    return std::make_unique<TX11HotKeyBackend>();
}

} // namespace quillet::platform
