#include "app/Program.h"

#include "platform/SessionInstance.h"
#include "platform/hotkeys/native/NativeHotKeyBackend.h"
#include "platform/qt/SessionRequests.h"

#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QIcon>
#include <QString>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

namespace quillet {
namespace {

// The main window's icon: every rendering of the installed icon built into the
// program (app/CMakeLists.txt lists them).
QIcon WindowIcon() {
    QIcon icon;
    QDirIterator renderings(QStringLiteral(":/icons"), {QStringLiteral("*.png")}, QDir::Files,
                            QDirIterator::Subdirectories);
    while (renderings.hasNext()) {
        icon.addFile(renderings.next());
    }
    return icon;
}

// How the desktop's portal names `window` as the parent of its dialogs: the X
// window id on X11, Xwayland included ("x11:<id in hex>"); "" elsewhere. A
// native Wayland window would need an xdg-foreign export handle, which this Qt
// does not give out, so the desktop shows its dialog on its own there. Makes
// the window's native window when it has none yet.
std::string PortalParentWindow(const QWidget& window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return {};
    }
    char text[32];
    std::snprintf(text, sizeof text, "x11:%llx", static_cast<unsigned long long>(window.winId()));
    return text;
}

} // namespace

TProgram::TProgram(int& argc, char** argv)
    : TProgram(argc, argv, platform::MakeNativeHotKeyBackend) {}

TProgram::TProgram(int& argc, char** argv, const THotKeyBackendMaker& makeHotKeys)
    : application_(argc, argv) {
    // The desktop knows the program by its desktop entry's name, and shows its
    // dialog about the keys over the main window once that is shown (the keys
    // are asked for when the event loop first turns).
    platform::THotKeyProgram program;
    program.ApplicationId = std::string(DesktopId);
    program.ParentWindow = [this] {
        return form1_ != nullptr && form1_->isVisible() ? PortalParentWindow(*form1_)
                                                        : std::string();
    };
    hotKeys_ = makeHotKeys(std::move(program));
    installation_.emplace(*hotKeys_);
    // The backend's events are read inside the application's event loop; a
    // backend whose presses the program's own popups can take gets them back.
    hotKeyEvents_ = std::make_unique<platform::THotKeyEventSource>(*hotKeys_);
    if (auto* forwarding = platform::HotKeyFeature<platform::THotKeyPressForwarding>(*hotKeys_)) {
        handBack_ = std::make_unique<platform::THotKeyHandBack>(*forwarding);
    }
    application_.Initialize();
    // The title is also the application's name, which X11 windows carry as their
    // WM_CLASS class and the desktop entry as its StartupWMClass.
    application_.SetTitle("Morvane");
    QGuiApplication::setDesktopFileName(
        QString::fromLatin1(DesktopId.data(), static_cast<qsizetype>(DesktopId.size())));
    application_.CreateForm(form1_);
    // The main window alone carries the icon. Set for the whole application, it
    // would go with every window Qt maps, each prompt and message included: all
    // renderings converted and sent to the X server (about 350 KB) before the
    // window appears, several times the cost of the prompt itself.
    form1_->setWindowIcon(WindowIcon());
}

TProgram::~TProgram() {
    application_.DestroyForms();
}

int TProgram::Run() {
    return application_.Run();
}

int RunQuillet(int argc, char** argv) {
    // Qt aborts when it cannot reach a display; say what is missing instead.
    if (const auto message = platform::MissingDisplayMessage("quillet")) {
        std::fprintf(stderr, "%s\n", message->c_str());
        return 1;
    }
    // One copy per session owns the system-wide keys; a second start brings
    // it forward instead of sharing or fighting over them.
    platform::TSessionInstance instance(DesktopId, platform::SessionDisplayName());
    if (!instance.Held()) {
        using namespace std::chrono_literals;
        // The launcher's activation token lets a Wayland compositor move the
        // focus to the running copy's window on this start's behalf.
        switch (instance.AskHolderToActivate(5s, platform::LaunchActivationToken())) {
        case platform::TActivation::Front:
            std::fprintf(stderr, "quillet: already running in this session; its window is "
                                 "brought to the front\n");
            return 0;
        case platform::TActivation::Behind:
            std::fprintf(stderr,
                         "quillet: already running in this session; its window could not be "
                         "brought to the front (the desktop gave this start no activation "
                         "token): switch to the window \"Morvane\"\n");
            return 0;
        case platform::TActivation::NoAnswer:
            break;
        }
        std::fprintf(stderr, "quillet: another copy runs in this session but does not answer; "
                             "end it, then start again\n");
        return 1;
    }
    TProgram program(argc, argv);
    const platform::TSessionRequests requests(instance, program.Form1());
    return program.Run();
}

} // namespace quillet
