#pragma once
// The program's main block as steps: the application initialized and titled,
// its desktop file name, the main form created with its icon, and the event
// loop run until the form is closed. app/Quillet.cpp runs them all through
// RunQuillet; the program's tests and benchmarks make a TQuillet themselves,
// reach the form before the loop runs, and run the same loop.

#include "platform/qt/Application.h"
#include "ui/Unit1.h"

#include <string_view>

namespace quillet {

// The desktop entry, the metadata and the icons installed with the program
// carry this name (dist/linux); the desktop matches the program's windows to
// them by it (the application id on Wayland).
inline constexpr std::string_view DesktopId = "io.github.quillet.Quillet";

class TQuillet {
public:
    // Every step before the event loop. `argc` and `argv` must outlive this
    // object; a display must be at hand (see platform::MissingDisplayMessage).
    TQuillet(int& argc, char** argv);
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
    platform::TApplication application_;
    TForm1* form1_ = nullptr;
};

// The whole main block: without a display, one line on stderr and status 1;
// else the program, until its main form is closed. The program takes no
// options.
int RunQuillet(int argc, char** argv);

} // namespace quillet
