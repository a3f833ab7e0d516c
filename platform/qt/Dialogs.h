#pragma once
// The modal dialogs of the tool: the input prompt and the message box. Every
// dialog goes through one installable seam (IDialogs), so that tests can answer
// prompts in order and read back what was shown. Without an installed seam the
// real Qt dialogs are used. Texts cross the seam as UTF-8.
//
// All calls are made on the GUI thread.

#include <string>
#include <string_view>

namespace quillet::platform {

// Flags of MessageBox: an OK button only, no icon. No other flag is supported.
inline constexpr unsigned MB_OK = 0x0000;
// What MessageBox returns when its OK button (or Enter, Esc, close) ends it.
inline constexpr int IDOK = 1;

// The longest text the input prompt's edit field accepts, in characters (Unicode
// code points: an emoji counts once, as does a Chinese character). The field is
// one line: a line break that enters it becomes a space (see OneLineEdit.h).
inline constexpr int InputBoxMaxLength = 255;

class IDialogs {
public:
    virtual ~IDialogs() = default;

    // A modal prompt with `caption` as window title, `prompt` above one edit field
    // that opens holding `defaultText`, all of it selected. Returns the field's
    // text when confirmed (OK, Enter) and `defaultText` unchanged when cancelled
    // (Cancel, Esc, closing the dialog).
    virtual std::string InputBox(std::string_view caption, std::string_view prompt,
                                 std::string_view defaultText) = 0;

    // A modal message with an OK button and no icon. `flags` must be MB_OK.
    // Returns IDOK.
    virtual int MessageBox(std::string_view text, std::string_view caption, unsigned flags) = 0;
};

// The real dialogs, built with Qt Widgets. The prompt is centred on the screen
// the user works on (see Placement.h: the active window's, else the one under
// the pointer).
class TQtDialogs final : public IDialogs {
public:
    std::string InputBox(std::string_view caption, std::string_view prompt,
                         std::string_view defaultText) override;
    int MessageBox(std::string_view text, std::string_view caption, unsigned flags) override;
};

// The dialogs in use: the installed seam, or the real dialogs when none is.
IDialogs& Dialogs();

// Installs `dialogs` (not owned; nullptr goes back to the real dialogs) and returns
// the previously installed seam (nullptr when the real dialogs were in use).
IDialogs* SetDialogs(IDialogs* dialogs) noexcept;

// Shortcuts for Dialogs().InputBox and Dialogs().MessageBox.
std::string InputBox(std::string_view caption, std::string_view prompt,
                     std::string_view defaultText);
int MessageBox(std::string_view text, std::string_view caption, unsigned flags);

} // namespace quillet::platform
