// The main block: initialize the application, title it, create the main form and
// run the event loop until the form is closed. The program takes no options.

#include "platform/qt/Application.h"
#include "ui/Unit1.h"

#include <QGuiApplication>
#include <QIcon>
#include <QString>

#include <cstdio>

namespace {

// The desktop entry, the metadata and the icons installed with the program carry
// this name (dist/linux); the desktop matches the program's windows to them by it
// (the application id on Wayland).
constexpr auto DesktopId = "io.github.quillet.Quillet";

// The window icon: the renderings of the installed icon, built into the program.
QIcon WindowIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/%2.png").arg(size).arg(DesktopId));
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
    QGuiApplication::setWindowIcon(WindowIcon());
    quillet::TForm1* Form1 = nullptr;
    application.CreateForm(Form1);
    return application.Run();
}
