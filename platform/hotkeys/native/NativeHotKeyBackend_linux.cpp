// The choice of the hot key backend on Linux, made at start-up: the desktop's
// GlobalShortcuts portal in a Wayland session that offers it, X11 key grabs
// everywhere else (in a Wayland session with one line on stderr saying that
// the keys then reach the tool only while one of its X11 windows has the
// focus). In a Wayland session whose bus answers but whose portal does not
// within the start-up bound (a session's bus starts it on demand, and it may
// be slow or come later), X11 serves until the portal answers.
//
// An X11 session keeps its X11 grabs even when a portal runs there: they reach
// the tool wherever the focus is, at once and without asking the user.
#include "platform/hotkeys/native/NativeHotKeyBackend.h"

#include "platform/hotkeys/native/X11UntilPortal.h"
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
        if (auto portal = TPortalHotKeyBackend::Await({.Program = std::move(program)})) {
            if (portal->Ready()) {
                return portal;
            }
            std::fprintf(stderr,
                         "quillet: no GlobalShortcuts portal has answered in this Wayland session "
                         "yet; until one does, the hot keys reach the tool only while one of its "
                         "X11 windows has the focus\n");
            return std::make_unique<TX11UntilPortalBackend>(std::make_unique<TX11HotKeyBackend>(),
                                                            std::move(portal));
        }
        std::fprintf(stderr,
                     "quillet: this Wayland session offers no GlobalShortcuts portal; the hot "
                     "keys reach the tool only while one of its X11 windows has the focus\n");
    }
    return std::make_unique<TX11HotKeyBackend>();
}

} // namespace quillet::platform
