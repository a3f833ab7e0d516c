#pragma once
// The application object: owns the Qt application and the forms, runs the event
// loop, and is where exceptions caught at callback boundaries end up (shown in a
// message box captioned with the application's title; the program goes on).
//
// Usage, in this order: construct, Initialize, SetTitle, CreateForm (the first
// form created is the main form), Run. Exactly one TApplication exists at a time;
// `Application` points to it.

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QApplication;

namespace quillet::platform {

// On a desktop that needs a display server (X11, Wayland): the one line to print
// when none is named in the environment, so the program can stop cleanly instead
// of letting Qt abort. nullopt when a display (or a Qt platform plugin,
// QT_QPA_PLATFORM) is named, and always on Windows and macOS.
[[nodiscard]] std::optional<std::string> MissingDisplayMessage(std::string_view programName);

class TApplication {
public:
    // Creates the Qt application; `argc` and `argv` must outlive this object.
    // Needs a display (see MissingDisplayMessage) or QT_QPA_PLATFORM.
    TApplication(int& argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Installs the exception handler that shows caught exceptions in a message
    // box, and the fonts used where a form's font is missing on this machine.
    // The hot keys are the program's: it makes their backend, and the pieces
    // that drive it in this application's event loop (HotKeyEventSource.h,
    // HotKeyHandBack.h).
    void Initialize();

    // The application's title: its name towards the desktop and the caption of
    // the message boxes that report exceptions.
    void SetTitle(std::string_view title);
    [[nodiscard]] const std::string& Title() const noexcept { return title_; }

    // Creates a form of type TForm (a QWidget with a default constructor) owned by
    // the application and points `reference` at it. The first form created is the
    // main form. `reference` is set only once the application owns the form, so
    // it never points at a form that is gone.
    template <typename TForm> void CreateForm(TForm*& reference) {
        auto form = std::make_unique<TForm>();
        TForm* created = form.get();
        AdoptForm(std::move(form));
        reference = created;
    }

    [[nodiscard]] QWidget* MainForm() const noexcept { return mainForm_; }
    // Destroys the forms, the last created first (each gives back what it
    // holds, its hot keys included); the destructor does it too.
    void DestroyForms() noexcept;

    // Shows the main form and runs the event loop until it is closed, or until
    // another program destroys its window (X11), which ends the loop the same
    // way, with every dialog still open. Returns the loop's exit code.
    int Run();

    // A modal message (through the dialog seam, see Dialogs.h). Returns IDOK.
    int MessageBox(std::string_view text, std::string_view caption, unsigned flags);

private:
    void AdoptForm(std::unique_ptr<QWidget> form);

    std::unique_ptr<QApplication> qt_;
    std::string title_;
    // Destroyed before qt_, last created first (see the destructor).
    std::vector<std::unique_ptr<QWidget>> forms_;
    QWidget* mainForm_ = nullptr;
};

// The application object while one exists, else nullptr.
extern TApplication* Application;

// Names the families that stand in for a form's font where this machine lacks
// it: Tahoma (the family our forms ask for) becomes a family that draws Latin and
// Chinese text and fits the forms' captions at the forms' sizes.
void InstallFontFallbacks();

} // namespace quillet::platform
