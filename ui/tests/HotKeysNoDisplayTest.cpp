// Form1 where the system offers no X display for the hot keys (a Wayland
// session without X): the test process empties DISPLAY and uses the offscreen
// Qt platform before anything connects, and makes the real X11 backend, which
// then refuses every key.
// The tool must start and work without the keys and without a message.
#include "hotkeys/HotKeySpy.h"
#include "testing/ScriptedDialogs.h"
#include "testing/X11TestApplication.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillet::testing {
namespace {

TEST(Form1WithoutADisplayForHotKeys, StartsWithoutTheKeysAndWithoutAMessageAndStillWorks) {
    // Before the application object and the backend exist (one test per process).
    ASSERT_EQ(setenv("DISPLAY", "", 1), 0);
    ASSERT_EQ(setenv("QT_QPA_PLATFORM", "offscreen", 1), 0);
    platform::testing::X11TestApplication();
    platform::TScriptedDialogs dialogs; // records every prompt and message
    TForm1 form;
    form.show();

    const hotkeys::THotKeySpy& spy = *form.HotKeySpy1();
    ASSERT_EQ(spy.HotKeys().Count(), 3);
    for (int index = 0; index < 3; ++index) {
        EXPECT_TRUE(spy.HotKeys()[index].Enabled()) << index;
        EXPECT_FALSE(spy.HotKeys()[index].Registered()) << index;
    }
    QCoreApplication::processEvents(); // whatever the start queued, and no more
    EXPECT_TRUE(dialogs.Shown().empty()) << "no message at start";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Add by a double-click on the row list, then Generate.
    dialogs.Confirm("k").Confirm("v");
    QTest::mouseDClick(form.ListView1()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(dialogs.PendingAnswers(), 0U);
    auto* generate = form.findChild<QPushButton*>(QStringLiteral("Button1"));
    ASSERT_NE(generate, nullptr);
    QTest::mouseClick(generate, Qt::LeftButton);
    EXPECT_EQ(form.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->toPlainText(),
              QStringLiteral("zov={\"k\":\"v\"}\n"));
}

} // namespace
} // namespace quillet::testing
