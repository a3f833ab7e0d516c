#pragma once
// The program's main block as steps: the hot key backend made for the program
// and installed, the application initialized and titled, its desktop file
// name, the main form created with its icon, and the event loop run until the
// form is closed. app/Quillet.cpp runs them all through RunQuillet; the
// program's tests and benchmarks make a TProgram themselves, reach the form
// before the loop runs, and run the same loop.
//
// The program owns the hot key runtime: it makes the backend and installs it,
// and makes the pieces that drive it inside the event loop (the event source,
// and the hand-back of the presses the program's own popups take).

#include "platform/hotkeys/HotKeyService.h"
#include "platform/qt/Application.h"
#include "platform/qt/HotKeyEventSource.h"
#include "platform/qt/HotKeyHandBack.h"
#include "ui/Unit1.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace quillet {

// The desktop entry, the metadata and the icons installed with the program
// carry this name (dist/linux); the desktop matches the program's windows to
// them by it (the application id on Wayland).
inline constexpr std::string_view DesktopId = "io.github.quillet.Quillet";

// Makes the program's hot key backend from what the program tells the desktop
// about itself; never returns null.
using THotKeyBackendMaker =
    std::function<std::unique_ptr<platform::THotKeyBackend>(platform::THotKeyProgram)>;

class TProgram {
public:
    // Every step before the event loop, the hot key backend made by
    // `makeHotKeys` (the platform's own unless a test means another) with the
    // application id DesktopId and the main form as the parent of the
    // desktop's dialogs, and installed until this object is gone. `argc` and
    // `argv` must outlive this object; a display must be at hand (see
    // platform::MissingDisplayMessage).
    TProgram(int& argc, char** argv, const THotKeyBackendMaker& makeHotKeys);
    TProgram(int& argc, char** argv);
    // The forms go first, giving back their keys; then the pieces that drive
    // the backend, the application, and the backend.
    ~TProgram();
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    [[nodiscard]] platform::TApplication& Application() noexcept { return application_; }
    // The main form; it lives as long as this object.
    [[nodiscard]] TForm1& Form1() const noexcept { return *form1_; }

    // Shows the main form and runs the event loop until it is closed; returns
    // the loop's exit code.
    int Run();

private:
    // In this order: the application (with the forms) is destroyed after the
    // pieces that drive the backend, and the backend last.
    std::unique_ptr<platform::THotKeyBackend> hotKeys_;
    std::optional<platform::THotKeyBackendScope> installation_;
    platform::TApplication application_;
    std::unique_ptr<platform::THotKeyEventSource> hotKeyEvents_;
    std::unique_ptr<platform::THotKeyHandBack> handBack_;
    TForm1* form1_ = nullptr;
};

// The whole main block: without a display, one line on stderr and status 1;
// when the program already runs in this session, its window brought to the
// front, one line on stderr and status 0 (1 when it does not answer); else
// the program, until its main form is closed. The program takes no options.
int RunQuillet(int argc, char** argv);

} // namespace quillet
