// The main block: initialize the application, title it, create the main form and
// run the event loop until the form is closed. The program takes no options.

#include "platform/qt/Application.h"
#include "ui/Unit1.h"

#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QIcon>
#include <QString>

#include <cstdio>

namespace {

// The desktop entry, the metadata and the icons installed with the program carry
// this name (dist/linux); the desktop matches the program's windows to them by it
// (the application id on Wayland).
constexpr auto DesktopId = "io.github.quillet.Quillet";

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

int main(int argc, char** argv) {
    // Qt aborts when it cannot reach a display; say what is missing instead.
    if (const auto message = quillet::platform::MissingDisplayMessage("quillet")) {
        std::fprintf(stderr, "%s\n", message->c_str());
        return 1;
    }
    quillet::platform::TApplication application(argc, argv);
    application.Initialize();
    // The title is also the application's name, which X11 windows carry as their
    // WM_CLASS class and the desktop entry as its StartupWMClass.
    application.SetTitle("Morvane");
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopId));
    quillet::TForm1* Form1 = nullptr;
    application.CreateForm(Form1);
    // The main window alone carries the icon. Set for the whole application, it
    // would go with every window Qt maps, each prompt and message included: all
    // renderings converted and sent to the X server (about 350 KB) before the
    // window appears, several times the cost of the prompt itself.
    Form1->setWindowIcon(WindowIcon());
    return application.Run();
}
