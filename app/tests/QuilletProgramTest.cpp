#include "testing/TestApplication.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

struct TOutput {
    int Status = -1;
    std::string Text;
};

// Runs a shell command, returns its exit status and its output (stdout+stderr).
TOutput RunShell(const std::string& command) {
    TOutput output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
        output.Text += buffer.data();
    }
    const int status = pclose(pipe);
    output.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

TEST(QuilletProgram, WithoutADisplayItSaysSoInOneLineAndExitsWith1) {
    const TOutput run = RunShell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                 std::string(QUILLET_BINARY));
    EXPECT_EQ(run.Status, 1) << run.Text;
    ASSERT_FALSE(run.Text.empty());
    EXPECT_EQ(run.Text.find('\n'), run.Text.size() - 1) << "one line: " << run.Text;
    EXPECT_NE(run.Text.find("xvfb-run"), std::string::npos) << run.Text;
}

// xdotool with a time limit; returns its output without the final line break.
std::string Xdotool(const std::string& arguments) {
    const TOutput run = RunShell("timeout 10 xdotool " + arguments);
    EXPECT_EQ(run.Status, 0) << "xdotool " << arguments << ": " << run.Text;
    std::string text = run.Text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Waits for the visible window titled exactly `title`, gives it the keyboard
// focus (there is no window manager to do it) and returns its id.
std::string FocusWindow(const std::string& title) {
    const std::string window = Xdotool("search --sync --onlyvisible --name '^" + title + "$'");
    Xdotool("windowfocus --sync " + window);
    return window;
}

TEST(QuilletProgram, ADictionaryLineIsEnteredGeneratedAndCopiedWithMouseAndKeyboard) {
    QUILLET_SKIP_WITHOUT_X_DISPLAY();
    quillet::platform::testing::TestApplication(); // our end of the clipboard

    QProcess quillet;
    quillet.start(QStringLiteral(QUILLET_BINARY), QStringList{});
    ASSERT_TRUE(quillet.waitForStarted());
    struct TStop {
        QProcess& Process;
        ~TStop() {
            Process.kill();
            Process.waitForFinished();
        }
    } stop{quillet};

    const std::string main = FocusWindow("Morvane");
    // Double-click the row list (below its header): Add asks for the key.
    Xdotool("mousemove --window " + main + " 60 100 click --repeat 2 --delay 50 1");
    FocusWindow("请输入Dictionary类型的键");
    Xdotool("type a");
    Xdotool("key Return");
    FocusWindow("请输入Dictionary类型的值");
    Xdotool("type 1");
    Xdotool("key Return");

    // Generate ("生 成"), then select the output area's text and copy it.
    FocusWindow("Morvane");
    Xdotool("mousemove --window " + main + " 58 215 click 1");
    Xdotool("mousemove --window " + main + " 400 80 click 1");
    Xdotool("key ctrl+a ctrl+c");

    QString copied;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            copied = QGuiApplication::clipboard()->text();
            return !copied.isEmpty();
        },
        5000))
        << "nothing on the clipboard";
    EXPECT_EQ(copied.toStdString(), "zov={\"a\":\"1\"}\n");
}

// A started program, killed at the end of the test if it still runs.
struct TRunningProgram {
    QProcess Process;
    TRunningProgram() {
        Process.start(QStringLiteral(QUILLET_BINARY), QStringList{});
        EXPECT_TRUE(Process.waitForStarted());
    }
    ~TRunningProgram() {
        Process.kill();
        Process.waitForFinished();
    }
};

std::string VisibleWindows(const std::string& title) {
    return RunShell("timeout 10 xdotool search --onlyvisible --name '^" + title + "$'").Text;
}

TEST(QuilletProgram, ASecondStartBringsTheRunningOneToTheFrontAndEnds) {
    QUILLET_SKIP_WITHOUT_X_DISPLAY();
    quillet::platform::testing::TestApplication();

    TRunningProgram first;
    const std::string main = FocusWindow("Morvane");
    // Another program has the focus when the program is started again.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Another program"));
    other.show();
    FocusWindow("Another program");

    QProcess second;
    second.start(QStringLiteral(QUILLET_BINARY), QStringList{});
    ASSERT_TRUE(second.waitForFinished(10000)) << "the second start runs on";
    const std::string said = second.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    EXPECT_NE(said.find("already running"), std::string::npos) << said;

    // The second start ends once the first has been asked to come forward:
    // its window takes the focus, and it is the only one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Xdotool("getwindowfocus") == main; }, 5000))
        << "focus stays on " << Xdotool("getwindowfocus") << ", main window " << main;
    EXPECT_EQ(VisibleWindows("Morvane"), main + "\n");
    EXPECT_EQ(first.Process.state(), QProcess::Running);

    // Once the first has ended (its window gone), a start runs again.
    first.Process.kill();
    first.Process.waitForFinished();
    EXPECT_TRUE(QTest::qWaitFor([] { return VisibleWindows("Morvane").empty(); }, 5000));
    const TRunningProgram third;
    FocusWindow("Morvane");
    EXPECT_EQ(third.Process.state(), QProcess::Running);
}

} // namespace
