// Form1's hot keys against the fake backend: what the form registers while it is
// built, which command each key runs, keys pressed on top of an open prompt, a
// key held by another program, and the keys given back when the form goes.
#include "hotkeys/HotKeySpy.h"
#include "platform/hotkeys/HotKeyKeys.h"
#include "platform/qt/KeyboardFocus.h"
#include "ui/tests/Form1Fixture.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace quillet::testing {
namespace {

using hotkeys::THotKeySpy;
using platform::TFakeHotKeyBackend;
using platform::VkDelete;
using platform::VkF2;
using platform::VkInsert;
using enum TLiteralKind;

class Form1HotKeys : public Form1Fixture {
protected:
    // A press here is one the user makes while no text field of ours has the
    // keyboard: the row list has the focus (on Windows the form shown may be
    // the foreground window, so the focus must not be in Edit1).
    void SetUp() override {
        Form1Fixture::SetUp();
        List()->setFocus();
    }
    TFakeHotKeyBackend& Fake() { return HotKeys.Fake(); }
    THotKeySpy& Spy() const { return *Form->HotKeySpy1(); }
    bool Press(platform::UINT virtualKey) { return Fake().Press(0, virtualKey); }
};

TEST_F(Form1HotKeys, FormRegistersF2InsertDeleteUnderTheirIndexesOnceEach) {
    const platform::HWND window = Spy().MessageWindow();
    ASSERT_EQ(Spy().HotKeys().Count(), 3);
    const std::array<platform::UINT, 3> keys{VkF2, VkInsert, VkDelete};
    for (int index = 0; index < 3; ++index) {
        const auto& item = Spy().HotKeys()[index];
        EXPECT_TRUE(item.Enabled()) << index;
        EXPECT_TRUE(item.Modifiers().Empty()) << index;
        EXPECT_TRUE(item.Registered()) << index;
        const auto held = Fake().Held(window, index);
        ASSERT_TRUE(held.has_value()) << index;
        EXPECT_EQ(held->Modifiers, 0U) << index;
        EXPECT_EQ(held->VirtualKey, keys[static_cast<std::size_t>(index)]) << index;
    }
    // One request per key while the form was read; Loaded asks for nothing the
    // items already hold.
    EXPECT_EQ(Fake().Log(),
              (std::vector<std::string>{"Allocate(w1)", "Register(w1,0,0x0,0x71)=1",
                                        "Register(w1,1,0x0,0x2d)=1", "Register(w1,2,0x0,0x2e)=1"}));
    // The form owns the component.
    EXPECT_EQ(Spy().Owner(), static_cast<platform::TComponent*>(Form.get()));
}

TEST_F(Form1HotKeys, InsertRunsAddF2RunsModifyDeleteRunsDelete) {
    Dialogs.Confirm("a").Confirm("1");
    ASSERT_TRUE(Press(VkInsert));
    EXPECT_EQ(Form->Rows(), (std::vector<TEntryRow>{Row("a", "1")}));

    SelectRow(0);
    Dialogs.Confirm("b").Cancel();
    ASSERT_TRUE(Press(VkF2));
    EXPECT_EQ(Form->Rows(), (std::vector<TEntryRow>{Row("b", "1")}));

    ASSERT_TRUE(Press(VkDelete));
    EXPECT_TRUE(Form->Rows().empty());

    const std::string addKey = Str(Vocabulary(lkDictionary).AddPrompt);
    const std::string modifyKey = Str(Vocabulary(lkDictionary).ModifyPrompt);
    const std::string modifyValue = Str(Vocabulary(lkDictionary).ModifyValuePrompt);
    EXPECT_EQ(Dialogs.Shown(), (std::vector<TShownDialog>{
                                   Prompt(addKey, "", "a"),
                                   Prompt(Vocabulary(lkDictionary).AddValuePrompt, "", "1"),
                                   Prompt(modifyKey, "a", "b"),
                                   Prompt(modifyValue, "1", "1"),
                               }));
}

TEST_F(Form1HotKeys, DeleteWithNoRowsAndUnknownIndexesDoNothing) {
    ASSERT_TRUE(Press(VkDelete));
    ASSERT_TRUE(Press(VkF2));
    for (const std::uint16_t index : {std::uint16_t{3}, std::uint16_t{0xFFFF}}) {
        Form->HotKeySpy1HotKeys(&Spy(), index);
    }
    EXPECT_TRUE(Form->Rows().empty());
    EXPECT_TRUE(Dialogs.Shown().empty());
}

TEST_F(Form1HotKeys, DeletePressedInsideAModifyPromptLeavesNothingForModifyToChange) {
    Enter({Row("a", "1"), Row("b", "2")});
    SelectRow(0);
    // The user presses F2, then Delete while the key prompt is open, then
    // confirms the prompt: the row Modify was editing is gone, so Modify stops.
    Dialogs.Confirm("changed", [this] { ASSERT_TRUE(Press(VkDelete)); }).Confirm("x");
    ASSERT_TRUE(Press(VkF2));
    EXPECT_EQ(Form->Rows(), (std::vector<TEntryRow>{Row("b", "2")}));
    EXPECT_EQ(Dialogs.PendingAnswers(), 1U) << "the value prompt must not be shown";
}

// In the window that holds the keyboard, a text field with the focus gets F2,
// Insert and Delete as its editing keys, whatever backend took them: the
// variable name (a line edit) and the output area (a memo).
TEST_F(Form1HotKeys, KeysPressedInAFocusedTextFieldOfTheActiveWindowEditItAndRunNoCommand) {
    Enter({Row("a", "1")});
    SelectRow(0);
    Form->activateWindow();
    // As the window system sees it, not only Qt: on Windows a window can have
    // Qt's focus while another program's window is the foreground one.
    const bool held =
        QTest::qWaitFor([this] { return platform::WindowWithKeyboardFocus() == Form.get(); });
    ASSERT_TRUE(held) << "the form does not hold the keyboard";
    struct TField {
        QWidget* Widget;
        std::function<void()> SetUp;
        std::function<QString()> Text;
    };
    auto* edit = Find<QLineEdit>("Edit1");
    auto* memo = Find<platform::TMemo>("Memo1");
    const std::vector<TField> fields{
        {edit,
         [edit] {
             edit->setText(QStringLiteral("abc"));
             edit->setCursorPosition(0);
             edit->setFocus();
         },
         [edit] { return edit->text(); }},
        {memo,
         [memo] {
             memo->SetText(QStringLiteral("abc"));
             memo->moveCursor(QTextCursor::Start);
             memo->setFocus();
         },
         [memo] { return memo->Text(); }},
    };
    for (const TField& field : fields) {
        field.SetUp();
        const QString name = field.Widget->objectName();
        ASSERT_TRUE(QTest::qWaitFor([&field] {
            return QApplication::focusWidget() == field.Widget;
        })) << name.toStdString();
        ASSERT_TRUE(Press(VkInsert)) << name.toStdString();
        ASSERT_TRUE(Press(VkF2)) << name.toStdString();
        ASSERT_TRUE(Press(VkDelete)) << name.toStdString();
        EXPECT_EQ(field.Text(), QStringLiteral("bc")) << name.toStdString();
    }
    EXPECT_EQ(Form->Rows(), (std::vector<TEntryRow>{Row("a", "1")}));
    EXPECT_TRUE(Dialogs.Shown().empty());
}

TEST_F(Form1HotKeys, InsertInsideAnAddPromptOpensASecondAddOnTop) {
    Select(lkList);
    Dialogs.Confirm("outer", [this] { ASSERT_TRUE(Press(VkInsert)); }).Confirm("inner");
    Form->N1()->trigger();
    // The inner Add finishes first, so its row comes first.
    EXPECT_EQ(Form->Rows(), (std::vector<TEntryRow>{Row("inner"), Row("outer")}));
}

TEST_F(Form1HotKeys, ClosingTheFormGivesEveryKeyBack) {
    ASSERT_EQ(Fake().HeldCount(), 3U);
    Form.reset();
    EXPECT_EQ(Fake().HeldCount(), 0U);
    EXPECT_EQ(Fake().LiveWindows(), 0U);
}

// A key that another program holds before the tool starts.
class Form1WithInsertHeldElsewhere : public Form1HotKeys {
protected:
    void SetUp() override {
        HotKeys.Fake().HoldElsewhere(0, VkInsert);
        Form1HotKeys::SetUp();
    }
};

TEST_F(Form1WithInsertHeldElsewhere, ToolStartsWithoutThatKeyAndWithoutAMessage) {
    EXPECT_TRUE(Spy().HotKeys()[0].Registered());
    EXPECT_FALSE(Spy().HotKeys()[1].Registered());
    EXPECT_TRUE(Spy().HotKeys()[2].Registered());
    // Refused while the form was read, asked once more by Loaded, and then left.
    EXPECT_EQ(Fake().Log(),
              (std::vector<std::string>{"Allocate(w1)", "Register(w1,0,0x0,0x71)=1",
                                        "Register(w1,1,0x0,0x2d)=0", "Register(w1,2,0x0,0x2e)=1",
                                        "Register(w1,1,0x0,0x2d)=0"}));
    EXPECT_FALSE(Press(VkInsert));
    EXPECT_TRUE(Dialogs.Shown().empty());

    // The menu and the double-click still add rows, and Generate works.
    Dialogs.Confirm("k").Confirm("v");
    Form->ListView1DblClick();
    Find<QPushButton>("Button1")->click();
    EXPECT_EQ(Text("Memo1"), QStringLiteral("zov={\"k\":\"v\"}\n"));
}

} // namespace
} // namespace quillet::testing
