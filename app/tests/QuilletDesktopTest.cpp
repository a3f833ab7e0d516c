// The program on a real desktop's portal stack (KDE Plasma's portal backend and
// global shortcut daemon behind xdg-desktop-portal), as a user of that desktop
// meets it: `quillet` runs as its own process in a Wayland session on X
// (XDG_SESSION_TYPE=wayland, Qt on xcb), so its keys come through the portal,
// and the desktop's daemon grabs them on the X server that test.sh starts.
// Another X client has the focus while the keys are pressed with XTest; the
// line is read back the way a user takes it (Generate, select all in the output
// area, copy, the X clipboard).
//
// scripts/portal-track.sh runs it with a stack started on its private bus and
// names that stack in QUILLET_DESKTOP; skipped elsewhere.
// QUILLET_EXPECT_REGISTRY_REFUSED=1: the frontend's Registry cannot know the
// application id (no desktop entry), which the tool says in one line and goes
// on. QUILLET_EXPECT_COMPONENT: the component the shortcut daemon must list.
#include "literal/Literal.h"
#include "testing/Keysyms.h"
#include "testing/XClient.h"
#include "testing/XWindows.h"
#include "testing/portal/StandinPortal.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace quillet::testing {
namespace {

using namespace std::chrono_literals;
using namespace quillet::testing::keysyms;
using ::testing::HasSubstr;

constexpr std::array<std::uint32_t, 3> ToolKeys{KeysymF2, KeysymInsert, KeysymDelete};
constexpr std::string_view MainTitle = "Morvane";

// Places in the main window, from ui/Unit1.ui (Qt on X without a window
// manager: no frame, the window is the client area).
struct TPoint {
    int X;
    int Y;
};
constexpr TPoint Generate{58, 215}; // Button1 "生 成"
constexpr TPoint Output{415, 88};   // Memo1
constexpr TPoint FirstRow{60, 47};  // the first row of ListView1

std::string OutputOf(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

// The components the desktop's shortcut daemon knows, as object paths.
std::vector<std::string> ShortcutComponents() {
    std::vector<std::string> paths;
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return paths;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel",
                           "allComponents", &error, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "o") > 0) {
        const char* path = nullptr;
        while (sd_bus_message_read(reply, "o", &path) > 0) {
            paths.emplace_back(path);
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return paths;
}

class QuilletOnADesktop : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLET_SKIP_WITHOUT_PRIVATE_BUS();
        const char* desktop = std::getenv("QUILLET_DESKTOP");
        if (desktop == nullptr || *desktop == '\0') {
            GTEST_SKIP() << "needs a desktop portal stack started by scripts/portal-track.sh";
        }
        ASSERT_TRUE(Other.Connected());
    }
    void TearDown() override {
        if (Quillet.state() != QProcess::NotRunning) {
            Quillet.kill();
            Quillet.waitForFinished(5000);
        }
    }

    // Waits until every tool key is (held: no other client can grab it) or is
    // not (free) held by someone; false when that did not come.
    bool WaitKeys(bool held) {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        for (;;) {
            bool all = true;
            for (const std::uint32_t keysym : ToolKeys) {
                all = all && Other.CanGrab(0, Other.KeycodeOf(keysym)) != held;
            }
            if (all) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    void Click(xcb_window_t window, TPoint at) {
        const std::string command = "timeout 10 xdotool windowraise " + std::to_string(window) +
                                    " mousemove --sync --window " + std::to_string(window) + " " +
                                    std::to_string(at.X) + " " + std::to_string(at.Y) + " click 1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Presses `keysym` while the other client's window has the focus.
    void PressElsewhere(std::uint32_t keysym) {
        Other.FocusOwnWindow();
        Other.Type(Other.KeycodeOf(keysym));
    }

    // Types `text` (letters and digits) into the prompt titled `title` and
    // confirms it with Enter.
    void Answer(std::string_view title, std::string_view text) {
        const xcb_window_t prompt = WaitForWindow(Other, title, 10s);
        ASSERT_NE(prompt, 0U) << "no prompt " << title;
        FocusWindow(Other, prompt);
        for (const char c : text) {
            Other.Type(Other.KeycodeOf(static_cast<std::uint32_t>(c)));
        }
        Other.Type(Other.KeycodeOf(KeysymReturn));
        EXPECT_TRUE(WaitUntilGone(Other, prompt, 10s)) << title << " stayed open";
    }

    // Generate, then select all in the output area and copy: what the X
    // clipboard holds (read until it is `expected`, or for a few seconds).
    std::string GeneratedLine(xcb_window_t main, const std::string& expected) {
        Click(main, Generate);
        Click(main, Output);
        EXPECT_EQ(std::system("timeout 10 xdotool key ctrl+a ctrl+c"), 0);
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        do {
            text = OutputOf("timeout 5 xclip -o -selection clipboard 2>/dev/null");
            if (text == expected) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return text;
    }

    TXClient Other; // another program, and the eyes on the screen
    QProcess Quillet;
};

TEST_F(QuilletOnADesktop, TheDesktopHoldsTheKeysAndTheyAddModifyAndDeleteFromAnotherProgram) {
    const TKindVocabulary& words = Vocabulary(TLiteralKind::lkDictionary);
    ASSERT_TRUE(WaitKeys(false)) << "a tool key is held before the tool runs";

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    Quillet.setProcessEnvironment(environment);
    Quillet.start(QStringLiteral(QUILLET_BINARY), QStringList{});
    ASSERT_TRUE(Quillet.waitForStarted(5000));
    const xcb_window_t main = WaitForWindow(Other, MainTitle, 10s);
    ASSERT_NE(main, 0U) << "the main window did not appear";

    // The desktop grabs the keys for the tool: no other X client can have them.
    ASSERT_TRUE(WaitKeys(true)) << "the desktop does not hold F2, Insert and Delete";

    // Started again: the second start ends at once with one line, and the
    // keys stay with the first alone, so each press below opens one prompt.
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(QUILLET_BINARY), QStringList{});
    const bool secondEnded = second.waitForFinished(10000);
    if (!secondEnded) {
        second.kill();
        second.waitForFinished();
    }
    ASSERT_TRUE(secondEnded) << "the second start runs on";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_THAT(second.readAllStandardError().toStdString(), HasSubstr("already running"));
    EXPECT_EQ(VisibleWindows(Other, MainTitle).size(), 1U);

    // What the user does, key by key, and the line Generate then gives.
    struct TStep {
        bool SelectFirstRow;
        std::uint32_t Keysym;
        std::string_view KeyPrompt; // "" : no prompt follows
        const char* Key;
        std::string_view ValuePrompt;
        const char* Value;
        const char* Line;
    };
    const std::vector<TStep> steps{
        {false, KeysymInsert, words.AddPrompt, "a", words.AddValuePrompt, "1",
         "zov={\"a\":\"1\"}\n"},
        {false, KeysymInsert, words.AddPrompt, "b", words.AddValuePrompt, "2",
         "zov={\"a\":\"1\",\"b\":\"2\"}\n"},
        {true, KeysymF2, words.ModifyPrompt, "c", words.ModifyValuePrompt, "3",
         "zov={\"c\":\"3\",\"b\":\"2\"}\n"},
        {true, KeysymDelete, {}, nullptr, {}, nullptr, "zov={\"b\":\"2\"}\n"},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Line);
        if (step.SelectFirstRow) {
            Click(main, FirstRow);
        }
        PressElsewhere(step.Keysym);
        if (!step.KeyPrompt.empty()) {
            ASSERT_NO_FATAL_FAILURE(Answer(step.KeyPrompt, step.Key));
            ASSERT_NO_FATAL_FAILURE(Answer(step.ValuePrompt, step.Value));
        }
        EXPECT_EQ(GeneratedLine(main, step.Line), step.Line);
        // The line came after the press: a second prompt for it would be up.
        if (!step.KeyPrompt.empty()) {
            EXPECT_THAT(VisibleWindows(Other, step.KeyPrompt), ::testing::IsEmpty());
        }
    }

    const std::vector<std::string> components = ShortcutComponents();
    SendDeleteWindow(Other, main);
    ASSERT_TRUE(Quillet.waitForFinished(10000)) << "the program did not end";
    EXPECT_EQ(Quillet.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Quillet.exitCode(), 0);
    EXPECT_TRUE(WaitKeys(false)) << "a key stays held after the tool closed";

    const std::string err = Quillet.readAllStandardError().toStdString();
    std::vector<std::string> lines;
    for (std::size_t start = 0, end = 0; start < err.size(); start = end + 1) {
        end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end;
        if (err.compare(start, 8, "quillet:") == 0) {
            lines.push_back(err.substr(start, end - start));
        }
    }
    if (const char* refused = std::getenv("QUILLET_EXPECT_REGISTRY_REFUSED");
        refused != nullptr && std::string_view(refused) == "1") {
        ASSERT_EQ(lines.size(), 1U) << err;
        EXPECT_THAT(lines[0], HasSubstr("application id"));
    } else {
        EXPECT_TRUE(lines.empty()) << err;
    }
    if (const char* component = std::getenv("QUILLET_EXPECT_COMPONENT")) {
        EXPECT_THAT(components, ::testing::Contains(std::string("/component/") + component));
    }
}

} // namespace
} // namespace quillet::testing
