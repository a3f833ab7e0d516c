// The program's hot keys as a person meets them, on the X server that test.sh
// starts ($DISPLAY): `quillet` runs as its own process, another X client has the
// focus, keys come from xdotool and XTest, and the tool is closed the way a
// window manager closes a window (WM_DELETE_WINDOW) or destroyed by another
// client (xdotool windowclose).
#include "literal/Literal.h"
#include "testing/Keysyms.h"
#include "testing/TestApplication.h"
#include "testing/XClient.h"
#include "testing/XWindows.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace quillet::testing {
namespace {

using namespace std::chrono_literals;

using namespace quillet::testing::keysyms;
constexpr std::array<std::uint32_t, 3> ToolKeys{KeysymF2, KeysymInsert, KeysymDelete};

constexpr std::string_view MainTitle = "Morvane";

class QuilletProgramHotKeys : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLET_SKIP_WITHOUT_X_DISPLAY();
        ASSERT_TRUE(Other.Connected());
    }
    void TearDown() override {
        if (Quillet.state() != QProcess::NotRunning) {
            Quillet.kill();
            Quillet.waitForFinished(5000);
        }
    }

    // Starts the program and returns its main window once it is on the screen
    // (its keys are registered before the window is shown).
    xcb_window_t Start() {
        Quillet.start(QStringLiteral(QUILLET_BINARY), QStringList{});
        EXPECT_TRUE(Quillet.waitForStarted(5000));
        const xcb_window_t window = WaitForWindow(Other, MainTitle, 10s);
        EXPECT_NE(window, 0U) << "the main window did not appear";
        return window;
    }

    // Closes the main window as a window manager does and expects the program to
    // end with exit code 0.
    void Close(xcb_window_t window) {
        SendDeleteWindow(Other, window);
        ASSERT_TRUE(Quillet.waitForFinished(10000)) << "the program did not end";
        EXPECT_EQ(Quillet.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(Quillet.exitCode(), 0) << Quillet.readAllStandardError().toStdString();
    }

    // Gives `title`'s window the focus and presses `keysym` in it.
    void PressIn(std::string_view title, std::uint32_t keysym) {
        const xcb_window_t window = WaitForWindow(Other, title, 10s);
        ASSERT_NE(window, 0U) << "no window titled " << title;
        FocusWindow(Other, window);
        Other.Type(Other.KeycodeOf(keysym));
        EXPECT_TRUE(WaitUntilGone(Other, window, 10s)) << title << " stayed open";
    }

    // Whether this client can grab `keysym` without modifiers.
    bool CanGrab(std::uint32_t keysym) { return Other.CanGrab(0, Other.KeycodeOf(keysym)); }

    TXClient Other; // another program, and the eyes on the screen
    QProcess Quillet;
};

TEST_F(QuilletProgramHotKeys, InsertFromAnotherProgramOpensAddAndClosingGivesEveryKeyBack) {
    const xcb_window_t main = Start();
    ASSERT_NE(main, 0U);
    // While the tool runs, its keys are taken.
    for (const std::uint32_t keysym : ToolKeys) {
        EXPECT_FALSE(CanGrab(keysym)) << "keysym " << keysym;
    }

    Other.FocusOwnWindow();
    ASSERT_EQ(std::system("timeout 10 xdotool key Insert"), 0);
    const std::string_view addPrompt = Vocabulary(TLiteralKind::lkDictionary).AddPrompt;
    EXPECT_NE(WaitForWindow(Other, addPrompt, 10s), 0U) << "no Add prompt";

    // Cancelling the prompt leaves the key empty: the tool says so, Enter dismisses it.
    PressIn(addPrompt, KeysymEscape);
    PressIn(NoticeCaption, KeysymReturn);
    Close(main);

    for (const std::uint32_t keysym : ToolKeys) {
        EXPECT_TRUE(CanGrab(keysym)) << "keysym " << keysym;
    }
}

TEST_F(QuilletProgramHotKeys, StartsWithoutAMessageWhenInsertIsHeldAndLeavesItToItsHolder) {
    const xcb_keycode_t insert = Other.KeycodeOf(KeysymInsert);
    ASSERT_TRUE(Other.Grab(0, insert));
    const xcb_window_t main = Start();
    ASSERT_NE(main, 0U);
    // The tool still holds the other keys.
    EXPECT_FALSE(CanGrab(KeysymF2));
    EXPECT_FALSE(CanGrab(KeysymDelete));
    // A message would be a second window with the tool's title (or the notice's).
    EXPECT_EQ(VisibleWindows(Other, MainTitle).size(), 1U);
    EXPECT_TRUE(VisibleWindows(Other, NoticeCaption).empty());

    Other.FocusOwnWindow();
    Other.Type(insert);
    const auto presses = Other.TakeKeyPresses();
    EXPECT_NE(std::ranges::find(presses, insert), presses.end()) << "Insert stays with its holder";
    Close(main);
    Other.Ungrab(0, insert);
}

// Another client destroys the main window (as `xdotool windowclose` does), with
// nothing open and with an Add prompt open: the program ends as a close ends it
// and every key is free again.
TEST_F(QuilletProgramHotKeys, MainWindowDestroyedByAnotherClientEndsTheProgramAndFreesTheKeys) {
    for (const bool promptOpen : {false, true}) {
        SCOPED_TRACE(promptOpen ? "with the Add prompt open" : "with nothing open");
        const xcb_window_t main = Start();
        ASSERT_NE(main, 0U);
        if (promptOpen) {
            Other.FocusOwnWindow();
            Other.Type(Other.KeycodeOf(KeysymInsert));
            ASSERT_NE(WaitForWindow(Other, Vocabulary(TLiteralKind::lkDictionary).AddPrompt, 10s),
                      0U)
                << "no Add prompt";
        }
        const std::string command = "timeout 10 xdotool windowclose " + std::to_string(main);
        ASSERT_EQ(std::system(command.c_str()), 0);
        ASSERT_TRUE(Quillet.waitForFinished(10000)) << "the program runs on without its window";
        EXPECT_EQ(Quillet.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(Quillet.exitCode(), 0) << Quillet.readAllStandardError().toStdString();
        for (const std::uint32_t keysym : ToolKeys) {
            EXPECT_TRUE(CanGrab(keysym)) << "keysym " << keysym;
        }
    }
}

} // namespace
} // namespace quillet::testing
