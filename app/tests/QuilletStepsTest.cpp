// The program's main block with a backend the test makes (a fake), on the X
// server that test.sh starts: what the backend is told when it is made, and
// that it serves the program from its first step to its last.
#include "app/Program.h"
#include "testing/HotKeyBackend_fake.h"
#include "testing/XDisplay.h"

#include <QString>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quillet {
namespace {

TEST(QuilletSteps, TheBackendIsToldTheIdAndTheShownMainWindowAndServesTheProgramForItsLife) {
    QUILLET_SKIP_WITHOUT_X_DISPLAY();
    static int argc = 1;
    static char name[] = "quillet";
    static char* argv[] = {name, nullptr};
    platform::TFakeHotKeyBackend outer; // installed before the program, and after it again
    platform::TFakeHotKeyBackendScope restore;
    ASSERT_EQ(platform::SetHotKeyBackend(&outer), &restore.Fake());

    std::string applicationId;
    std::string parentBeforeShown = "(not asked)";
    std::string parentWhenRunning = "(not asked)";
    std::string mainWindow;
    std::size_t heldWhenRunning = 0;
    {
        platform::TFakeHotKeyBackend* fake = nullptr;
        platform::THotKeyProgram told;
        TProgram program(argc, argv, [&](platform::THotKeyProgram given) {
            told = std::move(given);
            auto made = std::make_unique<platform::TFakeHotKeyBackend>();
            fake = made.get();
            return made;
        });
        ASSERT_NE(fake, nullptr);
        EXPECT_EQ(&platform::CurrentHotKeyBackend(), fake);
        applicationId = told.ApplicationId;
        ASSERT_TRUE(told.ParentWindow);
        parentBeforeShown = told.ParentWindow();
        QTimer::singleShot(0, [&] {
            parentWhenRunning = told.ParentWindow();
            mainWindow = "x11:" + QString::number(program.Form1().winId(), 16).toStdString();
            heldWhenRunning = fake->HeldCount();
            program.Form1().close();
        });
        EXPECT_EQ(program.Run(), 0);
        EXPECT_EQ(&platform::CurrentHotKeyBackend(), fake);
    }
    EXPECT_EQ(&platform::CurrentHotKeyBackend(), &outer) << "the one before is back";
    EXPECT_TRUE(outer.Log().empty()) << "the program's calls all went to its own backend";
    EXPECT_EQ(applicationId, "io.github.quillet.Quillet");
    EXPECT_EQ(parentBeforeShown, "") << "no window to name before the main form is shown";
    EXPECT_EQ(parentWhenRunning, mainWindow);
    EXPECT_EQ(heldWhenRunning, 3U) << "F2, Insert and Delete";
}

} // namespace
} // namespace quillet
