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
// on. QUILLET_EXPECT_LINES: the tool's own lines instead, one '|'-separated
// entry per line, in order, each of fragments joined by '&' that the line must
// all hold. QUILLET_EXPECT_COMPONENT: the component the
// shortcut daemon must list.
// QUILLET_CONSENT=accept|refuse: the desktop asks the user first, in a dialog
// of its own, which the test answers as a user does (OK clicked, or Escape).
// QUILLET_EXPECT_KEYS=none: the desktop grants the tool no key (the user
// refused, now or before): each stays with the program that has the focus.
// QUILLET_CHANGE_COMPONENT: the component under which the desktop's shortcut
// daemon keeps the tool's keys; the run changes and removes keys there, as
// System Settings does.
// QUILLET_RESTART=frontend|backend: the portal's frontend or Plasma's backend
// behind it is killed while the tool holds its keys, and started again:
// QUILLET_RESTART_BY=test as the session starts it (the same command in the
// same environment), =tool when nothing but the tool's own request to the bus
// starts it (a bus that starts services on demand).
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

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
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
// Plasma's consent dialog, and where its OK button is from its bottom-right
// corner (Qt on X without a window manager: the window is the client area).
constexpr std::string_view ConsentTitle = "Global Shortcuts Requested";
constexpr int ConsentOkFromRight = 143;
constexpr int ConsentOkFromBottom = 34;

// Places in the main window, from ui/Unit1.ui (Qt on X without a window
// manager: no frame, the window is the client area).
struct TPoint {
    int X;
    int Y;
};
constexpr TPoint Generate{58, 215};     // Button1 "生 成"
constexpr TPoint Output{415, 88};       // Memo1
constexpr TPoint FirstRow{60, 47};      // the first row of ListView1
constexpr TPoint BelowTheRows{60, 150}; // ListView1's empty part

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

// Says what the run does next, as it goes (the track prints each run's steps).
void Step(std::string_view what) {
    std::printf("   step: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stdout);
}

std::string_view Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The lines the tool itself wrote on stderr ("quillet: ...").
std::vector<std::string> ToolLines(const std::string& err) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end = 0; start < err.size(); start = end + 1) {
        end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end;
        if (err.compare(start, 8, "quillet:") == 0) {
            lines.push_back(err.substr(start, end - start));
        }
    }
    return lines;
}

// The pieces of `text` between the separators `at` (none for "").
std::vector<std::string> Split(std::string_view text, char at) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        const std::size_t end = text.find(at);
        pieces.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return pieces;
}

// What the tool's lines must hold, one entry per line, in order.
std::vector<std::string> ExpectedLines() {
    std::vector<std::string> expected = Split(Setting("QUILLET_EXPECT_LINES"), '|');
    if (Setting("QUILLET_EXPECT_REGISTRY_REFUSED") == "1") {
        expected.insert(expected.begin(), "application id");
    }
    return expected;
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

// The process that owns `name` on the session bus; 0 when none does.
pid_t OwnerOf(const char* name) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return 0;
    }
    std::uint32_t pid = 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixProcessID", &error, &reply,
                           "s", name) >= 0) {
        sd_bus_message_read(reply, "u", &pid);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return static_cast<pid_t>(pid);
}

// A /proc file of NUL-terminated strings (a command line, an environment).
std::vector<std::string> NulSeparated(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
    }
    return Split(text, '\0');
}

// Starts `command` with exactly `environment`, detached from the test (its
// own session; nobody waits for it), its output appended to `log`; false
// when it could not be started.
bool StartDetached(const std::vector<std::string>& command,
                   const std::vector<std::string>& environment, const std::string& log) {
    std::vector<char*> argv;
    for (const std::string& a : command) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        // The grandchild runs it; the child ends at once.
        if (fork() == 0) {
            setsid();
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execve(argv[0], argv.data(), envp.data());
        }
        _exit(0);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status);
}

// Sets the keys of `action` in the shortcut daemon's `component` as the
// desktop's shortcut settings do (kglobalaccel's setForeignShortcut, which
// tells the component's program); Qt key codes, none to remove the key.
// False when the daemon did not take the call.
bool SetShortcutInSettings(const char* component, const char* action,
                           std::initializer_list<std::int32_t> keys) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return false;
    }
    sd_bus_message* call = nullptr;
    bool sent = sd_bus_message_new_method_call(bus, &call, "org.kde.kglobalaccel", "/kglobalaccel",
                                               "org.kde.KGlobalAccel", "setForeignShortcut") >= 0 &&
                sd_bus_message_append(call, "as", 4, component, action, component, action) >= 0 &&
                sd_bus_message_open_container(call, 'a', "i") >= 0;
    for (const std::int32_t key : keys) {
        sent = sent && sd_bus_message_append(call, "i", key) >= 0;
    }
    sent = sent && sd_bus_message_close_container(call) >= 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    sent = sent && sd_bus_call(bus, call, 10'000'000, &error, &reply) >= 0;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return sent;
}

// What a restart run kills: the service, its bus name, and the tool's lines
// when it goes and when it is back.
struct TRestarted {
    std::string_view Setting;
    const char* BusName;
    const char* Gone;
    const char* Back;
};
constexpr std::array<TRestarted, 2> Restartable{{
    {"frontend", "org.freedesktop.portal.Desktop", "the desktop portal went away",
     "the desktop portal is back"},
    {"backend", "org.freedesktop.impl.portal.desktop.kde",
     "the desktop's portal backend org.freedesktop.impl.portal.desktop.kde went away",
     "the desktop's portal backend org.freedesktop.impl.portal.desktop.kde is back"},
}};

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

    // Clicks the left button `clicks` times at `at` in `window`.
    void Click(xcb_window_t window, TPoint at, int clicks = 1) {
        const std::string command = "timeout 10 xdotool windowraise " + std::to_string(window) +
                                    " mousemove --sync --window " + std::to_string(window) + " " +
                                    std::to_string(at.X) + " " + std::to_string(at.Y) +
                                    " click --repeat " + std::to_string(clicks) + " 1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Presses `keysym` while the other client's window has the focus.
    void PressElsewhere(std::uint32_t keysym) {
        Other.FocusOwnWindow();
        Other.Type(Other.KeycodeOf(keysym));
    }

    // Whether the other client's window got a press of `keysym` since the
    // last look (the server has handled every press sent before).
    bool OtherGot(std::uint32_t keysym) {
        const std::vector<xcb_keycode_t> presses = Other.TakeKeyPresses();
        return std::ranges::find(presses, Other.KeycodeOf(keysym)) != presses.end();
    }

    // The environment of a user's Wayland session whose programs are X11
    // clients (Xwayland's place taken by the Xvfb).
    static QProcessEnvironment ToolEnvironment() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return environment;
    }

    // Starts the tool; its main window once it is up.
    xcb_window_t StartTool() {
        Quillet.setProcessEnvironment(ToolEnvironment());
        Quillet.start(QStringLiteral(QUILLET_BINARY), QStringList{});
        EXPECT_TRUE(Quillet.waitForStarted(5000));
        return WaitForWindow(Other, MainTitle, 10s);
    }

    // Starts the tool, none of its keys held before, answers the desktop's
    // consent, and waits until the desktop holds the keys; the main window
    // in `main`.
    void StartWithTheKeys(xcb_window_t& main) {
        ASSERT_TRUE(WaitKeys(false)) << "a tool key is held before the tool runs";
        main = StartTool();
        ASSERT_NE(main, 0U) << "the main window did not appear";
        Step("the main window is up");
        ASSERT_NO_FATAL_FAILURE(AnswerConsent());
        // The desktop grabs the keys for the tool: no other X client can have them.
        ASSERT_TRUE(WaitKeys(true)) << "the desktop does not hold F2, Insert and Delete";
        Step("the desktop holds F2, Insert and Delete");
    }

    // Answers the desktop's consent dialog as QUILLET_CONSENT says: OK
    // clicked, or Escape pressed in it. Nothing is held before the answer.
    // The desktop asks once: a later start on the same stack (a later test of
    // this run) is answered from its settings.
    void AnswerConsent() {
        const std::string_view consent = Setting("QUILLET_CONSENT");
        if (consent.empty() || ConsentAnswered) {
            return;
        }
        ConsentAnswered = true;
        const xcb_window_t dialog = WaitForWindow(Other, ConsentTitle, 15s);
        ASSERT_NE(dialog, 0U) << "the desktop did not ask the user";
        ASSERT_TRUE(WaitKeys(false)) << "a key was held before the user answered";
        if (consent == "accept") {
            xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(
                Other.Connection(), xcb_get_geometry(Other.Connection(), dialog), nullptr);
            ASSERT_NE(geometry, nullptr);
            const TPoint ok{geometry->width - ConsentOkFromRight,
                            geometry->height - ConsentOkFromBottom};
            std::free(geometry);
            Click(dialog, ok);
        } else {
            FocusWindow(Other, dialog);
            Other.Type(Other.KeycodeOf(KeysymEscape));
        }
        EXPECT_TRUE(WaitUntilGone(Other, dialog, 10s)) << "the dialog stayed open";
        Step(consent == "accept" ? "the desktop's consent dialog: OK clicked"
                                 : "the desktop's consent dialog: Escape pressed");
    }

    // The tool's stderr so far, waiting up to `timeout` for its own lines to
    // number `count`.
    std::string StderrWithLines(std::size_t count, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (ToolLines(Err).size() < count && std::chrono::steady_clock::now() < deadline) {
            Quillet.waitForReadyRead(100);
            Err += Quillet.readAllStandardError().toStdString();
        }
        return Err;
    }

    // The tool's lines about its keys ending and returning: those of a start
    // (a portal taken late, the Registry refusing the application id, which
    // it does again when the portal is back) left out.
    static std::vector<std::string> RestartLines(const std::string& err) {
        std::vector<std::string> lines = ToolLines(err);
        std::erase_if(lines, [](const std::string& line) {
            return line.find("did not register the application id") != std::string::npos ||
                   line.find("GlobalShortcuts portal") != std::string::npos;
        });
        return lines;
    }

    // RestartLines, waiting up to `timeout` for them to number `count`.
    std::vector<std::string> RestartLinesWithin(std::size_t count,
                                                std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (RestartLines(Err).size() < count && std::chrono::steady_clock::now() < deadline) {
            StderrWithLines(ToolLines(Err).size() + 1, 100ms);
        }
        return RestartLines(Err);
    }

    // The tool's own lines are the expected ones, each holding the fragments
    // of its entry.
    static void ExpectToolLines(const std::string& err) {
        const std::vector<std::string> expected = ExpectedLines();
        std::vector<std::string> lines = ToolLines(err);
        // A portal the bus started on demand may answer after the start-up
        // bound: then the tool says so, and must have taken it in the end.
        const auto said = [&](std::string_view text) {
            return std::ranges::find_if(lines, [&](const std::string& line) {
                return line.find(text) != std::string::npos;
            });
        };
        if (const auto late = said("no GlobalShortcuts portal has answered"); late != lines.end()) {
            lines.erase(late);
            const auto taken = said("the GlobalShortcuts portal answered;");
            ASSERT_NE(taken, lines.end()) << "the late portal was not taken\n" << err;
            lines.erase(taken);
        }
        ASSERT_EQ(lines.size(), expected.size()) << err;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            for (const std::string& fragment : Split(expected[i], '&')) {
                EXPECT_THAT(lines[i], HasSubstr(fragment)) << err;
            }
        }
    }

    // Types `text` (letters and digits) into the prompt titled `title` and
    // confirms it with Enter.
    void Answer(std::string_view title, std::string_view text) {
        const xcb_window_t prompt = WaitForWindow(Other, title, 10s);
        ASSERT_NE(prompt, 0U) << "no prompt " << title;
        AnswerPrompt(prompt, text);
    }
    void AnswerPrompt(xcb_window_t prompt, std::string_view text) {
        FocusWindow(Other, prompt);
        for (const char c : text) {
            Other.Type(Other.KeycodeOf(static_cast<std::uint32_t>(c)));
        }
        Other.Type(Other.KeycodeOf(KeysymReturn));
        EXPECT_TRUE(WaitUntilGone(Other, prompt, 10s))
            << WindowTitle(Other, prompt) << " stayed open";
    }

    // Gives another program the focus while the tool's new `prompt` is open.
    // Without a window manager the tool gives a prompt the focus itself, a
    // moment after it shows: that comes first (or 2 s pass), so that it
    // cannot take the focus back from the other program afterwards.
    void FocusElsewhereAfter(xcb_window_t prompt) {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < deadline) {
            xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(
                Other.Connection(), xcb_get_input_focus(Other.Connection()), nullptr);
            const bool onPrompt = focus != nullptr && focus->focus == prompt;
            std::free(focus);
            if (onPrompt) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        Other.FocusOwnWindow();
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

    static inline bool ConsentAnswered = false;
    TXClient Other; // another program, and the eyes on the screen
    QProcess Quillet;
    std::string Err; // what the tool wrote on stderr, read so far
};

TEST_F(QuilletOnADesktop, TheDesktopHoldsTheKeysAndTheyAddModifyAndDeleteFromAnotherProgram) {
    if (Setting("QUILLET_EXPECT_KEYS") == "none") {
        GTEST_SKIP() << "the desktop grants no key in this run";
    }
    const TKindVocabulary& words = Vocabulary(TLiteralKind::lkDictionary);
    xcb_window_t main = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithTheKeys(main));
    // A key nobody holds still reaches the program that has the focus.
    PressElsewhere(KeysymF8);
    EXPECT_TRUE(OtherGot(KeysymF8)) << "F8, held by nobody, did not reach the focused window";
    Step("F8, held by nobody, reached the focused window");

    // Started again: the second start ends at once with one line, and the
    // keys stay with the first alone, so each press below opens one prompt.
    QProcess second;
    second.setProcessEnvironment(ToolEnvironment());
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
    Step("a second start ended at once; one tool runs");

    // What the user does, key by key, and the line Generate then gives. The
    // tool judges a press by who has the focus when the desktop's message
    // arrives, a moment after the press: the other program keeps the focus
    // until a prompt shows that the step's presses have arrived, so Delete,
    // which shows nothing, is followed by an Insert.
    struct TStep {
        bool SelectFirstRow;
        std::vector<std::uint32_t> Keysyms;
        std::string_view KeyPrompt;
        const char* Key;
        std::string_view ValuePrompt;
        const char* Value;
        const char* Line;
    };
    const std::vector<TStep> steps{
        {false,
         {KeysymInsert},
         words.AddPrompt,
         "a",
         words.AddValuePrompt,
         "1",
         "zov={\"a\":\"1\"}\n"},
        {false,
         {KeysymInsert},
         words.AddPrompt,
         "b",
         words.AddValuePrompt,
         "2",
         "zov={\"a\":\"1\",\"b\":\"2\"}\n"},
        {true,
         {KeysymF2},
         words.ModifyPrompt,
         "c",
         words.ModifyValuePrompt,
         "3",
         "zov={\"c\":\"3\",\"b\":\"2\"}\n"},
        {true,
         {KeysymDelete, KeysymInsert},
         words.AddPrompt,
         "d",
         words.AddValuePrompt,
         "4",
         "zov={\"b\":\"2\",\"d\":\"4\"}\n"},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Line);
        if (step.SelectFirstRow) {
            Click(main, FirstRow);
        }
        for (const std::uint32_t keysym : step.Keysyms) {
            PressElsewhere(keysym);
        }
        ASSERT_NO_FATAL_FAILURE(Answer(step.KeyPrompt, step.Key));
        ASSERT_NO_FATAL_FAILURE(Answer(step.ValuePrompt, step.Value));
        EXPECT_EQ(GeneratedLine(main, step.Line), step.Line);
        // The line came after the press: a second prompt for it would be up.
        EXPECT_THAT(VisibleWindows(Other, step.KeyPrompt), ::testing::IsEmpty());
        const std::vector<xcb_keycode_t> presses = Other.TakeKeyPresses();
        for (const std::uint32_t keysym : step.Keysyms) {
            EXPECT_EQ(std::ranges::find(presses, Other.KeycodeOf(keysym)), presses.end())
                << "the focused window got the tool's key " << keysym << " too";
        }
        const std::string_view line = step.Line;
        Step("pressed in another program, then Generate: " +
             std::string(line.substr(0, line.size() - 1)));
    }

    const std::vector<std::string> components = ShortcutComponents();
    SendDeleteWindow(Other, main);
    ASSERT_TRUE(Quillet.waitForFinished(10000)) << "the program did not end";
    EXPECT_EQ(Quillet.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Quillet.exitCode(), 0);
    EXPECT_TRUE(WaitKeys(false)) << "a key stays held after the tool closed";
    Step("closed: the keys are free");

    ExpectToolLines(Err + Quillet.readAllStandardError().toStdString());
    if (const char* component = std::getenv("QUILLET_EXPECT_COMPONENT")) {
        EXPECT_THAT(components, ::testing::Contains(std::string("/component/") + component));
    }
}

// The desktop sends Activated when a key goes down and again at each repeat
// of the keyboard, then one Deactivated when it is let go (docs/testing.md).
// Insert held down in another program while the X server repeats it, that
// program keeping the focus, opens one Add prompt, even as the first key the
// desktop sends (it has sent no Deactivated yet): F2 tapped after it opens its
// Modify prompt inside the Add prompt, and after every Activated of the held
// key.
TEST_F(QuilletOnADesktop, AKeyHeldDownOpensOnePromptAndATapAfterItAnother) {
    if (Setting("QUILLET_EXPECT_KEYS") == "none") {
        GTEST_SKIP() << "the desktop grants no key in this run";
    }
    // Tried once per desktop version, in the run the portal part names: once
    // in about forty runs a Plasma stack counted one hold as two presses
    // (docs/testing.md), and the other runs repeat the same desktop path.
    if (Setting("QUILLET_HELD_KEY") != "try") {
        GTEST_SKIP() << "a held key is tried in another run on this desktop";
    }
    const TKindVocabulary& words = Vocabulary(TLiteralKind::lkDictionary);
    xcb_window_t main = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithTheKeys(main));
    // A row for F2, added with a double-click: no key reaches the desktop.
    Click(main, BelowTheRows, 2);
    ASSERT_NO_FATAL_FAILURE(Answer(words.AddPrompt, "a"));
    ASSERT_NO_FATAL_FAILURE(Answer(words.AddValuePrompt, "1"));
    Click(main, FirstRow);

    Other.FocusOwnWindow();
    const xcb_keycode_t insert = Other.KeycodeOf(KeysymInsert);
    Other.KeyDown(insert);
    const xcb_window_t held = WaitForWindow(Other, words.AddPrompt, 10s);
    // The other program takes the focus back (as a window manager that keeps
    // new windows from taking it does), and the key stays down well past the
    // X server's repeat delay (660 ms): the desktop sends an Activated at each
    // repeat, each while another program has the focus.
    FocusElsewhereAfter(held);
    std::this_thread::sleep_for(1500ms);
    Other.KeyUp(insert);
    ASSERT_NE(held, 0U) << "Insert held down opened no prompt";
    PressElsewhere(KeysymF2);
    const xcb_window_t modify = WaitForWindow(Other, words.ModifyPrompt, 10s);
    ASSERT_NE(modify, 0U) << "F2 tapped after the held Insert opened no prompt";
    ASSERT_EQ(VisibleWindows(Other, words.AddPrompt).size(), 1U)
        << "Insert held down opened more than one prompt";
    Step("Insert held down in another program, then F2: one Add prompt, and F2's inside it");
    ASSERT_NO_FATAL_FAILURE(AnswerPrompt(modify, "c"));
    ASSERT_NO_FATAL_FAILURE(Answer(words.ModifyValuePrompt, "3"));
    ASSERT_NO_FATAL_FAILURE(AnswerPrompt(held, "d"));
    ASSERT_NO_FATAL_FAILURE(Answer(words.AddValuePrompt, "4"));
    const std::string line = "zov={\"c\":\"3\",\"d\":\"4\"}\n";
    EXPECT_EQ(GeneratedLine(main, line), line);
    EXPECT_THAT(VisibleWindows(Other, words.AddPrompt), ::testing::IsEmpty());

    SendDeleteWindow(Other, main);
    ASSERT_TRUE(Quillet.waitForFinished(10000)) << "the program did not end";
    EXPECT_EQ(Quillet.exitCode(), 0);
}

TEST_F(QuilletOnADesktop, KeysTheDesktopDidNotGrantStayWithTheFocusedProgramAndTheToolSaysWhy) {
    if (Setting("QUILLET_EXPECT_KEYS") != "none") {
        GTEST_SKIP() << "the desktop grants the keys in this run";
    }
    const TKindVocabulary& words = Vocabulary(TLiteralKind::lkDictionary);
    const xcb_window_t main = StartTool();
    ASSERT_NE(main, 0U) << "the main window did not appear";
    ASSERT_NO_FATAL_FAILURE(AnswerConsent());
    ASSERT_NO_FATAL_FAILURE(ExpectToolLines(StderrWithLines(ExpectedLines().size(), 15s)));
    for (const std::string& line : ToolLines(Err)) {
        Step("the tool said: " + line);
    }
    // Without the user's consent the desktop asks nothing more.
    EXPECT_THAT(VisibleWindows(Other, ConsentTitle), ::testing::IsEmpty());

    // Each key goes to the program that has the focus, none to the tool.
    EXPECT_TRUE(WaitKeys(false)) << "a key is held although the desktop granted none";
    for (const std::uint32_t keysym : ToolKeys) {
        PressElsewhere(keysym);
        EXPECT_TRUE(OtherGot(keysym)) << "key " << keysym << " did not reach the focused window";
    }
    EXPECT_THAT(VisibleWindows(Other, words.AddPrompt), ::testing::IsEmpty());
    Step("F2, Insert and Delete reached the focused window, none the tool");

    SendDeleteWindow(Other, main);
    ASSERT_TRUE(Quillet.waitForFinished(10000)) << "the program did not end";
    EXPECT_EQ(Quillet.exitCode(), 0);
    ExpectToolLines(Err + Quillet.readAllStandardError().toStdString());
}

// The user changes the tool's keys in the desktop's shortcut settings: Insert
// moved to Ctrl+Alt+I, F2 removed. The tool says which key and what it is now;
// the new key opens the Add prompt from another program, and the keys given up
// reach the focused program.
TEST_F(QuilletOnADesktop, KeysChangedInTheDesktopsSettingsAreToldAndTheNewKeyWorks) {
    const char* component = std::getenv("QUILLET_CHANGE_COMPONENT");
    if (component == nullptr || *component == '\0') {
        GTEST_SKIP() << "no key is changed in this run";
    }
    const TKindVocabulary& words = Vocabulary(TLiteralKind::lkDictionary);
    xcb_window_t main = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithTheKeys(main));

    // Qt's key codes, as kglobalaccel stores them.
    constexpr std::int32_t QtControl = 0x04000000;
    constexpr std::int32_t QtAlt = 0x08000000;
    constexpr std::int32_t QtKeyI = 0x49;
    ASSERT_TRUE(SetShortcutInSettings(component, "insert", {QtControl | QtAlt | QtKeyI}));
    ASSERT_TRUE(SetShortcutInSettings(component, "f2", {}));
    Step("in the shortcut settings: Insert moved to Ctrl+Alt+I, F2 removed");
    // After the lines of the start (the Registry's refusal, where expected).
    const std::size_t before = ExpectedLines().size();
    const std::string err = StderrWithLines(before + 2, 15s);
    const std::vector<std::string> lines = ToolLines(err);
    ASSERT_EQ(lines.size(), before + 2) << err;
    EXPECT_THAT(lines[before], HasSubstr("changed the hot key Insert: it is now Ctrl+Alt+I"))
        << err;
    EXPECT_THAT(lines[before + 1], HasSubstr("removed the hot key F2")) << err;
    for (std::size_t i = before; i < lines.size(); ++i) {
        Step("the tool said: " + lines[i]);
    }

    // The keys given up go to the focused program, the new one to the tool.
    for (const std::uint32_t keysym : {KeysymInsert, KeysymF2}) {
        PressElsewhere(keysym);
        EXPECT_TRUE(OtherGot(keysym)) << "key " << keysym << " did not reach the focused window";
    }
    Other.FocusOwnWindow();
    Other.Type(Other.KeycodeOf('i'),
               {Other.KeycodeOf(KeysymControlL), Other.KeycodeOf(KeysymAltL)});
    ASSERT_NO_FATAL_FAILURE(Answer(words.AddPrompt, "a"));
    ASSERT_NO_FATAL_FAILURE(Answer(words.AddValuePrompt, "1"));
    const std::string line = "zov={\"a\":\"1\"}\n";
    EXPECT_EQ(GeneratedLine(main, line), line);
    Step("Insert and F2 reached the focused window; Ctrl+Alt+I in it opened the Add prompt");
    // Only the one prompt: neither Insert nor F2 opened one.
    EXPECT_THAT(VisibleWindows(Other, words.ModifyPrompt), ::testing::IsEmpty());

    SendDeleteWindow(Other, main);
    ASSERT_TRUE(Quillet.waitForFinished(10000)) << "the program did not end";
    EXPECT_EQ(Quillet.exitCode(), 0);
}

// The portal's frontend (an upgrade, a crash) or Plasma's backend behind it
// ends while the tool holds its keys: the tool says in one line that the keys
// no longer reach it, and once the service is started again (by the session,
// or by the tool's own request when nothing else starts it), that they are
// back; Insert pressed in another program then opens the Add prompt.
TEST_F(QuilletOnADesktop, AfterThePortalOrItsBackendRestartedTheKeysWorkAgain) {
    const std::string_view which = Setting("QUILLET_RESTART");
    if (which.empty()) {
        GTEST_SKIP() << "nothing is restarted in this run";
    }
    const auto* restarted = std::ranges::find(Restartable, which, &TRestarted::Setting);
    ASSERT_NE(restarted, Restartable.end()) << "QUILLET_RESTART=" << which;
    const bool byTest = Setting("QUILLET_RESTART_BY") == "test";
    const TKindVocabulary& words = Vocabulary(TLiteralKind::lkDictionary);
    xcb_window_t main = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithTheKeys(main));

    const pid_t pid = OwnerOf(restarted->BusName);
    ASSERT_GT(pid, 0) << "nobody owns " << restarted->BusName;
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::vector<std::string> command = NulSeparated(proc + "/cmdline");
    const std::vector<std::string> environment = NulSeparated(proc + "/environ");
    ASSERT_FALSE(command.empty());
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    Step("killed " + command[0]);
    std::vector<std::string> said = RestartLinesWithin(1, 15s);
    ASSERT_EQ(said.size(), 1U) << Err;
    EXPECT_THAT(said[0], HasSubstr(std::string(restarted->Gone) +
                                   "; the hot keys Delete, F2, Insert no longer reach"));
    Step("the tool said: " + said[0]);

    if (byTest) {
        const char* logs = std::getenv("QUILLET_RESTART_LOG");
        ASSERT_TRUE(StartDetached(command, environment, logs != nullptr ? logs : "/dev/null"));
        Step("started " + command[0] + " again");
    }
    said = RestartLinesWithin(2, 30s);
    ASSERT_EQ(said.size(), 2U) << Err;
    EXPECT_THAT(said[1], HasSubstr(std::string(restarted->Back) +
                                   "; the hot keys Delete, F2, Insert reach the tool"));
    Step("the tool said: " + said[1]);
    EXPECT_NE(OwnerOf(restarted->BusName), 0) << restarted->BusName << " is not back";

    PressElsewhere(KeysymInsert);
    ASSERT_NO_FATAL_FAILURE(Answer(words.AddPrompt, "a"));
    ASSERT_NO_FATAL_FAILURE(Answer(words.AddValuePrompt, "1"));
    const std::string line = "zov={\"a\":\"1\"}\n";
    EXPECT_EQ(GeneratedLine(main, line), line);
    EXPECT_FALSE(OtherGot(KeysymInsert)) << "the focused window got Insert too";
    Step("Insert pressed in another program, then Generate: zov={\"a\":\"1\"}");

    SendDeleteWindow(Other, main);
    ASSERT_TRUE(Quillet.waitForFinished(10000)) << "the program did not end";
    EXPECT_EQ(Quillet.exitCode(), 0);
    Err += Quillet.readAllStandardError().toStdString();
    EXPECT_EQ(RestartLines(Err).size(), 2U) << Err;
}

} // namespace
} // namespace quillet::testing
