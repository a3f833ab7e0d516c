// A prompt or message whose window another X client destroys ends as the user's
// cancel or OK would end it, and the next dialog opens and answers as usual.
#include "platform/qt/Dialogs.h"
#include "testing/TestApplication.h"
#include "testing/XClient.h"
#include "testing/XDisplay.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillet::platform {
namespace {

// Runs `action` on the modal dialog once it is shown; a dialog still open after
// five seconds is closed with a test failure. Ends with the returned timers.
std::vector<std::unique_ptr<QTimer>> WhenOpen(std::function<void(QWidget&)> action) {
    std::vector<std::unique_ptr<QTimer>> timers;
    timers.push_back(std::make_unique<QTimer>());
    QTimer* poll = timers.back().get();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog != nullptr && dialog->isVisible()) {
            poll->stop();
            action(*dialog);
        }
    });
    poll->start(10);
    timers.push_back(std::make_unique<QTimer>());
    QObject::connect(timers.back().get(), &QTimer::timeout, timers.back().get(), [] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "the dialog was still open after 5 s";
            dialog->close();
        }
    });
    timers.back()->setSingleShot(true);
    timers.back()->start(5000);
    return timers;
}

TEST(DestroyedDialogs, APromptEndsCancelledAndAMessageAcknowledgedAndTheNextDialogWorks) {
    QUILLET_SKIP_WITHOUT_X_DISPLAY();
    testing::TestApplication();
    quillet::testing::TXClient other;
    ASSERT_TRUE(other.Connected());
    const auto destroy = [&other](QWidget& dialog) {
        xcb_destroy_window(other.Connection(), static_cast<xcb_window_t>(dialog.winId()));
        other.Sync();
    };
    struct TCase {
        const char* Dialog;
        std::function<bool()> EndsAsAfterItsAnswer;
    };
    const std::vector<TCase> cases{
        {"prompt", [] { return InputBox("c", "p", "default") == "default"; }},
        {"message", [] { return MessageBox("对不起，键不能为空", "提示", MB_OK) == IDOK; }},
    };
    for (const TCase& test : cases) {
        auto timers = WhenOpen(destroy);
        EXPECT_TRUE(test.EndsAsAfterItsAnswer()) << test.Dialog;
        timers.clear();

        timers = WhenOpen([](QWidget& dialog) {
            auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("InputBoxEdit"));
            ASSERT_NE(edit, nullptr);
            QTest::keyClicks(edit, QStringLiteral("typed"));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        EXPECT_EQ(InputBox("c", "p", "default"), "typed") << "after a destroyed " << test.Dialog;
    }
}

} // namespace
} // namespace quillet::platform
