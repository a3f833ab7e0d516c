// The row commands Add, Modify and Delete along their paths, and commands that
// start while another command's prompt is open.
#include "ui/tests/Form1Fixture.h"

#include <QPoint>

#include <optional>

namespace quillet::testing {
namespace {

using enum TLiteralKind;
using Rows = std::vector<TEntryRow>;
using ShownList = std::vector<TShownDialog>;
using Answers = std::vector<std::optional<std::string>>; // nullopt: Cancel

// Expected texts come from the vocabulary of each kind instead of being spelled out, so the cases
// check which text appears and when, not its wording.
const TKindVocabulary& DictV = Vocabulary(lkDictionary);
const TKindVocabulary& ListV = Vocabulary(lkList);
const TKindVocabulary& TupleV = Vocabulary(lkTuple);

// One path through a command: the state before it, the scripted answers, and the dialogs and rows
// expected afterwards. The cases fill it by position, so adding or moving a field affects every
// initializer below.
struct CommandCase {
    const char* Name;
    TLiteralKind Kind;
    Rows Before;     // entered first
    int Selected;    // row selected before the command; -1: none
    Answers Script;  // answers to the command's prompts, in order
    // Holds notices as well as prompts, in order. A prompt is written as text, default and result;
    // a cancelled one has its default as result, so cancelling a prompt that offers "a" is
    // recorded as "a", "a".
    ShownList Shown; // what the command showed
    Rows After;
    // GoogleTest finds this friend by argument-dependent lookup and prints the case's name in its
    // messages instead of the raw bytes of the struct.
    friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.Name; }
};

class RowCommand : public Form1Fixture, public ::testing::WithParamInterface<CommandCase> {
protected:
    // Sets up the form from the case, queues the answers, triggers the command once and compares
    // the outcome. The kind has to be chosen before the rows are entered, because changing it
    // empties the list.
    void Run(QAction* command) {
        const CommandCase& c = GetParam();
        // The dictionary cases rely on the form starting with that kind, so they make no
        // selection.
        if (c.Kind != lkDictionary) {
            Select(c.Kind);
        }
        // Entering rows must leave no dialog on record, since the comparison below expects only
        // those of the command itself.
        Enter(c.Before);
        // With -1 nothing is selected here; the "RowsButNoneSelected" cases therefore also depend
        // on Enter leaving no row selected.
        if (c.Selected >= 0) {
            SelectRow(c.Selected);
        }
        // The answers must be queued before the trigger, as the command asks its prompts and
        // finishes inside that call.
        for (const auto& answer : c.Script) {
            // Cancelling and confirming an empty text are different answers: on Modify, nullopt
            // keeps the old text while "" leads to a notice.
            answer ? Dialogs.Confirm(*answer) : Dialogs.Cancel();
        }
        command->trigger();
        EXPECT_EQ(Dialogs.Shown(), c.Shown);
        EXPECT_EQ(Form->Rows(), c.After);
        // Notices use up no answer, so a key prompt that is cancelled and followed by a notice
        // needs one scripted answer for two dialogs.
        EXPECT_EQ(Dialogs.PendingAnswers(), 0U) << "every scripted prompt was shown";
    }
};

// Supplies the last part of the test's name, as in Paths/Add.FollowsItsPath/DictionaryPair.
// GoogleTest needs these names unique within an instantiation and free of spaces and punctuation.
std::string Name(const ::testing::TestParamInfo<CommandCase>& p) {
    return p.param.Name;
}

// An empty class per command gives each its own parameterized suite, so a command runs only with
// its own cases and names such as "NoRows" can recur.
class Add : public RowCommand {};
TEST_P(Add, FollowsItsPath) {
    Run(Form->N1());
}

// Add offers an empty default, so a cancelled prompt and an empty answer end alike: a notice and
// no row. An empty key stops the command before the value prompt, and an empty value discards the
// key already given. Spaces count as content, and a repeated key is accepted.
INSTANTIATE_TEST_SUITE_P(
    Paths, Add,
    ::testing::Values(
        CommandCase{"DictionaryPair",
                    lkDictionary,
                    {Row("a", "1")},
                    0,
                    {"b", "2"},
                    {Prompt(DictV.AddPrompt, "", "b"), Prompt(DictV.AddValuePrompt, "", "2")},
                    {Row("a", "1"), Row("b", "2")}},
        CommandCase{"DictionaryDuplicateKeyAccepted",
                    lkDictionary,
                    {Row("a", "1")},
                    -1,
                    {"a", "1"},
                    {Prompt(DictV.AddPrompt, "", "a"), Prompt(DictV.AddValuePrompt, "", "1")},
                    {Row("a", "1"), Row("a", "1")}},
        CommandCase{"DictionaryKeyCancelled",
                    lkDictionary,
                    {},
                    -1,
                    {std::nullopt},
                    {Prompt(DictV.AddPrompt, "", ""), Notice(DictV.EmptyMessage)},
                    {}},
        CommandCase{"DictionaryValueCancelled",
                    lkDictionary,
                    {},
                    -1,
                    {"a", std::nullopt},
                    {Prompt(DictV.AddPrompt, "", "a"), Prompt(DictV.AddValuePrompt, "", ""),
                     Notice(DictV.EmptyValueMessage)},
                    {}},
        CommandCase{"DictionaryValueEmpty",
                    lkDictionary,
                    {},
                    -1,
                    {"a", ""},
                    {Prompt(DictV.AddPrompt, "", "a"), Prompt(DictV.AddValuePrompt, "", ""),
                     Notice(DictV.EmptyValueMessage)},
                    {}},
        CommandCase{"ListContent",
                    lkList,
                    {Row("x")},
                    -1,
                    {"y"},
                    {Prompt(ListV.AddPrompt, "", "y")},
                    {Row("x"), Row("y")}},
        CommandCase{"ListCancelled",
                    lkList,
                    {},
                    -1,
                    {std::nullopt},
                    {Prompt(ListV.AddPrompt, "", ""), Notice(ListV.EmptyMessage)},
                    {}},
        CommandCase{"TupleSpacesAreNotEmpty",
                    lkTuple,
                    {},
                    -1,
                    {"  "},
                    {Prompt(TupleV.AddPrompt, "", "  ")},
                    {Row("  ")}},
        CommandCase{"TupleEmpty",
                    lkTuple,
                    {},
                    -1,
                    {""},
                    {Prompt(TupleV.AddPrompt, "", ""), Notice(TupleV.EmptyMessage)},
                    {}}),
    Name);

class Modify : public RowCommand {};
TEST_P(Modify, FollowsItsPath) {
    Run(Form->N3());
}

// Modify offers the old text as default, so cancelling one prompt keeps that part and the command
// goes on: for the row a, 1, cancelling the key and answering "9" gives a, 9. An emptied field
// ends the command with a notice and leaves the whole row as it was, even if a new key was already
// confirmed. Without a selected row nothing is asked.
INSTANTIATE_TEST_SUITE_P(
    Paths, Modify,
    ::testing::Values(
        CommandCase{
            "DictionaryBoth",
            lkDictionary,
            {Row("a", "1"), Row("b", "2")},
            1,
            {"c", "3"},
            {Prompt(DictV.ModifyPrompt, "b", "c"), Prompt(DictV.ModifyValuePrompt, "2", "3")},
            {Row("a", "1"), Row("c", "3")}},
        CommandCase{
            "DictionaryBothCancelled",
            lkDictionary,
            {Row("a", "1")},
            0,
            {std::nullopt, std::nullopt},
            {Prompt(DictV.ModifyPrompt, "a", "a"), Prompt(DictV.ModifyValuePrompt, "1", "1")},
            {Row("a", "1")}},
        CommandCase{
            "DictionaryKeyCancelledValueChanged",
            lkDictionary,
            {Row("a", "1")},
            0,
            {std::nullopt, "9"},
            {Prompt(DictV.ModifyPrompt, "a", "a"), Prompt(DictV.ModifyValuePrompt, "1", "9")},
            {Row("a", "9")}},
        CommandCase{"DictionaryKeyEmptied",
                    lkDictionary,
                    {Row("a", "1")},
                    0,
                    {""},
                    {Prompt(DictV.ModifyPrompt, "a", ""), Notice(DictV.EmptyMessage)},
                    {Row("a", "1")}},
        CommandCase{"DictionaryValueEmptiedKeepsTheKeyToo",
                    lkDictionary,
                    {Row("a", "1")},
                    0,
                    {"b", ""},
                    {Prompt(DictV.ModifyPrompt, "a", "b"), Prompt(DictV.ModifyValuePrompt, "1", ""),
                     Notice(DictV.EmptyValueMessage)},
                    {Row("a", "1")}},
        CommandCase{"ListContent",
                    lkList,
                    {Row("x"), Row("y")},
                    0,
                    {"z"},
                    {Prompt(ListV.ModifyPrompt, "x", "z")},
                    {Row("z"), Row("y")}},
        CommandCase{"TupleCancelled",
                    lkTuple,
                    {Row("x")},
                    0,
                    {std::nullopt},
                    {Prompt(TupleV.ModifyPrompt, "x", "x")},
                    {Row("x")}},
        CommandCase{"TupleEmptied",
                    lkTuple,
                    {Row("x")},
                    0,
                    {""},
                    {Prompt(TupleV.ModifyPrompt, "x", ""), Notice(TupleV.EmptyMessage)},
                    {Row("x")}},
        CommandCase{"NoRows", lkDictionary, {}, -1, {}, {}, {}},
        CommandCase{"RowsButNoneSelected", lkList, {Row("x")}, -1, {}, {}, {Row("x")}}),
    Name);

class Delete : public RowCommand {};
TEST_P(Delete, FollowsItsPath) {
    Run(Form->N2());
}

// Delete asks nothing, so all its cases have empty scripts and expect no dialogs. Removing index 1
// of a, b, c leaves a, c; with no row selected the list stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Paths, Delete,
    ::testing::Values(CommandCase{"MiddleRowLaterRowsMoveUp",
                                  lkList,
                                  {Row("a"), Row("b"), Row("c")},
                                  1,
                                  {},
                                  {},
                                  {Row("a"), Row("c")}},
                      CommandCase{"LastRemainingRow", lkDictionary, {Row("a", "1")}, 0, {}, {}, {}},
                      CommandCase{"NoRows", lkTuple, {}, -1, {}, {}, {}},
                      CommandCase{
                          "RowsButNoneSelected", lkTuple, {Row("a")}, -1, {}, {}, {Row("a")}}),
    Name);

TEST_F(Form1Fixture, AddKeepsTheSelection) {
    Enter({Row("a", "1"), Row("b", "2")});
    SelectRow(0);
    Enter({Row("c", "3")});
    // Two cancels are needed because a dictionary row's value is still asked for after its key
    // prompt is cancelled.
    Dialogs.Cancel().Cancel();
    Form->N3()->trigger(); // modifies the selected row: still the first one
    // Stops the test here if nothing was shown, since the next line reads the first element.
    ASSERT_FALSE(Dialogs.Shown().empty());
    // The default reveals which row was modified: "c" here would mean that the selection had moved
    // to the added row.
    EXPECT_EQ(Dialogs.Shown()[0].Default, "a");
}

TEST_F(Form1Fixture, DeletingTheLastRowLeavesNothingToGenerate) {
    Enter({Row("a", "1")});
    Form->Button1Click();
    // Keeps the text generated from the one row; generating again with no rows must leave it in
    // place, neither cleared nor replaced.
    const QString line = Text("Memo1");
    SelectRow(0);
    Form->N2()->trigger();
    Form->Button1Click();
    EXPECT_EQ(Text("Memo1"), line);
}

TEST_F(Form1Fixture, DoubleClickOnARowOrOnEmptySpaceAsksForANewRow) {
    Enter({Row("a", "1")});
    QWidget* viewport = List()->viewport();
    // The rectangle is in viewport coordinates, which is why the clicks are sent to the viewport
    // and not to the list itself.
    const QPoint onRow = List()->visualItemRect(List()->item(0, 0)).center();
    // Five pixels above the bottom edge, which must still be below the rows on the second pass,
    // when the first double-click has already added one.
    const QPoint belowRows(10, viewport->height() - 5);
    for (const QPoint& at : {onRow, belowRows}) {
        // Clears the record so that each comparison covers a single double-click.
        Dialogs.ClearShown();
        Dialogs.Confirm("k").Confirm("v");
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
        EXPECT_EQ(Dialogs.Shown(), (ShownList{Prompt(DictV.AddPrompt, "", "k"),
                                              Prompt(DictV.AddValuePrompt, "", "v")}));
    }
    // Both double-clicks append the same pair, and the one on the existing row leaves that row
    // unchanged.
    EXPECT_EQ(Form->Rows(), (Rows{Row("a", "1"), Row("k", "v"), Row("k", "v")}));
}

TEST_F(Form1Fixture, DoubleClicksOfTheOtherButtonsAddNothing) {
    Enter({Row("a", "1")});
    QWidget* viewport = List()->viewport();
    const QPoint onRow = List()->visualItemRect(List()->item(0, 0)).center();
    // The middle button's double-click is the paste gesture of X11.
    for (const Qt::MouseButton button : {Qt::MiddleButton, Qt::RightButton, Qt::BackButton}) {
        // No answer is queued, as no prompt may open.
        QTest::mouseDClick(viewport, button, {}, onRow);
        EXPECT_EQ(Dialogs.Shown(), ShownList{}) << "button " << button;
    }
    EXPECT_EQ(Form->Rows(), (Rows{Row("a", "1")}));
}

// A command started on top of another command's open prompt (as the hot keys do).

// The row being modified goes while a prompt is open: the answer has no row,
// and the user is told so (the message is acknowledged) instead of the edit
// vanishing without a word.
TEST_F(Form1Fixture, ModifySaysSoWhenItsRowIsDeletedDuringTheKeyPrompt) {
    Enter({Row("a", "1"), Row("b", "2")});
    SelectRow(1);
    // The callback runs while the key prompt is open, so row 1 is already deleted when "changed"
    // comes back. The value prompt is then skipped.
    Dialogs.Confirm("changed", [&] { Form->N2()->trigger(); });
    Form->N3()->trigger();
    EXPECT_EQ(Dialogs.Shown(),
              (ShownList{Prompt(DictV.ModifyPrompt, "b", "changed"), Notice(RowGoneMessage)}));
    EXPECT_EQ(Form->Rows(), (Rows{Row("a", "1")}));
}

TEST_F(Form1Fixture, ModifySaysSoWhenItsRowIsDeletedDuringTheValuePrompt) {
    Enter({Row("a", "1")});
    SelectRow(0);
    // The row still exists when the key is confirmed and goes only during the second prompt, so
    // both prompts appear before the notice and the new key is lost with the row.
    Dialogs.Confirm("k").Confirm("v", [&] { Form->N2()->trigger(); });
    Form->N3()->trigger();
    EXPECT_EQ(Dialogs.Shown(),
              (ShownList{Prompt(DictV.ModifyPrompt, "a", "k"),
                         Prompt(DictV.ModifyValuePrompt, "1", "v"), Notice(RowGoneMessage)}));
    EXPECT_TRUE(Form->Rows().empty());
}

TEST_F(Form1Fixture, ModifyFollowsItsRowWhenAnEarlierRowIsDeleted) {
    Select(lkList);
    Enter({Row("a"), Row("b"), Row("c")});
    SelectRow(2);
    // Deleting row 0 moves the row being modified from index 2 to 1. The answer must land on index
    // 1, giving b, C; an index remembered from the start would point past the end.
    Dialogs.Confirm("C", [&] {
        SelectRow(0);
        Form->N2()->trigger();
    });
    Form->N3()->trigger();
    EXPECT_EQ(Form->Rows(), (Rows{Row("b"), Row("C")}));
}

TEST_F(Form1Fixture, ModifySaysSoWhenTheKindChangesDuringItsPrompt) {
    Select(lkList);
    Enter({Row("a")});
    SelectRow(0);
    // Changing the kind empties the list, so the row is gone just as after a deletion and the same
    // notice is expected.
    Dialogs.Confirm("b", [&] { Select(lkTuple); });
    Form->N3()->trigger();
    EXPECT_TRUE(Form->Rows().empty());
    EXPECT_EQ(Dialogs.Shown(),
              (ShownList{Prompt(ListV.ModifyPrompt, "a", "b"), Notice(RowGoneMessage)}));
}

TEST_F(Form1Fixture, AddOnTopOfAnOpenAddPromptAppendsBothRows) {
    Select(lkList);
    // The outer prompt takes the first answer, and its callback starts a second Add that takes
    // "inner". The nested command finishes first, so its row comes before the outer one.
    Dialogs.Confirm("outer", [&] { Form->N1()->trigger(); }).Confirm("inner");
    Form->N1()->trigger();
    EXPECT_EQ(Form->Rows(), (Rows{Row("inner"), Row("outer")}));
}

TEST_F(Form1Fixture, AddDropsItsRowWhenTheKindChangesDuringItsPrompt) {
    // The kind changes during the second prompt, when the key is already confirmed; the finished
    // pair must not end up in the new list.
    Dialogs.Confirm("key").Confirm("value", [&] { Select(lkList); });
    Form->N1()->trigger();
    EXPECT_TRUE(Form->Rows().empty());
    // The single column confirms that the switch to a list took effect and that the outer Add did
    // not undo it.
    EXPECT_EQ(Columns(), (std::vector<std::pair<std::string, int>>{{"Content", 200}}));
}

TEST_F(Form1Fixture, AfterDeleteNoRowIsSelectedSoASecondDeleteDoesNothing) {
    Select(lkList);
    Enter({Row("a"), Row("b"), Row("c")});
    SelectRow(1);
    Form->N2()->trigger();
    // After the first deletion c has moved up to index 1. If that index were still selected, this
    // second trigger would remove c and leave only a.
    Form->N2()->trigger();
    EXPECT_EQ(Form->Rows(), (Rows{Row("a"), Row("c")}));
}

} // namespace
} // namespace quillet::testing
