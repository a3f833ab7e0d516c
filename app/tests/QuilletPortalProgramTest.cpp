// The program on a Wayland desktop whose portal gives it its hot keys: the
// program's main block (app/Program.h) in a test program, under the
// compositor and on the private bus that scripts/portal-track.sh starts, with
// a portal whose control object is named by QUILLET_PORTAL_CONTROL (the
// stand-in portal itself, or the stand-in desktop backend behind Debian's real
// portal frontend).
//
// A user script runs on timers inside the program's event loop (the prompts
// are modal and run loops of their own): it waits for the bind, activates
// Insert through the portal, answers both prompts by sending key events to
// them, presses Generate and closes the window. Wayland gives no client a way
// to inject keys into another, so the keys go to the widgets from inside.
#include "app/Program.h"
#include "literal/Literal.h"
#include "platform/qt/KeyboardFocus.h"
#include "testing/Printers.h"
#include "testing/XClient.h"
#include "testing/portal/StandinPortal.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr std::uint32_t KeysymF2 = 0xFFBF;
constexpr std::uint32_t KeysymInsert = 0xFF63;
constexpr std::uint32_t KeysymDelete = 0xFFFF;

// The open prompt whose text is `prompt`, or null.
QWidget* OpenPrompt(std::string_view prompt) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() != QStringLiteral("InputBox") || !widget->isVisible()) {
            continue;
        }
        const auto* label = widget->findChild<QLabel*>(QStringLiteral("InputBoxPrompt"));
        if (label != nullptr &&
            label->text() ==
                QString::fromUtf8(prompt.data(), static_cast<qsizetype>(prompt.size()))) {
            return widget;
        }
    }
    return nullptr;
}

// Types `text` into the prompt and confirms it with Enter.
void Answer(QWidget& prompt, const char* text) {
    auto* edit = prompt.findChild<QLineEdit*>(QStringLiteral("InputBoxEdit"));
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, QString::fromUtf8(text));
    QTest::keyClick(edit, Qt::Key_Return);
}

// The open session that bound the three keys ("": none yet).
std::string BoundSession(TPortalControl& portal) {
    std::string session;
    for (const TStandinSession& s : portal.Sessions()) {
        if (s.Open && s.Bound.size() == 3) {
            session = s.Handle;
        }
    }
    return session;
}

// Steps run one after the other on a timer; a step returns true when done.
class TUserScript {
public:
    using TStep = std::function<bool()>;
    TUserScript& Then(std::string what, TStep step) {
        steps_.push_back({std::move(what), std::move(step)});
        return *this;
    }
    // Starts on the running loop; a step that does not finish in `limit` fails
    // the test and closes every window.
    void Start(std::chrono::milliseconds limit) {
        deadline_ = std::chrono::steady_clock::now() + limit;
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }
    [[nodiscard]] bool Finished() const noexcept { return next_ == steps_.size(); }
    [[nodiscard]] std::string Waiting() const {
        return Finished() ? std::string() : steps_[next_].first;
    }

private:
    void Tick() {
        while (next_ < steps_.size() && steps_[next_].second()) {
            ++next_;
        }
        if (next_ == steps_.size()) {
            timer_.stop();
        } else if (std::chrono::steady_clock::now() > deadline_) {
            timer_.stop();
            ADD_FAILURE() << "the user gave up waiting for " << steps_[next_].first;
            QApplication::closeAllWindows();
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                widget->close();
            }
        }
    }

    std::vector<std::pair<std::string, TStep>> steps_;
    std::size_t next_ = 0;
    QTimer timer_;
    std::chrono::steady_clock::time_point deadline_;
};

// The program started twice while the first runs: the second ends at once
// with one line, and never asks the portal, so the desktop has one session
// with the keys, the first's; once the first ends, a new start binds again.
TEST(QuilletOnThePortal, ASecondStartEndsAndLeavesTheKeysToTheFirst) {
    QUILLET_SKIP_WITHOUT_PRIVATE_BUS();
    const char* controlName = std::getenv("QUILLET_PORTAL_CONTROL");
    if (controlName == nullptr || *controlName == '\0') {
        GTEST_SKIP() << "needs a portal started by scripts/portal-track.sh";
    }
    TPortalControl portal(controlName);
    const auto sessionsOpenWithKeys = [&portal] {
        std::size_t count = 0;
        for (const TStandinSession& s : portal.Sessions()) {
            count += s.Open && s.Bound.size() == 3 ? 1U : 0U;
        }
        return count;
    };
    ASSERT_EQ(sessionsOpenWithKeys(), 0U);
    const std::size_t sessionsBefore = portal.Sessions().size();

    QProcess first;
    first.start(QStringLiteral(QUILLET_BINARY), QStringList{});
    ASSERT_TRUE(first.waitForStarted());
    const std::string session = portal.WaitForBoundSession(3, 20s);
    ASSERT_FALSE(session.empty()) << first.readAllStandardError().toStdString();

    QProcess second;
    second.start(QStringLiteral(QUILLET_BINARY), QStringList{});
    const bool ended = second.waitForFinished(10000);
    const std::string said = second.readAllStandardError().toStdString();
    EXPECT_TRUE(ended) << "the second start runs on";
    EXPECT_EQ(second.exitCode(), 0) << said;
    EXPECT_NE(said.find("already running"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    if (!ended) {
        second.kill();
        second.waitForFinished();
    }
    // The second has ended: every session the desktop has is the first's.
    EXPECT_EQ(portal.Sessions().size(), sessionsBefore + 1);
    EXPECT_EQ(sessionsOpenWithKeys(), 1U);

    // The first's keys still reach it (its session is the one activated).
    EXPECT_NE(portal.Activate("insert", session), 0U);
    first.kill();
    first.waitForFinished();
    // A start after the first has gone runs and binds the keys again.
    QProcess third;
    third.start(QStringLiteral(QUILLET_BINARY), QStringList{});
    ASSERT_TRUE(third.waitForStarted());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string newSession;
    // The first's session may still be listed (the stand-in frontend keeps it
    // open) or already closed (a real frontend closes it when its client goes).
    while (std::chrono::steady_clock::now() < deadline &&
           ((newSession = portal.WaitForBoundSession(3, 100ms)).empty() || newSession == session)) {
    }
    EXPECT_FALSE(newSession.empty() || newSession == session)
        << third.readAllStandardError().toStdString();
    third.kill();
    third.waitForFinished();
    // The killed programs never closed their sessions: the desktop does, as
    // it does when a client leaves the bus, so the next test starts clean.
    for (const TStandinSession& s : portal.Sessions()) {
        if (s.Open) {
            portal.CloseSession(s.Handle);
        }
    }
}

TEST(QuilletOnThePortal, InsertFromThePortalOpensAddAndTheAnswersBecomeTheLine) {
    QUILLET_SKIP_WITHOUT_PRIVATE_BUS();
    const char* controlName = std::getenv("QUILLET_PORTAL_CONTROL");
    if (controlName == nullptr || *controlName == '\0') {
        GTEST_SKIP() << "needs a portal started by scripts/portal-track.sh";
    }
    TPortalControl portal(controlName);
    const std::size_t sessionsBefore = portal.Sessions().size();
    const TKindVocabulary& dictionary = Vocabulary(TLiteralKind::lkDictionary);

    static int argc = 1;
    static char name[] = "quillet";
    static char* argv[] = {name, nullptr};
    std::vector<TAskedShortcut> asked;
    std::string session;
    std::string memo;
    std::vector<bool> xGrabs;
    std::vector<TStandinSession> after;
    std::string parent;
    std::string mainWindow; // as the portal names it: "x11:<id in hex>" on X11
    {
        TProgram program(argc, argv);
        TForm1* Form1 = &program.Form1();

        TUserScript user;
        QWidget* prompt = nullptr;
        user.Then("the portal to bind the three keys",
                  [&] { return !(session = BoundSession(portal)).empty(); })
            .Then(
                "another X client to try the keys",
                [&] {
                    asked = portal.Shortcuts(session);
                    parent = portal.ParentWindow(session);
                    // The portal names no native Wayland window this Qt can give.
                    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
                        mainWindow = "x11:" + QString::number(Form1->winId(), 16).toStdString();
                    }
                    // With the portal in use, no X key is grabbed: another
                    // X client can take each of them.
                    TXClient other;
                    if (other.Connected()) {
                        for (const std::uint32_t keysym : {KeysymF2, KeysymInsert, KeysymDelete}) {
                            const xcb_keycode_t keycode = other.KeycodeOf(keysym);
                            const bool grabbed = other.Grab(0, keycode);
                            xGrabs.push_back(grabbed);
                            if (grabbed) {
                                other.Ungrab(0, keycode);
                            }
                        }
                    }
                    return true;
                })
            .Then("the portal to activate Insert",
                  [&] { return portal.Activate("insert", session) != 0; })
            .Then("the key prompt",
                  [&] { return (prompt = OpenPrompt(dictionary.AddPrompt)) != nullptr; })
            .Then("answering the key prompt",
                  [&] {
                      Answer(*prompt, "a");
                      return true;
                  })
            .Then("the value prompt",
                  [&] { return (prompt = OpenPrompt(dictionary.AddValuePrompt)) != nullptr; })
            .Then("answering the value prompt",
                  [&] {
                      Answer(*prompt, "1");
                      return true;
                  })
            .Then("the new row", [&] { return Form1->Rows().size() == 1; })
            .Then("Generate", [&] {
                QTest::mouseClick(Form1->findChild<QPushButton*>(QStringLiteral("Button1")),
                                  Qt::LeftButton);
                memo = Form1->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))
                           ->toPlainText()
                           .toStdString();
                Form1->close();
                return true;
            });
        user.Start(30s);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(program.Run(), 0);
        // Nothing went wrong on the way: no refusal, no unknown Registry on
        // portals that lack it, no fallback to X11.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("quillet:"))) << err;
        EXPECT_TRUE(user.Finished()) << "stopped at: " << user.Waiting();
    }
    // The application is gone, and its session with it (through the real
    // frontend the close reaches the desktop's backend a moment later).
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
        after = portal.Sessions();
    } while ((after.empty() || after.back().Open) && std::chrono::steady_clock::now() < deadline);

    std::vector<std::string> shortcuts;
    for (const TAskedShortcut& s : asked) {
        shortcuts.push_back(s.Id + "|" + s.Description + "|" + s.Trigger);
    }
    EXPECT_THAT(shortcuts, ElementsAre("delete|删除|Delete", "f2|修改|F2", "insert|增加|Insert"));
    EXPECT_EQ(memo, "zov={\"a\":\"1\"}\n");
    EXPECT_EQ(parent, mainWindow) << "the desktop's dialog belongs to the main window";
    if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
        EXPECT_THAT(xGrabs, ElementsAre(true, true, true)) << "an X key is grabbed";
    }
    ASSERT_EQ(after.size(), sessionsBefore + 1) << "one session for the three keys";
    EXPECT_FALSE(after.back().Open) << "the session outlived the program";
    EXPECT_TRUE(after.back().ClosedByClient);
    if (const char* appId = std::getenv("QUILLET_EXPECT_APP_ID")) {
        EXPECT_EQ(after.back().AppId, appId);
    }
}

// How many prompts whose text is `prompt` are open.
int OpenPrompts(std::string_view prompt) {
    int count = 0;
    const QString text = QString::fromUtf8(prompt.data(), static_cast<qsizetype>(prompt.size()));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const auto* label = widget->findChild<QLabel*>(QStringLiteral("InputBoxPrompt"));
        if (widget->objectName() == QStringLiteral("InputBox") && widget->isVisible() &&
            label != nullptr && label->text() == text) {
            ++count;
        }
    }
    return count;
}

// The prompt the user types into now (the innermost modal one) when its text
// is `prompt`, or null.
QWidget* TopPrompt(std::string_view prompt) {
    QWidget* top = QApplication::activeModalWidget();
    if (top == nullptr || top->objectName() != QStringLiteral("InputBox")) {
        return nullptr;
    }
    const auto* label = top->findChild<QLabel*>(QStringLiteral("InputBoxPrompt"));
    return label != nullptr &&
                   label->text() ==
                       QString::fromUtf8(prompt.data(), static_cast<qsizetype>(prompt.size()))
               ? top
               : nullptr;
}

// Insert pressed again, as a separate press, while the first Insert's Add
// prompt is open and another program has the focus: a second Add prompt
// opens inside the first, as it does on X11 and Windows; both are answered
// and both rows are added.
TEST(QuilletOnThePortal, ASecondInsertWhileTheAddPromptIsOpenOpensASecondPrompt) {
    QUILLET_SKIP_WITHOUT_PRIVATE_BUS();
    const char* controlName = std::getenv("QUILLET_PORTAL_CONTROL");
    if (controlName == nullptr || *controlName == '\0') {
        GTEST_SKIP() << "needs a portal started by scripts/portal-track.sh";
    }
    TPortalControl portal(controlName);
    const TKindVocabulary& dictionary = Vocabulary(TLiteralKind::lkDictionary);

    static int argc = 1;
    static char name[] = "quillet";
    static char* argv[] = {name, nullptr};
    std::string session;
    std::vector<TEntryRow> rows;
    int mostPrompts = 0;
    {
        TProgram program(argc, argv);
        TForm1* Form1 = &program.Form1();
        // Another program, focused while the prompt is open (on X11; a
        // Wayland client cannot take the focus from another).
        std::optional<TXClient> other;

        const bool onX11 = QGuiApplication::platformName() == QLatin1String("xcb");
        TUserScript user;
        QWidget* prompt = nullptr;
        const auto answer = [&](std::string_view text, const char* typed) {
            return [&, text, typed] {
                if ((prompt = TopPrompt(text)) == nullptr) {
                    return false;
                }
                Answer(*prompt, typed);
                return true;
            };
        };
        user.Then("the portal to bind the three keys",
                  [&] { return !(session = BoundSession(portal)).empty(); })
            .Then("the portal to activate Insert",
                  [&] { return portal.Activate("insert", session) != 0; })
            // On X11 the prompt takes the focus when it is first shown, which
            // a loaded machine may delay past the moment another program took
            // it: the user moves on once the prompt has it, as one would.
            .Then("the first key prompt with the focus",
                  [&] {
                      return OpenPrompts(dictionary.AddPrompt) == 1 &&
                             (!onX11 || platform::WindowWithKeyboardFocus() ==
                                            TopPrompt(dictionary.AddPrompt));
                  })
            .Then("another program to take the focus",
                  [&] {
                      if (!onX11) {
                          return true;
                      }
                      if (!other) {
                          other.emplace();
                          if (other->Connected()) {
                              other->FocusOwnWindow();
                          }
                      }
                      return platform::WindowWithKeyboardFocus() == nullptr;
                  })
            .Then("the portal to activate Insert again",
                  [&] { return portal.Activate("insert", session) != 0; })
            .Then("the second key prompt",
                  [&] {
                      mostPrompts = std::max(mostPrompts, OpenPrompts(dictionary.AddPrompt));
                      return mostPrompts == 2;
                  })
            .Then("answering the second key prompt", answer(dictionary.AddPrompt, "b"))
            .Then("answering the second value prompt", answer(dictionary.AddValuePrompt, "2"))
            .Then("the second prompt's row", [&] { return Form1->Rows().size() == 1; })
            .Then("answering the first key prompt", answer(dictionary.AddPrompt, "a"))
            .Then("answering the first value prompt", answer(dictionary.AddValuePrompt, "1"))
            .Then("both rows", [&] {
                if (Form1->Rows().size() != 2) {
                    return false;
                }
                rows = Form1->Rows();
                Form1->close();
                return true;
            });
        user.Start(30s);
        EXPECT_EQ(program.Run(), 0);
        EXPECT_TRUE(user.Finished()) << "stopped at: " << user.Waiting();
    }
    EXPECT_EQ(mostPrompts, 2);
    EXPECT_THAT(rows,
                ::testing::UnorderedElementsAre(TEntryRow{"a", {"1"}}, TEntryRow{"b", {"2"}}));
}

} // namespace
} // namespace quillet::testing
