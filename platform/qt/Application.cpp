#include "platform/qt/Application.h"

#include "platform/Exceptions.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/WindowDestroyWatch.h"

#include <QApplication>
#include <QFont>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <string>
#include <utility>

namespace quillet::platform {

TApplication* Application = nullptr;

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
namespace {

// Only where a display has to be named in the environment (X11, Wayland).
bool EnvironmentNames(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace
#endif

std::optional<std::string> MissingDisplayMessage(std::string_view programName) {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    (void)programName;
    return std::nullopt;
#else
    if (EnvironmentNames("QT_QPA_PLATFORM") || EnvironmentNames("DISPLAY") ||
        EnvironmentNames("WAYLAND_DISPLAY")) {
        return std::nullopt;
    }
    std::string program(programName);
    return program +
           ": no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY "
           "is set); run it in a desktop session, or headless with: xvfb-run " +
           program;
#endif
}

void InstallFontFallbacks() {
    // Tahoma is rarely installed outside Windows. WenQuanYi Micro Hei draws both
    // the Latin and the Chinese captions, and its Latin letters are narrow enough
    // for "Dictionary" to fit its 73-pixel selector; DejaVu Sans is wider and
    // only a last resort.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("WenQuanYi Micro Hei"),
                                                          QStringLiteral("DejaVu Sans")});
}

TApplication::TApplication(int& argc, char** argv)
    : qt_(std::make_unique<QApplication>(argc, argv)) {
    Application = this;
}

TApplication::~TApplication() {
    // The forms go before the Qt application; then the caught-exception handler
    // that refers to this object is taken away.
    DestroyForms();
    if (Application == this) {
        SetExceptionHandler({});
        Application = nullptr;
    }
}

void TApplication::DestroyForms() noexcept {
    while (!forms_.empty()) {
        forms_.pop_back();
    }
    mainForm_ = nullptr;
}

void TApplication::Initialize() {
    InstallFontFallbacks();
    SetExceptionHandler(
        [this](std::exception_ptr error) { MessageBox(ExceptionMessage(error), title_, MB_OK); });
}

void TApplication::SetTitle(std::string_view title) {
    title_ = std::string(title);
    // The name the desktop groups the windows under; not the display name, which
    // Qt would append to every window title.
    QCoreApplication::setApplicationName(QString::fromStdString(title_));
}

void TApplication::AdoptForm(std::unique_ptr<QWidget> form) {
    if (mainForm_ == nullptr) {
        mainForm_ = form.get();
    }
    forms_.push_back(std::move(form));
}

int TApplication::Run() {
    if (mainForm_ == nullptr) {
        throw Exception("The application has no main form to run");
    }
    mainForm_->show();
    // The main form destroyed by another program ends the run as closing it
    // does (prompts still open are left): the forms are destroyed after the
    // loop and give back what they hold, the hot keys included.
    const TWindowDestroyWatch watch(*mainForm_, [] { QCoreApplication::quit(); });
    return QApplication::exec();
}

int TApplication::MessageBox(std::string_view text, std::string_view caption, unsigned flags) {
    return platform::MessageBox(text, caption, flags);
}

} // namespace quillet::platform
