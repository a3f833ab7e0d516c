#include "testing/TestApplication.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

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

} // namespace
