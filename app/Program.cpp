#include "app/Program.h"

#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QIcon>
#include <QString>

#include <cstdio>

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

TQuillet::TQuillet(int& argc, char** argv) : application_(argc, argv) {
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
