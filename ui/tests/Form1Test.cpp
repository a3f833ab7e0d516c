// The window itself: initial state, the kind selector, Generate and About.
#include "ui/tests/Form1Fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <functional>

namespace quillet::testing {
namespace {

using enum TLiteralKind;
using ColumnList = std::vector<std::pair<std::string, int>>;

// What Memo2 holds while Dictionary is selected: the hint followed by one line break. fromUtf8
// gets only a pointer here and reads up to the terminating null, so Hint has to be
// null-terminated. The constant is built before main runs, hence before the application object
// exists.
const QString DictionaryHint = QString::fromUtf8(Vocabulary(lkDictionary).Hint.data()) + '\n';

TEST_F(Form1Fixture, OpensInItsInitialState) {
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Morvane"));
    EXPECT_EQ(Form->pos(), QPoint(192, 111));
    EXPECT_EQ(Form->size(), QSize(565, 229));
    EXPECT_EQ(Form->minimumSize(), Form->maximumSize()) << "the window is not resizable";
    EXPECT_FALSE(Form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(Form->windowFlags() & Qt::WindowMinimizeButtonHint);

    EXPECT_EQ(Form->SelectedKind(), lkDictionary);
    EXPECT_TRUE(Selector(lkDictionary)->isChecked());
    EXPECT_FALSE(Selector(lkList)->isChecked());
    EXPECT_FALSE(Selector(lkTuple)->isChecked());
    // The start-up columns, not the ones that selecting Dictionary sets.
    EXPECT_EQ(Columns(), (ColumnList{{"Key", 120}, {"Value", 120}}));
    EXPECT_EQ(List()->rowCount(), 0);
    EXPECT_EQ(Find<QLineEdit>("Edit1")->text(), QStringLiteral("zov"));
    EXPECT_EQ(Text("Memo1"), QString());
    EXPECT_EQ(Text("Memo2"), DictionaryHint);
    // The dialogs are installed before the form is built, so a dialog raised by the constructor or
    // by show() would be recorded here too.
    EXPECT_TRUE(Dialogs.Shown().empty());
}

TEST_F(Form1Fixture, ControlsHaveTheirPlacesAndCaptions) {
    struct Place {
        const char* Name;
        QRect Geometry;
        const char* Caption; // nullptr: no caption
    };
    // Geometry is relative to the parent, which is why Memo1 and Panel1 both start at 0,0. The
    // numbers tile the window: the panels' widths 265 + 300 give its 565, and the memos' heights
    // 176 + 53 give its 229. Moving one control usually means changing its neighbour's entry as
    // well.
    const Place places[] = {
        {"Panel1", {0, 0, 265, 229}, nullptr},      {"RadioButton1", {4, 1, 73, 17}, "Dictionary"},
        {"RadioButton2", {122, 1, 41, 17}, "List"}, {"RadioButton3", {215, 1, 50, 16}, "Tuple"},
        {"ListView1", {0, 17, 265, 159}, nullptr},  {"Label1", {3, 181, 40, 13}, "变量名:"},
        {"Edit1", {47, 178, 218, 21}, nullptr},     {"Button1", {21, 203, 75, 25}, "生 成"},
        {"Button2", {160, 203, 75, 25}, "关 于"},   {"Panel2", {265, 0, 300, 229}, nullptr},
        {"Memo1", {0, 0, 300, 176}, nullptr},       {"Memo2", {0, 176, 300, 53}, nullptr},
    };
    for (const Place& place : places) {
        const QWidget* widget = Find<QWidget>(place.Name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), place.Geometry) << place.Name;
        if (place.Caption == nullptr) {
            continue;
        }
        // Stays empty when the widget is neither a button nor a label, so a caption expected on
        // another class of widget fails the comparison below. QAbstractButton covers both the
        // radio buttons and the push buttons.
        QString caption;
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            caption = button->text();
        } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            caption = label->text();
        }
        EXPECT_EQ(caption, QString::fromUtf8(place.Caption)) << place.Name;
    }
    // The same coordinates would also match under a wrong parent, so one child of each panel has
    // its parent checked.
    EXPECT_EQ(Find<QWidget>("RadioButton1")->parentWidget(), Find<QWidget>("Panel1"));
    EXPECT_EQ(Find<QWidget>("Memo2")->parentWidget(), Find<QWidget>("Panel2"));
}

TEST_F(Form1Fixture, RowListIsAReadOnlySingleSelectionReportWithGridLines) {
    QTableWidget* list = List();
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(list->showGrid());
    EXPECT_TRUE(list->horizontalHeader()->isVisible());
    EXPECT_FALSE(list->verticalHeader()->isVisible());
    // With this policy Qt emits customContextMenuRequested instead of calling the widget's own
    // context menu handler; the form has to answer that signal to open PopupMenu1.
    EXPECT_EQ(list->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST_F(Form1Fixture, PopupMenuOffersAddModifyDeleteWithoutShortcuts) {
    QMenu* menu = Find<QMenu>("PopupMenu1");
    ASSERT_NE(menu, nullptr);
    std::vector<std::pair<QString, QString>> items;
    for (const QAction* action : menu->actions()) {
        items.emplace_back(action->objectName(), action->text());
        // The key names in brackets are plain caption text. A shortcut set on the action would be
        // a second route to the command beside the menu.
        EXPECT_TRUE(action->shortcuts().isEmpty()) << action->objectName().toStdString();
    }
    // Compared as a sequence, so the order counts: N3 stands between N1 and N2, unlike the
    // numbering of the names.
    const std::vector<std::pair<QString, QString>> expected{{"N1", QStringLiteral("增加[Insert]")},
                                                            {"N3", QStringLiteral("修改[F2]")},
                                                            {"N2", QStringLiteral("删除[Delete]")}};
    EXPECT_EQ(items, expected);

    // The context menu event of a right-click opens it, on the rows and on the
    // column header alike, where the click was.
    for (QWidget* part : {List()->viewport(), List()->horizontalHeader()->viewport()}) {
        // A point in the coordinates of the part that is clicked. The event carries it both
        // locally and mapped to the screen, and the menu's position is compared with the mapped
        // one.
        const QPoint at(10, 5);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, part->mapToGlobal(at));
        // sendEvent delivers the event before it returns, so the menu is checked at once, without
        // waiting. This needs a handler that returns while the menu is still open; one that ran
        // the menu's own event loop would hold the test here.
        QApplication::sendEvent(part, &click);
        EXPECT_TRUE(menu->isVisible()) << part->parent()->metaObject()->className();
        EXPECT_EQ(menu->pos(), part->mapToGlobal(at));
        // Closed so that the next part starts without a menu; otherwise the visibility check could
        // pass on the one left open by the rows.
        menu->close();
    }
}

// What a screen reader (AT-SPI on Linux, UI Automation on Windows) reads of a
// widget: Qt's accessible interface, as both bridges ask it.
QString AccessibleText(QObject* object, QAccessible::Text what) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    // An object without an accessible interface gives an empty string, which fails the name
    // comparison and the description check instead of crashing the test.
    return accessible != nullptr ? accessible->text(what) : QString();
}

TEST_F(Form1Fixture, EveryFocusableControlIsNamedForScreenReaders) {
    // Each control that takes the focus, and the name it is read by.
    const std::vector<std::pair<const char*, QString>> expected{
        {"RadioButton1", QStringLiteral("Dictionary")},
        {"RadioButton2", QStringLiteral("List")},
        {"RadioButton3", QStringLiteral("Tuple")},
        {"ListView1", QStringLiteral("条目列表")},
        {"Edit1", QStringLiteral("变量名:")},
        {"Button1", QStringLiteral("生成")},
        {"Button2", QStringLiteral("关于")},
        {"Memo1", QStringLiteral("生成的代码")},
        {"Memo2", QStringLiteral("提示")},
    };
    std::vector<std::pair<std::string, QString>> named;
    // The search covers all descendants, so a new named control that takes the focus turns up in
    // the result and fails the test until it gets an entry in the expected list.
    for (QWidget* widget : Form->findChildren<QWidget*>()) {
        // The list's scroll bars and header belong to the list.
        if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisibleTo(Form.get()) ||
            widget->objectName().isEmpty() || widget->objectName().startsWith(u"qt_")) {
            continue;
        }
        named.emplace_back(widget->objectName().toStdString(),
                           AccessibleText(widget, QAccessible::Name));
    }
    std::ranges::sort(named);
    // Copied with std::string names because a pair holding const char* would be sorted by address,
    // not by text. Both lists are sorted, so the order in which findChildren returns the widgets
    // does not matter.
    std::vector<std::pair<std::string, QString>> want;
    for (const auto& [name, text] : expected) {
        want.emplace_back(name, text);
    }
    std::ranges::sort(want);
    EXPECT_EQ(named, want);
    for (const char* described : {"ListView1", "Edit1", "Button1", "Memo1", "Memo2"}) {
        EXPECT_FALSE(AccessibleText(Find<QWidget>(described), QAccessible::Description).isEmpty())
            << described;
    }
    // Nothing on the screen changed: the captions stay as they are.
    EXPECT_EQ(Find<QPushButton>("Button1")->text(), QStringLiteral("生 成"));
}

TEST_F(Form1Fixture, RowCellsAreReadAsKeyAndValueOrContent) {
    using Cells = std::vector<QString>;
    // Reads the cells through the accessible table, row by row and left to right, so a Dictionary
    // row gives its key and then its value. Without a table interface the result is empty and the
    // comparisons below fail.
    const auto readCells = [this] {
        Cells cells;
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(List());
        QAccessibleTableInterface* grid = table != nullptr ? table->tableInterface() : nullptr;
        if (grid == nullptr) {
            return cells;
        }
        for (int r = 0; r < grid->rowCount(); ++r) {
            for (int c = 0; c < grid->columnCount(); ++c) {
                QAccessibleInterface* cell = grid->cellAt(r, c);
                cells.push_back(cell != nullptr ? cell->text(QAccessible::Name) : QString());
            }
        }
        return cells;
    };
    // Answers are used in the order they are queued: the first one is the key, the second the
    // value. A List or Tuple row takes only one.
    Dialogs.Confirm("a").Confirm("1");
    Form->N1Click();
    EXPECT_EQ(readCells(), (Cells{QStringLiteral("键：a"), QStringLiteral("值：1")}));
    // A modified row is read with its new texts.
    List()->selectRow(0);
    Dialogs.Confirm("b").Confirm("2");
    Form->N3Click();
    EXPECT_EQ(readCells(), (Cells{QStringLiteral("键：b"), QStringLiteral("值：2")}));
    // The rows themselves keep only what was typed.
    EXPECT_EQ(Form->Rows(), (std::vector<TEntryRow>{Row("b", "2")}));

    // Checked from code, not by a click, and the kind has to change all the same: the Dictionary
    // row is gone, one answer completes the new row, and its single cell is read with the prefix
    // for content.
    Selector(lkTuple)->setChecked(true);
    Dialogs.Confirm("x");
    Form->N1Click();
    EXPECT_EQ(readCells(), (Cells{QStringLiteral("内容：x")}));
}

TEST_F(Form1Fixture, MenuKeyAndShiftF10OpenTheListsMenuAtTheSelectedRow) {
    QMenu* menu = Find<QMenu>("PopupMenu1");
    Dialogs.Confirm("a").Confirm("1").Confirm("b").Confirm("2");
    Form->N1Click();
    Form->N1Click();
    List()->selectRow(1);
    // The menu is expected at the lower left corner of the second row's first cell. visualRect
    // answers in viewport coordinates, so the viewport does the mapping to the screen, not the
    // list, whose origin also takes in the header.
    const QPoint row = List()->viewport()->mapToGlobal(
        List()->visualRect(List()->model()->index(1, 0)).bottomLeft());

    // The first entry sends a ready-made context menu event, the second only key events, so the
    // two ways into the menu are tried separately.
    const std::vector<std::pair<const char*, std::function<void()>>> keys{
        {"Menu key",
         [&] {
             // What the platform sends for the Menu key (and, on Windows, Shift+F10).
             QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, {0, 0},
                                       List()->mapToGlobal(QPoint(0, 0)));
             // The event names the list's top left corner, which is not the place expected below,
             // so the menu can only pass by taking its place from the selected row.
             QApplication::sendEvent(List(), &menuKey);
         }},
        {"Shift+F10", [&] { QTest::keyClick(List(), Qt::Key_F10, Qt::ShiftModifier); }},
    };
    for (const auto& [key, press] : keys) {
        press();
        EXPECT_TRUE(menu->isVisible()) << key;
        EXPECT_EQ(menu->pos(), row) << key;
        // A second request while it is open (Windows sends both) leaves it where it is.
        press();
        EXPECT_EQ(menu->pos(), row) << key;
        menu->close();
    }
    // F10 alone is no menu key.
    QTest::keyClick(List(), Qt::Key_F10);
    EXPECT_FALSE(menu->isVisible());
}

// One route through the selectors, starting from a fresh form with Dictionary checked. Path must
// not be empty, since its last element is read, and must not begin with lkDictionary: clicking the
// selector that is already checked runs nothing, so the row entered at the start would remain and
// the check for zero rows would fail.
struct KindCase {
    const char* Name;
    std::vector<TLiteralKind> Path; // selected in this order; the last one is checked
    ColumnList ExpectedColumns;
    friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.Name; }
};

class KindSwitch : public Form1Fixture, public ::testing::WithParamInterface<KindCase> {};

TEST_P(KindSwitch, ReplacesColumnsAndRowsAndHintButKeepsOutputAndName) {
    const KindCase& c = GetParam();
    Enter({Row("a", "1")});
    Form->Button1Click();
    const QString output = Text("Memo1");
    ASSERT_FALSE(output.isEmpty());
    // Differs from the start-up name, so a switch that put the default back would be noticed.
    Find<QLineEdit>("Edit1")->setText(QStringLiteral("name"));

    for (TLiteralKind kind : c.Path) {
        // Makes sure there is a row to lose before each switch. For the path List, Dictionary: the
        // first pass still has the row "a" and adds nothing; the second finds List selected and
        // empty, and enters one. Dictionary is left out because it would ask for a value too, and
        // this row has none.
        if (Form->SelectedKind() != lkDictionary) {
            Enter({Row("a row of the kind selected before")});
        }
        ASSERT_GT(List()->rowCount(), 0);
        Select(kind);
    }
    const TLiteralKind selected = c.Path.back();
    EXPECT_EQ(Form->SelectedKind(), selected);
    EXPECT_EQ(Columns(), c.ExpectedColumns);
    EXPECT_EQ(List()->rowCount(), 0);
    EXPECT_EQ(Text("Memo2"), QString::fromUtf8(Vocabulary(selected).Hint.data()) + '\n');
    EXPECT_EQ(Text("Memo1"), output);
    EXPECT_EQ(Find<QLineEdit>("Edit1")->text(), QStringLiteral("name"));
}

// DictionaryAfterList expects other titles and widths than the start-up columns, Keys and Values
// at 100 against Key and Value at 120. The names become parts of the test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KindSwitch,
    ::testing::Values(
        KindCase{"List", {lkList}, {{"Content", 200}}},
        KindCase{"Tuple", {lkTuple}, {{"Content", 200}}},
        KindCase{"TupleAfterList", {lkList, lkTuple}, {{"Content", 200}}},
        KindCase{"DictionaryAfterList", {lkList, lkDictionary}, {{"Keys", 100}, {"Values", 100}}}),
    [](const ::testing::TestParamInfo<KindCase>& p) { return p.param.Name; });

TEST_F(Form1Fixture, ClickingTheCheckedSelectorAgainRunsNothing) {
    Select(lkList);
    Enter({Row("kept")});
    // If the handler ran again, it would empty the list, and the row entered above would be
    // missing.
    QTest::mouseClick(Selector(lkList), Qt::LeftButton);
    EXPECT_EQ(Form->Rows(), std::vector<TEntryRow>{Row("kept")});
}

TEST_F(Form1Fixture, ArrowKeyChecksTheNextSelectorAndRunsItsHandler) {
    Form->activateWindow();
    // Only a widget in the active window has the keyboard focus, so the checks on focusWidget()
    // below depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    Selector(lkDictionary)->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), Selector(lkDictionary));
    QTest::keyClick(Selector(lkDictionary), Qt::Key_Right);
    EXPECT_TRUE(Selector(lkList)->isChecked());
    EXPECT_EQ(Columns(), (ColumnList{{"Content", 200}}));
}

TEST_F(Form1Fixture, OnlyTheCheckedSelectorIsATabStop) {
    const auto tabStops = [&] {
        std::vector<bool> stops;
        for (TLiteralKind kind : AllLiteralKinds) {
            // Tests the tab bit alone: StrongFocus contains it, ClickFocus does not. The results
            // follow the order of AllLiteralKinds, which the expected values below take as
            // Dictionary, List, Tuple.
            stops.push_back((Selector(kind)->focusPolicy() & Qt::TabFocus) != 0);
        }
        return stops;
    };
    EXPECT_EQ(tabStops(), (std::vector<bool>{true, false, false}));
    Select(lkTuple);
    EXPECT_EQ(tabStops(), (std::vector<bool>{false, false, true}));
}

struct GenerateCase {
    const char* Name;
    TLiteralKind Kind;
    std::vector<TEntryRow> Rows;
    const char* Variable;
    const char* Line;
    friend void PrintTo(const GenerateCase& c, std::ostream* os) { *os << c.Name; }
};

class Generate : public Form1Fixture, public ::testing::WithParamInterface<GenerateCase> {};

TEST_P(Generate, WritesTheLineFollowedByOneLineBreak) {
    const GenerateCase& c = GetParam();
    if (c.Kind != lkDictionary) {
        Select(c.Kind);
    }
    // Has to come after the kind is selected, because a switch empties the list.
    Enter(c.Rows);
    Find<QLineEdit>("Edit1")->setText(QString::fromUtf8(c.Variable));
    QTest::mouseClick(Find<QPushButton>("Button1"), Qt::LeftButton);
    EXPECT_EQ(Text("Memo1"), QString::fromUtf8(c.Line) + '\n');
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Generate,
    ::testing::Values(
        GenerateCase{"Dictionary",
                     lkDictionary,
                     {Row("a", "1"), Row("b", "2")},
                     "zov",
                     R"(zov={"a":"1","b":"2"})"},
        GenerateCase{"List", lkList, {Row("x"), Row("y"), Row("z")}, "zov", R"(zov=["x","y","z"])"},
        GenerateCase{"Tuple", lkTuple, {Row("x"), Row("y")}, "t", R"(t=("x","y"))"},
        GenerateCase{"EmptyName", lkList, {Row("a\"b")}, "", R"(=["a"b"])"},
        GenerateCase{
            "ChineseAndSpaces", lkDictionary, {Row("键", " ")}, "变量", R"(变量={"键":" "})"}),
    [](const ::testing::TestParamInfo<GenerateCase>& p) { return p.param.Name; });

TEST_F(Form1Fixture, GenerateTwiceReplacesTheLine) {
    Enter({Row("a", "1")});
    Form->Button1Click();
    // Generate leaves the rows in place, so this one joins "a" and the second line holds both. The
    // output is still a single line: the new text replaces the old one.
    Enter({Row("b", "2")});
    Form->Button1Click();
    EXPECT_EQ(Text("Memo1"), QStringLiteral(R"(zov={"a":"1","b":"2"})") + '\n');
}

// Items with characters that a text box shows or copies as others, in a line
// long enough to be laid out in pieces: select all and copy in the output area
// give the generated text character for character.
TEST_F(Form1Fixture, OutputAreaCopiesTheGeneratedTextCharacterForCharacter) {
    Select(lkList);
    std::vector<TEntryRow> rows{Row("a\u00a0b"), Row("c\u2028d"), Row("e\u2029f"),
                                Row("g\ufdd0h"), Row("i\ufdd1j"), Row("k\u0301\U0001F600")};
    // Adds 40 items of 255 characters, over 10,000 in all, so that the line is long enough to be
    // split. The letters run from l to u and then repeat.
    for (int i = 0; i < 40; ++i) {
        rows.push_back(Row(std::string(255, static_cast<char>('l' + i % 10))));
    }
    Enter(rows);
    QTest::mouseClick(Find<QPushButton>("Button1"), Qt::LeftButton);

    auto* memo = Find<platform::TMemo>("Memo1");
    memo->setFocus();
    // Emptied first, so that text left from before cannot pass for the copy if the keys below do
    // nothing.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QString::fromStdString(BuildLiteral(lkList, rows, "zov")) + '\n');
}

// Edits in the output area and their undo: the copy is the generated line
// again, with no line break where the line is laid out in pieces and the
// original characters where the area shows stand-ins.
TEST_F(Form1Fixture, OutputAreaCopiesTheLineAgainAfterEditsAreUndoneOrPastedBack) {
    Select(lkList);
    std::vector<TEntryRow> rows{Row("a\u2029b"), Row("c\ufdd0d\rx")};
    for (int i = 0; i < 20; ++i) {
        rows.push_back(Row(std::string(255, static_cast<char>('e' + i % 10))));
    }
    Enter(rows);
    const QString line = QString::fromStdString(BuildLiteral(lkList, rows, "zov")) + '\n';
    auto* memo = Find<platform::TMemo>("Memo1");
    // Puts the anchor at `from` and the caret at `to`; equal values only place the caret. The
    // cursor made here is separate from the memo's own, so nothing changes in the memo until
    // setTextCursor.
    const auto select = [memo](int from, int to) {
        QTextCursor cursor(memo->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        memo->setTextCursor(cursor);
    };
    const int standIn = static_cast<int>(line.indexOf(QChar(0x2029)));
    const int item = static_cast<int>(line.indexOf(QLatin1Char('a')));
    struct TCase {
        const char* Edit;
        std::function<void(int cut)> Keys;
    };
    const std::vector<TCase> cases{
        {"select all, type, undo",
         [&](int) {
             QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(memo, Qt::Key_Q);
             QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
         }},
        {"type over a selection across the cut, undo",
         [&](int cut) {
             select(cut - 3, cut + 3);
             QTest::keyClick(memo, Qt::Key_Q);
             QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
         }},
        {"delete the cut, undo",
         [&](int cut) {
             // The caret goes to the start of the second block, where Backspace removes the
             // separator and joins the two pieces.
             select(cut + 1, cut + 1);
             QTest::keyClick(memo, Qt::Key_Backspace);
             QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
         }},
        {"backspace over a stand-in, undo",
         [&](int) {
             select(standIn + 1, standIn + 1);
             QTest::keyClick(memo, Qt::Key_Backspace);
             QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
         }},
        {"cut an item with stand-ins and paste it back",
         [&](int) {
             select(item, item + 8);
             QTest::keyClick(memo, Qt::Key_X, Qt::ControlModifier);
             QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
         }},
    };
    for (const TCase& test : cases) {
        // Writes the line afresh, so each case starts from unedited text whatever the case before
        // it left.
        QTest::mouseClick(Find<QPushButton>("Button1"), Qt::LeftButton);
        // Three blocks are the least for a split line: two pieces, and the empty block after the
        // final line break.
        ASSERT_GE(memo->document()->blockCount(), 3) << "no cut in the line";
        memo->setFocus();
        // Passes the position of the separator that ends the first block. If that block held 100
        // characters, the second would start at 101 and the cut would be 100.
        test.Keys(memo->document()->begin().next().position() - 1);
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
        const QString copy = QGuiApplication::clipboard()->text();
        // The index of the first difference, or the shorter length when one text is the start of
        // the other. The message prints eight characters from there, because the whole line has
        // more than 5,000.
        const auto differs = std::ranges::mismatch(copy, line).in1 - copy.begin();
        EXPECT_TRUE(copy == line) << test.Edit << ": the copy differs from the line at " << differs
                                  << " of " << line.size() << ": \""
                                  << copy.mid(differs, 8).toStdString() << "\"";
    }
}

TEST_F(Form1Fixture, GenerateWithoutRowsKeepsTheOutputEvenOfAnotherKind) {
    Form->Button1Click();
    EXPECT_EQ(Text("Memo1"), QString());
    Enter({Row("a", "1")});
    Form->Button1Click();
    const QString line = Text("Memo1");
    // Switching empties the list, so the next Generate again has no rows, and the Dictionary line
    // must stay although List is now selected.
    Select(lkList);
    Form->Button1Click();
    EXPECT_EQ(Text("Memo1"), line);
}

TEST_F(Form1Fixture, AboutShowsTheTwoLinesAndACreditLine) {
    QTest::mouseClick(Find<QPushButton>("Button2"), Qt::LeftButton);
    ASSERT_EQ(Dialogs.Shown().size(), 1U);
    const TShownDialog& about = Dialogs.Shown()[0];
    EXPECT_EQ(about.Kind, TShownDialog::TKind::MessageBox);
    EXPECT_EQ(about.Caption, "关于");
    const QStringList lines = QString::fromStdString(about.Text).split('\n');
    // A line break at the end of the text would make a fourth, empty element. The assertion also
    // guards the indexing below.
    ASSERT_EQ(lines.size(), 3) << about.Text;
    EXPECT_EQ(lines[0],
              QStringLiteral("这个小工具是为了方便自己使用Python常用的三种内置数据类型编写的。"));
    EXPECT_EQ(
        lines[1],
        QStringLiteral(
            "因为自己老是会忘记这三种类型中一些细小的差别，有时候会用错，所以它就诞生了^_^。"));
    // The build's version, as major.minor.
    EXPECT_TRUE(lines[2].contains(QStringLiteral("Quillet " QUILLET_EXPECTED_VERSION)) &&
                lines[2].contains(QStringLiteral("2026")))
        << lines[2].toStdString();
}

TEST_F(Form1Fixture, AnExceptionInACommandIsShownAndTheWindowGoesOn) {
    // No scripted answer: the prompt throws inside N1Click, started from the menu.
    Form->N1()->trigger();
    // The one dialog recorded is the message about the exception, under the window's own title;
    // the prompt that threw is not counted as shown.
    ASSERT_EQ(Dialogs.Shown().size(), 1U);
    EXPECT_EQ(Dialogs.Shown()[0].Kind, TShownDialog::TKind::MessageBox);
    EXPECT_EQ(Dialogs.Shown()[0].Caption, "Morvane");
    EXPECT_NE(Dialogs.Shown()[0].Text.find("No scripted answer"), std::string::npos);

    // The next command has to work as usual, and the list must then hold just this row, so the
    // failed one left nothing half entered.
    Enter({Row("a", "1")});
    EXPECT_EQ(Form->Rows(), std::vector<TEntryRow>{Row("a", "1")});
}

} // namespace
} // namespace quillet::testing
