// Form1's hot keys with the real X11 backend and the real dialogs, on the X
// server that test.sh starts: another X client holds the focus (or Edit1 does),
// keys are injected with XTest, and a user thread types into the prompts (see
// RealUser.h).
#include "hotkeys/HotKeySpy.h"
#include "literal/Literal.h"
#include "platform/qt/SessionRequests.h"
#include "testing/Printers.h"
#include "testing/ScriptedDialogs.h"
#include "testing/X11TestApplication.h"
#include "ui/Unit1.h"
#include "ui/tests/RealUser.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPoint>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quillet::testing {
namespace {

using enum TLiteralKind;

const TKindVocabulary& Dictionary() {
    return Vocabulary(lkDictionary);
}
TEntryRow Row(std::string key, std::string value) {
    return {std::move(key), {std::move(value)}};
}

// The edit field of the prompt that is open now ("" when none is).
QString PromptText() {
    const QWidget* modal = QApplication::activeModalWidget();
    const auto* edit =
        modal ? modal->findChild<QLineEdit*>(QStringLiteral("InputBoxEdit")) : nullptr;
    return edit ? edit->text() : QString();
}

// The text of the message box that is open now ("" when none is).
QString MessageText() {
    const auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box ? box->text() : QString();
}

// The visible top-level widgets other than `except`.
std::vector<QWidget*> OtherVisibleWindows(const QWidget* except) {
    std::vector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != except && widget->isVisible()) {
            windows.push_back(widget);
        }
    }
    return windows;
}

class Form1RealHotKeys : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLET_SKIP_WITHOUT_X_DISPLAY();
        platform::testing::X11TestApplication();
        ASSERT_TRUE(Other.Connected());
        BeforeForm();
        Form = std::make_unique<TForm1>();
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        // Another program has the focus, as when the user works elsewhere.
        Other.FocusOwnWindow();
    }
    void TearDown() override { Form.reset(); }

    // Runs before the form exists (the keys are registered as it is built).
    virtual void BeforeForm() {}

    template <typename T> T* Find(const char* name) const {
        return platform::testing::FindChild<T>(*Form, name);
    }
    QLineEdit* Edit1() const { return Find<QLineEdit>("Edit1"); }

    // Enters rows through the Add command with scripted answers (the setting up
    // of a test, not what it checks).
    void Enter(const std::vector<TEntryRow>& rows) {
        platform::TScriptedDialogs answers;
        for (const TEntryRow& row : rows) {
            answers.Confirm(row.Caption).Confirm(row.SubItems.at(0));
            Form->N1()->trigger();
        }
        ASSERT_EQ(Form->Rows(), rows);
    }

    // The key presses that reached the other program since the last call.
    std::vector<xcb_keycode_t> OtherPresses() { return Other.TakeKeyPresses(); }
    bool OtherGot(std::uint32_t keysym, const std::vector<xcb_keycode_t>& presses) {
        return std::ranges::find(presses, Other.KeycodeOf(keysym)) != presses.end();
    }

    TXClient Other; // the program that has the focus
    std::unique_ptr<TForm1> Form;
};

// Enter confirms an Add prompt after `text` was typed into it.
void Answer(TRealUser& user, std::string_view title, std::string_view text) {
    user.Focus(title);
    user.Type(text);
    user.Press(KeysymReturn);
}

TEST_F(Form1RealHotKeys, InsertAddsTypedRowsFromAnotherProgramAndGenerateWritesThem) {
    RunUser([this](TRealUser& user) {
        const std::vector<std::pair<std::string, std::string>> typed{{"a", "1"}, {"b", "2"}};
        std::size_t count = 0;
        for (const auto& [key, value] : typed) {
            user.Press(KeysymInsert);
            // The prompt opens empty; what the user types goes into it.
            const xcb_window_t prompt = user.Focus(Dictionary().AddPrompt);
            user.WaitUntil([] { return PromptText().isEmpty(); }, "an empty key prompt");
            user.Type(key);
            user.WaitUntil([&] { return PromptText() == QString::fromStdString(key); },
                           "the typed key in the prompt");
            user.Press(KeysymReturn);
            user.WaitGone(prompt, "the key prompt");
            Answer(user, Dictionary().AddValuePrompt, value);
            ++count;
            user.WaitUntil([&] { return Form->Rows().size() == count; }, "the new row");
        }
    });
    EXPECT_EQ(Form->Rows(), (std::vector<TEntryRow>{Row("a", "1"), Row("b", "2")}));
    // The keys were the tool's: none reached the program that had the focus.
    EXPECT_FALSE(OtherGot(KeysymInsert, OtherPresses()));

    QTest::mouseClick(Find<QPushButton>("Button1"), Qt::LeftButton);
    EXPECT_EQ(Find<QPlainTextEdit>("Memo1")->toPlainText(),
              QStringLiteral("zov={\"a\":\"1\",\"b\":\"2\"}\n"));
}

TEST_F(Form1RealHotKeys, F2OpensModifyWithTheSelectedRowsTextsAndChangesThatRow) {
    Enter({Row("a", "1"), Row("b", "2")});
    Form->ListView1()->selectRow(1);
    RunUser([this](TRealUser& user) {
        user.Press(KeysymF2);
        const xcb_window_t keyPrompt = user.Focus(Dictionary().ModifyPrompt);
        user.WaitUntil([] { return PromptText() == QStringLiteral("b"); },
                       "the selected row's key in the prompt");
        // The default text is selected, so typing replaces it.
        user.Type("c");
        user.Press(KeysymReturn);
        user.WaitGone(keyPrompt, "the key prompt");
        user.Focus(Dictionary().ModifyValuePrompt);
        user.WaitUntil([] { return PromptText() == QStringLiteral("2"); },
                       "the selected row's value in the prompt");
        user.Type("9");
        user.Press(KeysymReturn);
        user.WaitUntil([this] { return Form->Rows()[1].Caption == "c"; }, "the changed row");
    });
    EXPECT_EQ(Form->Rows(), (std::vector<TEntryRow>{Row("a", "1"), Row("c", "9")}));
    EXPECT_FALSE(OtherGot(KeysymF2, OtherPresses()));
}

TEST_F(Form1RealHotKeys, DeleteRemovesTheSelectedRowAndWithNoRowsDoesNothing) {
    Enter({Row("a", "1"), Row("b", "2")});
    Form->ListView1()->selectRow(0);
    const QString memo = Find<QPlainTextEdit>("Memo1")->toPlainText();
    RunUser([this](TRealUser& user) {
        user.Press(KeysymDelete);
        user.WaitUntil([this] { return Form->Rows().size() == 1; }, "the first row to go");
        OnGui([this] { Form->ListView1()->selectRow(0); });
        user.Press(KeysymDelete);
        user.WaitUntil([this] { return Form->Rows().empty(); }, "the last row to go");
        // With no rows, Delete does nothing. Insert afterwards shows when that
        // Delete has been handled (the keys arrive in order): the Add prompt is
        // then the only window the tool shows besides its own.
        user.Press(KeysymDelete);
        user.Press(KeysymInsert);
        user.Focus(Dictionary().AddPrompt);
        const auto shown = OnGui([this] { return OtherVisibleWindows(Form.get()).size(); });
        EXPECT_EQ(shown, 1U) << "only the Add prompt is open";
        user.Press(KeysymEscape);
        user.Focus(NoticeCaption);
        user.Press(KeysymReturn);
    });
    EXPECT_TRUE(Form->Rows().empty());
    EXPECT_EQ(Find<QPlainTextEdit>("Memo1")->toPlainText(), memo);
    EXPECT_FALSE(OtherGot(KeysymDelete, OtherPresses()));
}

// While the user types in Edit1 (the tool's window active), F2, Insert and
// Delete are its editing keys: they reach the field and run no command.
TEST_F(Form1RealHotKeys, KeysPressedWhileTypingInEdit1EditTheFieldAndRunNoCommand) {
    Enter({Row("a", "1")});
    Form->ListView1()->selectRow(0);
    RunUser([this](TRealUser& user) {
        // The cursor goes to the start and an "x" is typed, so the field's own
        // keys are seen to arrive before the hot keys are pressed.
        user.Focus(Form.get());
        user.WaitUntil([this] { return QApplication::focusWidget() == Edit1(); }, "Edit1's focus");
        user.Press(KeysymHome);
        user.Type("x");
        user.WaitUntil([this] { return Edit1()->text() == QStringLiteral("xzov"); },
                       "the typed x in Edit1");
        // The hot keys arrive in order: once Delete has removed the "z" after
        // the cursor, Insert and F2 have been handled too.
        user.Press(KeysymInsert);
        user.Press(KeysymF2);
        user.Press(KeysymDelete);
        user.WaitUntil([this] { return Edit1()->text() == QStringLiteral("xov"); },
                       "Delete to erase the z in Edit1");
        // The "v" typed next lands where Insert and F2 left the cursor.
        user.Type("v");
        user.WaitUntil([this] { return Edit1()->text() == QStringLiteral("xvov"); },
                       "the typed v in Edit1");
    });
    EXPECT_EQ(Edit1()->cursorPosition(), 2);
    // No prompt opened, no row went away.
    EXPECT_TRUE(OtherVisibleWindows(Form.get()).empty());
    EXPECT_EQ(Form->Rows(), (std::vector<TEntryRow>{Row("a", "1")}));
}

// The tool's window brought to the front with Edit1 focused, as a second start
// does; the user moves to another program and presses Insert at once, before Qt
// has heard that the focus left (it waits a while for a focus-in first): the
// press is made in the other program, so it opens the Add prompt and Edit1
// keeps its text. The prompt opening is what the test waits for.
TEST_F(Form1RealHotKeys, InsertRightAfterAnotherProgramTookTheFocusFromEdit1OpensTheAddPrompt) {
    RunUser([this](TRealUser& user) {
        OnGui([this] { platform::BringToFront(*Form); });
        user.WaitUntil(
            [this] {
                return QApplication::activeWindow() == Form.get() &&
                       QApplication::focusWidget() == Edit1();
            },
            "the tool's window active with Edit1 focused");
        Other.FocusOwnWindow();
        user.Press(KeysymInsert);
        const xcb_window_t prompt = user.Focus(Dictionary().AddPrompt);
        EXPECT_EQ(OnGui([this] { return Edit1()->text(); }), QStringLiteral("zov"));
        user.Press(KeysymEscape);
        user.WaitGone(prompt, "the Add prompt");
        user.Focus(NoticeCaption);
        user.Press(KeysymReturn);
        user.WaitUntil([] { return QApplication::activeModalWidget() == nullptr; },
                       "no dialog left open");
    });
    EXPECT_FALSE(OtherGot(KeysymInsert, OtherPresses()));
}

// Delete typed into the Modify prompt edits the prompt's text; the row stays
// and is changed as the user answered.
TEST_F(Form1RealHotKeys, DeleteInsideAModifyPromptEditsItsTextAndTheRowTakesTheAnswer) {
    Enter({Row("key", "value"), Row("b", "2")});
    Form->ListView1()->selectRow(0);
    RunUser([this](TRealUser& user) {
        user.Press(KeysymF2);
        const xcb_window_t prompt = user.Focus(Dictionary().ModifyPrompt);
        user.WaitUntil([] { return PromptText() == QStringLiteral("key"); }, "the row's key");
        // Home leaves the cursor at the start, with nothing selected.
        user.Press(KeysymHome);
        user.WaitUntil(
            [] {
                const QLineEdit* edit = QApplication::activeModalWidget()->findChild<QLineEdit*>(
                    QStringLiteral("InputBoxEdit"));
                return edit->cursorPosition() == 0 && !edit->hasSelectedText();
            },
            "the cursor at the start of the key");
        user.Press(KeysymDelete);
        user.WaitUntil([] { return PromptText() == QStringLiteral("ey"); },
                       "Delete to erase the k");
        user.Type("m");
        user.WaitUntil([] { return PromptText() == QStringLiteral("mey"); }, "the typed m");
        user.Press(KeysymReturn);
        user.WaitGone(prompt, "the key prompt");
        // The value prompt follows, with the row's value.
        user.Focus(Dictionary().ModifyValuePrompt);
        user.WaitUntil([] { return PromptText() == QStringLiteral("value"); }, "the row's value");
        user.Type("9");
        user.Press(KeysymReturn);
        user.WaitUntil([this] { return Form->Rows()[0].Caption == "mey"; }, "the changed row");
        user.WaitUntil([] { return QApplication::activeModalWidget() == nullptr; },
                       "no dialog left open");
    });
    EXPECT_EQ(Form->Rows(), (std::vector<TEntryRow>{Row("mey", "9"), Row("b", "2")}));
    QTest::mouseClick(Find<QPushButton>("Button1"), Qt::LeftButton);
    EXPECT_EQ(Find<QPlainTextEdit>("Memo1")->toPlainText(),
              QStringLiteral("zov={\"mey\":\"9\",\"b\":\"2\"}\n"));
}

// A Delete pressed while another program has the focus still runs its
// command, a Modify prompt being open or not: the row goes, and confirming the
// prompt says the row is gone and changes nothing.
TEST_F(Form1RealHotKeys, DeleteFromAnotherProgramDuringAModifyPromptRemovesTheRowAndSaysSo) {
    Enter({Row("a", "1"), Row("b", "2")});
    Form->ListView1()->selectRow(0);
    RunUser([this](TRealUser& user) {
        user.Press(KeysymF2);
        const xcb_window_t prompt = user.Focus(Dictionary().ModifyPrompt);
        user.WaitUntil([] { return PromptText() == QStringLiteral("a"); }, "the row's key");
        Other.FocusOwnWindow();
        user.Press(KeysymDelete);
        user.WaitUntil([this] { return Form->Rows().size() == 1; }, "the row to go");
        user.Focus(Dictionary().ModifyPrompt);
        EXPECT_EQ(OnGui(PromptText), QStringLiteral("a"));
        user.Press(KeysymReturn);
        user.WaitGone(prompt, "the Modify prompt");
        const xcb_window_t message = user.Focus(NoticeCaption);
        EXPECT_EQ(OnGui(MessageText),
                  QString::fromUtf8(RowGoneMessage.data(),
                                    static_cast<qsizetype>(RowGoneMessage.size())));
        user.Press(KeysymReturn);
        user.WaitGone(message, "the message");
        user.WaitUntil([] { return QApplication::activeModalWidget() == nullptr; },
                       "no dialog left open");
    });
    EXPECT_EQ(Form->Rows(), (std::vector<TEntryRow>{Row("b", "2")}));
    EXPECT_TRUE(OtherVisibleWindows(Form.get()).empty());
}

// Holds Insert down for `time` (the server repeats it) and types x into the Add
// prompt it opened; returns how many Add prompts are open then: whatever the
// held key started has arrived once the typed x has.
std::size_t HoldInsert(TRealUser& user, std::chrono::milliseconds time) {
    const std::string_view title = Dictionary().AddPrompt;
    const xcb_keycode_t insert = user.X().KeycodeOf(KeysymInsert);
    user.X().KeyDown(insert);
    user.Focus(title);
    std::this_thread::sleep_for(time);
    user.X().KeyUp(insert);
    user.X().Sync();
    user.Type("x");
    user.WaitUntil([] { return PromptText() == QStringLiteral("x"); }, "the typed x");
    return VisibleWindows(user.X(), title).size();
}

// Cancels the open Add prompts, top first (each then says its key is empty).
void CancelAddPrompts(TRealUser& user) {
    const std::string_view title = Dictionary().AddPrompt;
    for (std::size_t open = VisibleWindows(user.X(), title).size(); open > 0; --open) {
        user.Focus(title);
        user.Press(KeysymEscape);
        user.Focus(NoticeCaption);
        user.Press(KeysymReturn);
        user.WaitUntil([&] { return VisibleWindows(user.X(), title).size() == open - 1; },
                       "a prompt to go");
    }
    user.WaitUntil([] { return QApplication::activeModalWidget() == nullptr; },
                   "no dialog left open");
}

// Insert held down for a second and a half (the server repeats it) opens one
// Add prompt; a separate press from another program, the prompt still open,
// opens a second one on top of it.
TEST_F(Form1RealHotKeys, HeldInsertOpensOneAddPromptAndASecondPressASecond) {
    RunUser([this](TRealUser& user) {
        EXPECT_EQ(HoldInsert(user, std::chrono::milliseconds(1500)), 1U);
        Other.FocusOwnWindow();
        user.Press(KeysymInsert);
        user.WaitUntil([&] { return VisibleWindows(user.X(), Dictionary().AddPrompt).size() == 2; },
                       "a second Add prompt");
        CancelAddPrompts(user);
    });
}

// Right-clicks `part` of the row list at `at` (its own coordinates) as a user
// does, with the real pointer, and waits for the list's context menu.
void RightClick(TRealUser& user, const TForm1& form, bool header, QPoint at) {
    const QPoint global = OnGui([&] {
        const QWidget* part = header ? form.ListView1()->horizontalHeader()->viewport()
                                     : form.ListView1()->viewport();
        return part->mapToGlobal(at);
    });
    const std::string command = "timeout 10 xdotool mousemove " + std::to_string(global.x()) + " " +
                                std::to_string(global.y()) + " click 3";
    if (std::system(command.c_str()) != 0) {
        TRealUser::Fail("xdotool could not click");
    }
    user.WaitUntil([&form] { return form.PopupMenu1()->isVisible(); }, "the context menu");
}

// The list's context menu holds the keyboard while it is open (on the rows or
// on the column header); F2, Insert and Delete pressed then close it and run
// their commands, as they do from any other program.
TEST_F(Form1RealHotKeys, KeysPressedWhileTheListsMenuIsOpenCloseItAndRunTheirCommands) {
    Enter({Row("a", "1"), Row("b", "2")});
    RunUser([this](TRealUser& user) {
        const auto menuClosed = [this] { return !Form->PopupMenu1()->isVisible(); };
        const auto noDialog = [] { return QApplication::activeModalWidget() == nullptr; };

        // Insert, menu of the rows (below them): Add, which the user cancels.
        RightClick(user, *Form, false, QPoint(30, 60));
        user.Press(KeysymInsert);
        user.Focus(Dictionary().AddPrompt);
        EXPECT_TRUE(OnGui(menuClosed));
        user.Press(KeysymEscape);
        user.Focus(NoticeCaption);
        user.Press(KeysymReturn);
        user.WaitUntil(noDialog, "no dialog left open");

        // F2, menu of the header: Modify of the selected row, cancelled twice.
        OnGui([this] { Form->ListView1()->selectRow(1); });
        RightClick(user, *Form, true, QPoint(30, 5));
        user.Press(KeysymF2);
        user.Focus(Dictionary().ModifyPrompt);
        user.WaitUntil([] { return PromptText() == QStringLiteral("b"); }, "the row's key");
        EXPECT_TRUE(OnGui(menuClosed));
        user.Press(KeysymEscape);
        user.Focus(Dictionary().ModifyValuePrompt);
        user.Press(KeysymEscape);
        user.WaitUntil(noDialog, "no dialog left open");

        // Delete, menu of the first row: that row goes.
        OnGui([this] { Form->ListView1()->selectRow(0); });
        const QPoint firstRow = OnGui([this] {
            return Form->ListView1()->visualItemRect(Form->ListView1()->item(0, 0)).center();
        });
        RightClick(user, *Form, false, firstRow);
        user.Press(KeysymDelete);
        user.WaitUntil([this] { return Form->Rows().size() == 1; }, "the first row to go");
        EXPECT_TRUE(OnGui(menuClosed));
    });
    EXPECT_EQ(Form->Rows(), (std::vector<TEntryRow>{Row("b", "2")}));
}

// Insert held while the list's menu is open: the press closes the menu and
// opens one Add prompt; the key repeating afterwards reaches the tool's grab,
// and is still that one press.
TEST_F(Form1RealHotKeys, InsertHeldWhileTheListsMenuIsOpenOpensOneAddPrompt) {
    RunUser([this](TRealUser& user) {
        RightClick(user, *Form, false, QPoint(30, 60));
        EXPECT_EQ(HoldInsert(user, std::chrono::milliseconds(2000)), 1U);
        CancelAddPrompts(user);
    });
}

// Another program holds Insert (without modifiers) before the tool starts.
class Form1WithInsertHeldByAnotherClient : public Form1RealHotKeys {
protected:
    // Every keycode of Insert: the key's own and the keypad's (Insert while
    // Num Lock is off); a key held only in part is registered for the rest.
    void BeforeForm() override {
        ASSERT_TRUE(Other.Grab(0, Other.KeycodeOf(KeysymInsert)));
        ASSERT_TRUE(Other.Grab(0, Other.KeycodeOf(KeysymKeypadInsert)));
    }
};

TEST_F(Form1WithInsertHeldByAnotherClient, ToolStartsWithoutInsertAndWithoutAMessage) {
    const hotkeys::THotKeySpy& spy = *Form->HotKeySpy1();
    EXPECT_TRUE(spy.HotKeys()[0].Registered());
    EXPECT_FALSE(spy.HotKeys()[1].Registered());
    EXPECT_TRUE(spy.HotKeys()[2].Registered());
    QCoreApplication::processEvents(); // whatever the start queued, and no more
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(OtherVisibleWindows(Form.get()).empty());

    // Insert stays with the program that holds it.
    Other.Type(Other.KeycodeOf(KeysymInsert));
    EXPECT_TRUE(OtherGot(KeysymInsert, OtherPresses()));

    // Add by a double-click on the row list, then Generate.
    platform::TScriptedDialogs answers;
    answers.Confirm("k").Confirm("v");
    QWidget* viewport = Form->ListView1()->viewport();
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(answers.PendingAnswers(), 0U);
    QTest::mouseClick(Find<QPushButton>("Button1"), Qt::LeftButton);
    EXPECT_EQ(Find<QPlainTextEdit>("Memo1")->toPlainText(), QStringLiteral("zov={\"k\":\"v\"}\n"));
    EXPECT_EQ(answers.Shown().size(), 2U);
}

} // namespace
} // namespace quillet::testing
