// The choice of the hot key backend on Linux, made once at start-up: the
// desktop's GlobalShortcuts portal in a Wayland session that offers it, X11
// key grabs everywhere else.
#include "platform/hotkeys/portal/PortalHotKeyBackend.h"
#include "platform/hotkeys/x11/X11HotKeyBackend.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillet::platform {

bool IsWaylandSession() noexcept {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (display != nullptr && *display != '\0') ||
           (type != nullptr && std::string_view(type) == "wayland");
}

std::unique_ptr<THotKeyBackend> ChooseLinuxHotKeyBackend() {
    if (IsWaylandSession()) {
        if (auto portal = TPortalHotKeyBackend::Connect()) {
            return portal;
        }
        std::fprintf(stderr,
                     "quillet: this Wayland session offers no GlobalShortcuts portal; the hot "
                     "keys reach the tool only while one of its X11 windows has the focus\n");
    }
    return std::make_unique<TX11HotKeyBackend>();
}

THotKeyBackend& NativeHotKeyBackend() {
    static const std::unique_ptr<THotKeyBackend> backend = ChooseLinuxHotKeyBackend();
    return *backend;
}

} // namespace quillet::platform
