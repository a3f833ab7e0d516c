#pragma once
// The program's main block as steps: the hot key backend made for the program
// and installed, the application initialized and titled, its desktop file
// name, the main form created with its icon, and the event loop run until the
// form is closed. app/Quillet.cpp runs them all through RunQuillet; the
// program's tests and benchmarks make a TQuillet themselves, reach the form
// before the loop runs, and run the same loop.

#include "platform/hotkeys/HotKeyService.h"
#include "platform/qt/Application.h"
#include "ui/Unit1.h"

#include <functional>
#include <memory>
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

class TQuillet {
public:
    // Every step before the event loop, the hot key backend made by
    // `makeHotKeys` (the platform's own unless a test means another) with the
    // application id DesktopId and the main form as the parent of the
    // desktop's dialogs, and installed until this object is gone. `argc` and
    // `argv` must outlive this object; a display must be at hand (see
    // platform::MissingDisplayMessage).
    TQuillet(int& argc, char** argv, const THotKeyBackendMaker& makeHotKeys);
    TQuillet(int& argc, char** argv);
    // The forms go first, giving back their keys; then the backend.
    ~TQuillet();
    TQuillet(const TQuillet&) = delete;
    TQuillet& operator=(const TQuillet&) = delete;

    [[nodiscard]] platform::TApplication& Application() noexcept { return application_; }
    // The main form; it lives as long as this object.
    [[nodiscard]] TForm1& Form1() const noexcept { return *form1_; }

    // Shows the main form and runs the event loop until it is closed; returns
    // the loop's exit code.
    int Run();

private:
    // Installs the backend it is given and puts back the one before when it goes.
    class TInstallation {
    public:
        TInstallation() = default;
        ~TInstallation();
        TInstallation(const TInstallation&) = delete;
        TInstallation& operator=(const TInstallation&) = delete;
        void Install(platform::THotKeyBackend& backend) noexcept;

    private:
        bool installed_ = false;
        platform::THotKeyBackend* previous_ = nullptr;
    };

    // In this order: the application (with the forms) is destroyed first, the
    // backend it used last.
    std::unique_ptr<platform::THotKeyBackend> hotKeys_;
    TInstallation installation_;
    platform::TApplication application_;
    TForm1* form1_ = nullptr;
};

// The whole main block: without a display, one line on stderr and status 1;
// else the program, until its main form is closed. The program takes no
// options.
int RunQuillet(int argc, char** argv);

} // namespace quillet
