#include "testing/ScriptedDialogs.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::platform {
namespace {

using Shown = TScriptedDialogs;

TEST(ScriptedDialogs, AnswersPromptsInOrderAndRecordsThem) {
    TScriptedDialogs dialogs;
    dialogs.Confirm("first").Cancel().Confirm("");

    EXPECT_EQ(InputBox("A", "A", "d1"), "first");
    EXPECT_EQ(InputBox("B", "B", "d2"), "d2"); // cancelled: the default comes back
    EXPECT_EQ(InputBox("C", "C", "d3"), "");   // confirmed empty
    EXPECT_EQ(MessageBox("text", "caption", MB_OK), IDOK);

    // A cancelled prompt is recorded with the text it returned, so B shows d2 both as default and
    // as result.
    const std::vector<TShownDialog> expected{
        Shown::Prompt("A", "d1", "first"), Shown::Prompt("B", "d2", "d2"),
        Shown::Prompt("C", "d3", ""), Shown::Message("text", "caption")};
    EXPECT_EQ(dialogs.Shown(), expected);
    EXPECT_EQ(dialogs.PendingAnswers(), 0U);
}

TEST(ScriptedDialogs, PromptWithoutAnswerThrowsAndNamesIt) {
    TScriptedDialogs dialogs;
    // Caught by hand rather than with EXPECT_THROW, because the text must name the prompt that had
    // no answer.
    try {
        (void)InputBox("请输入List的内容", "请输入List的内容", "");
        FAIL() << "expected an exception";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("请输入List的内容"), std::string::npos) << e.what();
    }
}

TEST(ScriptedDialogs, WhileOpenRunsInsideThePromptAndNestedDialogsFollowInTheRecord) {
    TScriptedDialogs dialogs;
    std::string inner;
    // The outer prompt takes its answer before its callback runs, so the nested one gets "nested".
    dialogs.Confirm("outer", [&] { inner = InputBox("inner", "inner", ""); }).Confirm("nested");

    EXPECT_EQ(InputBox("outer", "outer", ""), "outer");
    EXPECT_EQ(inner, "nested");
    ASSERT_EQ(dialogs.Shown().size(), 2U);
    // Recorded when opened, not when answered: outer comes first although inner finishes earlier.
    EXPECT_EQ(dialogs.Shown()[0].Caption, "outer");
    EXPECT_EQ(dialogs.Shown()[1].Caption, "inner");
}

TEST(ScriptedDialogs, InstallsItselfAndRestoresThePreviousSeam) {
    IDialogs& real = Dialogs();
    {
        TScriptedDialogs outer;
        {
            TScriptedDialogs inner;
            // Instances nest like a stack, each destructor putting back the one active before it.
            EXPECT_EQ(&Dialogs(), &inner);
        }
        EXPECT_EQ(&Dialogs(), &outer);
    }
    EXPECT_EQ(&Dialogs(), &real);
}

TEST(ScriptedDialogs, MessageBoxRefusesFlagsOtherThanOk) {
    TScriptedDialogs dialogs;
    EXPECT_THROW((void)MessageBox("t", "c", 0x0010U), Exception);
}

} // namespace
} // namespace quillet::platform
