/*
 * Checks how guarded signal handlers treat exceptions and arguments, that running without a main
 * form throws, and when a missing display is reported. The handler tests get the per-process
 * application before they create widgets or actions, then fire real Qt signals and look at what
 * the handlers or the scripted dialogs recorded. The display test is table-driven: each row starts
 * from a cleared environment, sets at most one variable and compares whether a message comes back.
 */
#include "platform/qt/Application.h"
#include "platform/Exceptions.h"
#include "platform/qt/GuardedConnect.h"
#include "testing/ScriptedDialogs.h"
#include "testing/TestApplication.h"

#include <QAction>
#include <QByteArray>
#include <QPushButton>
#include <QWidget>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillet::platform {
namespace {

TEST(Application, ExceptionFromAConnectedHandlerIsShownAndTheProgramGoesOn) {
    testing::TestApplication();
    TScriptedDialogs dialogs;
    QPushButton button;
    int calls = 0;
    ConnectGuarded(&button, &QPushButton::clicked, &button, [&] {
        ++calls;
        if (calls == 1) {
            throw std::runtime_error("the handler failed");
        }
    });

    button.click(); // must not escape into Qt (nor terminate the test)
    // The second click takes the path that doesn't throw, so two calls but only one dialog are
    // expected below.
    button.click(); // the connection still works afterwards

    EXPECT_EQ(calls, 2);
    ASSERT_EQ(dialogs.Shown().size(), 1U);
    EXPECT_EQ(dialogs.Shown()[0], TScriptedDialogs::Message("the handler failed", "Morvane"));
}

TEST(Application, GuardedHandlerReceivesTheSignalArgumentsWhenItTakesThem) {
    testing::TestApplication();
    QAction action;
    action.setCheckable(true);
    // Empty until the handler runs, so a received false can be told from a handler that was never
    // called.
    std::optional<bool> received;
    int withoutArguments = 0;
    ConnectGuarded(&action, &QAction::toggled, &action, [&](bool checked) { received = checked; });
    ConnectGuarded(&action, &QAction::toggled, &action, [&] { ++withoutArguments; });

    action.setChecked(true);
    EXPECT_EQ(received, true);
    action.setChecked(false);
    EXPECT_EQ(received, false);
    // One call for each change of state: unchecked to checked, then back.
    EXPECT_EQ(withoutArguments, 2);
}

TEST(Application, RunWithoutAMainFormIsRefused) {
    // A second application object cannot exist; the per-process one has no form.
    EXPECT_THROW((void)testing::TestApplication().Run(), Exception);
}

// Sets or removes environment variables for one test, and puts them back.
class ScopedEnvironment {
public:
    ScopedEnvironment() {
        for (const char* name : Names) {
            const char* value = std::getenv(name);
            // The value is copied into a string before the variable is removed, since the pointer
            // from getenv may not outlive that. nullopt records a variable that was not set, as
            // distinct from one set to an empty string.
            saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value)
                                                       : std::nullopt);
            qunsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                qputenv(name.c_str(), QByteArray(value->c_str()));
            } else {
                // The test may have set a variable that did not exist before; removing it keeps it
                // from leaking into later tests.
                qunsetenv(name.c_str());
            }
        }
    }
    // A copy would restore the same variables a second time, possibly over later changes.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    static constexpr const char* Names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(MissingDisplayMessage, OnlyWhenNoDisplayAndNoPlatformIsNamed) {
    struct Case {
        const char* Variable; // nullptr: none set
        const char* Value;
        bool Missing;
    };
    const Case cases[] = {
        {nullptr, nullptr, true},
        {"DISPLAY", ":7", false},
        {"WAYLAND_DISPLAY", "wayland-0", false},
        {"QT_QPA_PLATFORM", "offscreen", false},
        {"DISPLAY", "", true}, // set but empty names nothing
    };
    for (const Case& c : cases) {
        // Constructed anew in each pass, so the previous row's variable is gone before this row
        // sets its own.
        ScopedEnvironment environment;
        if (c.Variable != nullptr) {
            qputenv(c.Variable, QByteArray(c.Value));
        }
        const auto message = MissingDisplayMessage("quillet");
#ifdef _WIN32
        // Windows always has its display, whatever the environment says.
        EXPECT_FALSE(message.has_value()) << (c.Variable ? c.Variable : "(none)");
#else
        EXPECT_EQ(message.has_value(), c.Missing) << (c.Variable ? c.Variable : "(none)");
#endif
        if (message) {
            EXPECT_EQ(message->find('\n'), std::string::npos) << "one line: " << *message;
            EXPECT_NE(message->find("xvfb-run quillet"), std::string::npos) << *message;
        }
    }
}

} // namespace
} // namespace quillet::platform
