#include "app/Program.h"

#include "platform/hotkeys/native/NativeHotKeyBackend.h"

#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QIcon>
#include <QString>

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

} // namespace

TQuillet::TInstallation::~TInstallation() {
    if (installed_) {
        platform::SetHotKeyBackend(previous_);
    }
}

void TQuillet::TInstallation::Install(platform::THotKeyBackend& backend) noexcept {
    previous_ = platform::SetHotKeyBackend(&backend);
    installed_ = true;
}

TQuillet::TQuillet(int& argc, char** argv)
    : TQuillet(argc, argv, platform::MakeNativeHotKeyBackend) {}

TQuillet::TQuillet(int& argc, char** argv, const THotKeyBackendMaker& makeHotKeys)
    : application_(argc, argv) {
    // The desktop knows the program by its desktop entry's name, and shows its
    // dialog about the keys over the main window once that is shown (the keys
    // are asked for when the event loop first turns).
    platform::THotKeyProgram program;
    program.ApplicationId = std::string(DesktopId);
    program.ParentWindow = [this] {
        return form1_ != nullptr && form1_->isVisible() ? platform::PortalParentWindow(*form1_)
                                                        : std::string();
    };
    hotKeys_ = makeHotKeys(std::move(program));
    installation_.Install(*hotKeys_);
    // The application's event source follows the backend installed now.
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

TQuillet::~TQuillet() = default;

int TQuillet::Run() {
    return application_.Run();
}

int RunQuillet(int argc, char** argv) {
    // Qt aborts when it cannot reach a display; say what is missing instead.
    if (const auto message = platform::MissingDisplayMessage("quillet")) {
        std::fprintf(stderr, "%s\n", message->c_str());
        return 1;
    }
    TQuillet program(argc, argv);
    return program.Run();
}

} // namespace quillet
