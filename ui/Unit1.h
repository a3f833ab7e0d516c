#pragma once
// The main window Form1: the kind selector, the row list with its row commands
// (Add, Modify, Delete), the variable name, Generate and About. The controls come
// from the form description Unit1.ui and keep their designer names as object
// names (Panel1, RadioButton1..3, ListView1, Label1, Edit1, Button1, Button2,
// Memo1, Memo2, PopupMenu1 with N1, N3, N2).
//
// The handlers are public so that other routes (hot keys, tests) can run them;
// every route the window itself offers reaches them through guarded connections,
// so an exception never leaves a handler into Qt. Prompts and messages go through
// the dialog seam of platform/qt (Dialogs.h).
//
// Rows may be removed while a command's prompt is open (a command started on top
// of it, for instance by a hot key); a command re-checks its row after every
// prompt and stops without any change when the row is gone.
//
// The form is also the owner component of its non-visual components: the hot
// key component HotKeySpy1 binds F2, Insert and Delete, system-wide, to Modify,
// Add and Delete, and gives the keys back when the form is destroyed.

#include "literal/Literal.h"
#ifndef Q_MOC_RUN // moc cannot parse the C++20 library headers that this one pulls in
#include "platform/Components.h"
#endif

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class QAction;
class QEvent;
class QShowEvent;
class QLineEdit;
class QMenu;
class QPersistentModelIndex;
class QPlainTextEdit;
class QRadioButton;
class QTableWidget;

namespace Ui {
class TForm1;
}

namespace quillet {

namespace hotkeys {
class THotKeySpy;
}

class TForm1 : public QWidget, public platform::TComponent {
    Q_OBJECT

public:
    // Builds the form from its description, HotKeySpy1 included: its items are
    // applied as stored and its keys registered with the system.
    explicit TForm1(QWidget* parent = nullptr);
    // Destroys the owned components first, so every hot key is given back.
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    [[nodiscard]] std::string_view ClassName() const override { return "TForm1"; }

    // Kind selector: each runs when its button becomes checked. Replaces the
    // columns, removes every row and shows the kind's hint; the output and the
    // variable name stay.
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    // Generate: with at least one row, writes the literal line (followed by one
    // line break) as the only content of Memo1; with none, leaves Memo1 alone.
    void Button1Click();
    // About: a modal message captioned "关于".
    void Button2Click();
    // Double-click on the row list, on a row or not: runs N1's click (Add).
    void ListView1DblClick();
    // Add: asks for the row's text(s) and appends a row; an empty answer shows
    // the kind's message and adds nothing.
    void N1Click();
    // Delete: removes the selected row; nothing when no row is selected.
    void N2Click();
    // Modify: asks for new text(s) for the selected row, the current ones as
    // defaults; an empty answer shows the kind's message and changes nothing.
    void N3Click();
    // A hot key of HotKeySpy1: index 0 (F2) runs N3's click (Modify), 1 (Insert)
    // N1's (Add), 2 (Delete) N2's (Delete); any other index does nothing. While
    // a text field of ours (QLineEdit, QPlainTextEdit, QTextEdit) has the focus
    // in the window that really holds the keyboard focus now (as the window
    // system says, see platform::WindowWithKeyboardFocus), that field gets the
    // key instead (press and release, the modifiers held now) and no command
    // runs.
    void HotKeySpy1HotKeys(platform::TObject* Sender, std::uint16_t HotKeyIndex);

    // The kind whose selector button is checked, tested in selector order.
    [[nodiscard]] TLiteralKind SelectedKind() const;
    // The rows of ListView1 in display order.
    [[nodiscard]] std::vector<TEntryRow> Rows() const;

    // The designer's objects, for the routes outside this class (hot keys, tests).
    [[nodiscard]] QTableWidget* ListView1() const;
    [[nodiscard]] QMenu* PopupMenu1() const noexcept { return PopupMenu1_; }
    [[nodiscard]] QAction* N1() const;
    [[nodiscard]] QAction* N2() const;
    [[nodiscard]] QAction* N3() const;
    [[nodiscard]] hotkeys::THotKeySpy* HotKeySpy1() const noexcept { return HotKeySpy1_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ConnectHandlers();
    // Names and descriptions for screen readers (AT-SPI, UI Automation).
    void SetAccessibleTexts();
    // The context menu opened from the keyboard (Menu key, Shift+F10).
    void PopupMenu1FromKeyboard();
    void CreateHotKeySpy1();
    // The menu command of HotKeySpy1's item `HotKeyIndex`; null for none.
    [[nodiscard]] QAction* HotKeyCommand(int HotKeyIndex) const;
    void SelectKind(TLiteralKind kind);
    void UpdateSelectorTabStops();
    // The selected row as a handle that turns invalid when the row goes away.
    [[nodiscard]] QPersistentModelIndex SelectedRow() const;
    void AppendRow(const std::string& caption, const std::string* value);
    void SetCellText(int row, int column, const std::string& text);

    std::unique_ptr<Ui::TForm1> ui_;
    QMenu* PopupMenu1_;
    hotkeys::THotKeySpy* HotKeySpy1_ = nullptr; // owned by this form as a component
    bool placed_ = false;                       // kept inside its screen when first shown
};

} // namespace quillet
