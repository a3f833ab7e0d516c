#include "ui/Unit1.h"

#include "ui_Unit1.h"

#include "hotkeys/HotKeySpy.h"
#include "platform/Exceptions.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/GuardedConnect.h"
#include "platform/qt/KeyboardFocus.h"
#include "platform/qt/Memo.h"
#include "platform/qt/OneLineEdit.h"
#include "platform/qt/Placement.h"

#include <QAbstractButton>
#include <QAction>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTextEdit>
#include <QTextOption>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace quillet {
namespace {

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The text that a memo holds after its lines were cleared and `line` was added:
// the line followed by one line break.
QString SingleLine(std::string_view line) {
    QString text = ToQString(line);
    text += QLatin1Char('\n');
    return text;
}

// HotKeySpy1's keys in the order of its items, each with the key a text field
// is given when the press is meant for it.
struct TStoredHotKey {
    hotkeys::TVirtKey VirtKey;
    Qt::Key FieldKey;
};
constexpr std::array<TStoredHotKey, 3> StoredHotKeys{{
    {hotkeys::vkF2, Qt::Key_F2},
    {hotkeys::vkInsert, Qt::Key_Insert},
    {hotkeys::vkDelete, Qt::Key_Delete},
}};

// The text field of ours that has the keyboard focus, asked of the window
// system (Qt's own record of the active window lags behind a move to another
// program); null when another program has the focus or the focus is on
// anything else of ours (the row list, a button).
QWidget* FocusedTextField() {
    const QWidget* window = platform::WindowWithKeyboardFocus();
    QWidget* focus = window != nullptr ? window->focusWidget() : nullptr;
    if (qobject_cast<QLineEdit*>(focus) != nullptr ||
        qobject_cast<QPlainTextEdit*>(focus) != nullptr ||
        qobject_cast<QTextEdit*>(focus) != nullptr) {
        return focus;
    }
    return nullptr;
}

constexpr std::string_view AboutCaption = "关于";
constexpr std::string_view AboutText =
    "这个小工具是为了方便自己使用Python常用的三种内置数据类型编写的。\n"
    "因为自己老是会忘记这三种类型中一些细小的差别，有时候会用错，所以它就诞生了^_^。\n"
    "Quillet " QUILLET_ABOUT_VERSION "，2026年12月。";

// What a screen reader says of the controls whose captions do not name them
// (the radio buttons and buttons are named by their captions, the variable
// name field by its label). In the interface's language; nothing on the screen
// changes.
constexpr std::string_view ListName = "条目列表";
constexpr std::string_view ListDescription =
    "每行一个条目。Insert 增加，F2 修改，Delete 删除；菜单键或 Shift+F10 打开右键菜单";
constexpr std::string_view EditDescription = "赋值语句左边的变量名";
constexpr std::string_view GenerateName = "生成";
constexpr std::string_view GenerateDescription = "生成一行 Python 代码，显示在右边的输出区";
constexpr std::string_view AboutName = "关于";
constexpr std::string_view OutputName = "生成的代码";
constexpr std::string_view OutputDescription = "生成的一行 Python 代码；Ctrl+A 全选，Ctrl+C 复制";
constexpr std::string_view HintName = "提示";
constexpr std::string_view HintDescription = "所选类型的说明";
// A row's cells are read with what they hold: the key and the value of a
// dictionary entry, or the content of a list or tuple item.
constexpr std::string_view KeyCellName = "键";
constexpr std::string_view ValueCellName = "值";
constexpr std::string_view ContentCellName = "内容";

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), platform::TComponent(nullptr), ui_(std::make_unique<Ui::TForm1>()) {
    // The form's font: Tahoma with a height of 11 pixels (8 points at 96 dots per
    // inch). Set in pixels so that the captions fit their boxes at any screen
    // resolution; where Tahoma is missing the application's fallback applies.
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);

    ui_->setupUi(this);

    // Opens at its stored place with its stored size (both from Unit1.ui); the
    // client area is the two panels, and the window neither resizes nor maximizes.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    move(QUILLET_FORM1_LEFT, QUILLET_FORM1_TOP);

    // Long lines (the generated one has no spaces) wrap at the area's width.
    for (QPlainTextEdit* memo : {ui_->Memo1, ui_->Memo2}) {
        memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    // The variable name is one line, as every row is (see OneLineEdit.h).
    platform::MakeOneLine(*ui_->Edit1);
    QHeaderView* header = ui_->ListView1->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionsClickable(false);
    // The column header is part of the list: it offers the list's context menu.
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    ui_->ListView1->viewport()->installEventFilter(this);

    // The context menu of the row list: Add, Modify, Delete, without shortcuts.
    PopupMenu1_ = new QMenu(this);
    PopupMenu1_->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1_->addAction(ui_->N1);
    PopupMenu1_->addAction(ui_->N3);
    PopupMenu1_->addAction(ui_->N2);

    SetAccessibleTexts();
    // The menu also opens from the keyboard: the Menu key (a context menu event
    // of the focused list) and Shift+F10, which Qt does not turn into one on X11.
    ui_->ListView1->installEventFilter(this);

    UpdateSelectorTabStops();
    ConnectHandlers();
    CreateHotKeySpy1();
    ui_->Edit1->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::ConnectHandlers() {
    using platform::ConnectGuarded;
    const std::array<std::pair<QRadioButton*, void (TForm1::*)()>, 3> selectors{{
        {ui_->RadioButton1, &TForm1::RadioButton1Click},
        {ui_->RadioButton2, &TForm1::RadioButton2Click},
        {ui_->RadioButton3, &TForm1::RadioButton3Click},
    }};
    for (const auto& [button, handler] : selectors) {
        // toggled fires for the button that becomes checked and the one that
        // loses the check, by mouse, keyboard or code; clicking the checked
        // button again fires nothing.
        ConnectGuarded(button, &QAbstractButton::toggled, this, [this, handler](bool checked) {
            UpdateSelectorTabStops();
            if (checked) {
                (this->*handler)();
            }
        });
    }
    ConnectGuarded(ui_->Button1, &QAbstractButton::clicked, this, [this] { Button1Click(); });
    ConnectGuarded(ui_->Button2, &QAbstractButton::clicked, this, [this] { Button2Click(); });
    ConnectGuarded(ui_->N1, &QAction::triggered, this, [this] { N1Click(); });
    ConnectGuarded(ui_->N2, &QAction::triggered, this, [this] { N2Click(); });
    ConnectGuarded(ui_->N3, &QAction::triggered, this, [this] { N3Click(); });
    ConnectGuarded(ui_->ListView1, &QWidget::customContextMenuRequested, this,
                   [this](const QPoint& pos) {
                       PopupMenu1_->popup(ui_->ListView1->viewport()->mapToGlobal(pos));
                   });
    QHeaderView* header = ui_->ListView1->horizontalHeader();
    ConnectGuarded(
        header, &QWidget::customContextMenuRequested, this,
        [this, header](const QPoint& pos) { PopupMenu1_->popup(header->mapToGlobal(pos)); });
}

// HotKeySpy1 as the form stores it: three enabled items without modifiers, F2,
// Insert and Delete in that order (their indexes are what HotKeySpy1HotKeys
// maps). They are read as a stored form is: each item added, its values applied
// through the setters in the order Enabled, Modifiers, VirtKey (the last one
// registers the key), then Loaded once everything is in place, which asks again
// for any key that was refused meanwhile.
void TForm1::CreateHotKeySpy1() {
    using namespace hotkeys;
    HotKeySpy1_ = new THotKeySpy(this); // owned and freed by this form
    HotKeySpy1_->BeginLoading();
    HotKeySpy1_->OnHotKeys = [this](platform::TObject* Sender, std::uint16_t HotKeyIndex) {
        HotKeySpy1HotKeys(Sender, HotKeyIndex);
    };
    for (const TStoredHotKey& key : StoredHotKeys) {
        THotKeyItem& item = HotKeySpy1_->HotKeys().Add();
        // Desktops that list the program's shortcuts (the portal) show the
        // command's name: the menu item's caption without its "[key]".
        if (const QAction* command = HotKeyCommand(item.Index())) {
            const QString caption = command->text();
            item.SetDescription(caption.left(caption.indexOf(u'[')).toStdString());
        }
        item.SetEnabled(true);
        item.SetModifiers({});
        item.SetVirtKey(key.VirtKey);
    }
    HotKeySpy1_->Loaded();
}

// The designed place is kept where the window fits. On a small logical screen
// (a 1280 x 1024 monitor at twice the scale is 640 x 512) the window moves the
// least that keeps it inside the available area of the screen it opens on.
// Done when first shown, when the frame (the title bar) is known.
void TForm1::showEvent(QShowEvent* event) {
    if (!placed_) {
        placed_ = true;
        const QRect frame = frameGeometry();
        QScreen* screen = QGuiApplication::screenAt(frame.topLeft());
        if (screen == nullptr) {
            screen = QGuiApplication::primaryScreen();
        }
        if (screen != nullptr) {
            const QPoint corner = platform::PlaceInside(frame, screen->availableGeometry());
            if (corner != frame.topLeft()) {
                move(corner);
            }
        }
    }
    QWidget::showEvent(event);
}

void TForm1::SetAccessibleTexts() {
    ui_->Label1->setBuddy(ui_->Edit1);
    ui_->Edit1->setAccessibleDescription(ToQString(EditDescription));
    ui_->ListView1->setAccessibleName(ToQString(ListName));
    ui_->ListView1->setAccessibleDescription(ToQString(ListDescription));
    ui_->Button1->setAccessibleName(ToQString(GenerateName));
    ui_->Button1->setAccessibleDescription(ToQString(GenerateDescription));
    ui_->Button2->setAccessibleName(ToQString(AboutName));
    ui_->Memo1->setAccessibleName(ToQString(OutputName));
    ui_->Memo1->setAccessibleDescription(ToQString(OutputDescription));
    ui_->Memo2->setAccessibleName(ToQString(HintName));
    ui_->Memo2->setAccessibleDescription(ToQString(HintDescription));
}

void TForm1::PopupMenu1FromKeyboard() {
    if (PopupMenu1_->isVisible()) {
        return; // Windows turns Shift+F10 into a context menu event as well
    }
    // At the selected row, where the user's attention is; else at the top of the rows.
    QTableWidget* list = ui_->ListView1;
    QPoint at(0, 0);
    if (const QPersistentModelIndex row = SelectedRow(); row.isValid()) {
        at = list->visualRect(list->model()->index(row.row(), 0)).bottomLeft();
    }
    PopupMenu1_->popup(list->viewport()->mapToGlobal(at));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->ListView1) {
        const bool menuKey =
            event->type() == QEvent::ContextMenu &&
            static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
        const bool shiftF10 = event->type() == QEvent::KeyPress &&
                              static_cast<QKeyEvent*>(event)->key() == Qt::Key_F10 &&
                              static_cast<QKeyEvent*>(event)->modifiers() == Qt::ShiftModifier;
        if (menuKey || shiftF10) {
            platform::GuardCallback([this] { PopupMenu1FromKeyboard(); });
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    // A double-click of the left button adds; the other buttons' double-clicks
    // (the middle one pastes on X11) are no command and are swallowed too, so
    // the list does not act on them either.
    if (watched == ui_->ListView1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            platform::GuardCallback([this] { ListView1DblClick(); });
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Only the checked selector is reached by Tab; the others still take the focus
// from a click or the arrow keys.
void TForm1::UpdateSelectorTabStops() {
    for (QRadioButton* button : {ui_->RadioButton1, ui_->RadioButton2, ui_->RadioButton3}) {
        button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

TLiteralKind TForm1::SelectedKind() const {
    if (ui_->RadioButton1->isChecked()) {
        return TLiteralKind::lkDictionary;
    }
    if (ui_->RadioButton2->isChecked()) {
        return TLiteralKind::lkList;
    }
    if (ui_->RadioButton3->isChecked()) {
        return TLiteralKind::lkTuple;
    }
    return TLiteralKind::lkDictionary;
}

std::vector<TEntryRow> TForm1::Rows() const {
    const QTableWidget* list = ui_->ListView1;
    std::vector<TEntryRow> rows;
    rows.reserve(static_cast<std::size_t>(list->rowCount()));
    for (int r = 0; r < list->rowCount(); ++r) {
        TEntryRow row;
        if (const QTableWidgetItem* caption = list->item(r, 0)) {
            row.Caption = caption->text().toStdString();
        }
        // A row's sub-items sit in the columns after the first one.
        for (int c = 1; c < list->columnCount(); ++c) {
            if (const QTableWidgetItem* sub = list->item(r, c)) {
                row.SubItems.push_back(sub->text().toStdString());
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

QTableWidget* TForm1::ListView1() const {
    return ui_->ListView1;
}
QAction* TForm1::N1() const {
    return ui_->N1;
}
QAction* TForm1::N2() const {
    return ui_->N2;
}
QAction* TForm1::N3() const {
    return ui_->N3;
}

void TForm1::SelectKind(TLiteralKind kind) {
    const TKindVocabulary& vocabulary = Vocabulary(kind);
    QTableWidget* list = ui_->ListView1;
    list->setColumnCount(0);
    list->setRowCount(0);
    list->setColumnCount(static_cast<int>(vocabulary.Columns.size()));
    int index = 0;
    for (const TColumnSpec& column : vocabulary.Columns) {
        list->setHorizontalHeaderItem(index, new QTableWidgetItem(ToQString(column.Caption)));
        list->setColumnWidth(index, column.Width);
        ++index;
    }
    ui_->Memo2->SetText(SingleLine(vocabulary.Hint));
}

void TForm1::RadioButton1Click() {
    SelectKind(TLiteralKind::lkDictionary);
}
void TForm1::RadioButton2Click() {
    SelectKind(TLiteralKind::lkList);
}
void TForm1::RadioButton3Click() {
    SelectKind(TLiteralKind::lkTuple);
}

void TForm1::Button1Click() {
    if (ui_->ListView1->rowCount() == 0) {
        return;
    }
    const std::vector<TEntryRow> rows = Rows();
    const std::string line = BuildLiteral(SelectedKind(), rows, ui_->Edit1->text().toStdString());
    ui_->Memo1->SetText(SingleLine(line));
}

void TForm1::Button2Click() {
    platform::MessageBox(AboutText, AboutCaption, platform::MB_OK);
}

void TForm1::ListView1DblClick() {
    ui_->N1->trigger();
}

QPersistentModelIndex TForm1::SelectedRow() const {
    const QModelIndexList selected = ui_->ListView1->selectionModel()->selectedRows(0);
    if (selected.isEmpty()) {
        return {};
    }
    const auto first = std::min_element(
        selected.begin(), selected.end(),
        [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    return QPersistentModelIndex(*first);
}

void TForm1::AppendRow(const std::string& caption, const std::string* value) {
    QTableWidget* list = ui_->ListView1;
    const int row = list->rowCount();
    list->insertRow(row);
    SetCellText(row, 0, caption);
    if (value != nullptr) {
        SetCellText(row, 1, *value);
    }
}

// Changes the text in place, so the row keeps its selection; creates the cell
// when it has none yet.
void TForm1::SetCellText(int row, int column, const std::string& text) {
    QTableWidget* list = ui_->ListView1;
    const QString value = QString::fromStdString(text);
    QTableWidgetItem* cell = list->item(row, column);
    if (cell != nullptr) {
        cell->setText(value);
    } else {
        cell = new QTableWidgetItem(value);
        list->setItem(row, column, cell);
    }
    const std::string_view role = !Vocabulary(SelectedKind()).HasValue() ? ContentCellName
                                  : column == 0                          ? KeyCellName
                                                                         : ValueCellName;
    cell->setData(Qt::AccessibleTextRole, ToQString(role) + QStringLiteral("：") + value);
}

void TForm1::N1Click() {
    const TLiteralKind kind = SelectedKind();
    const TKindVocabulary& vocabulary = Vocabulary(kind);

    const std::string caption = platform::InputBox(vocabulary.AddPrompt, vocabulary.AddPrompt, "");
    if (caption.empty()) {
        platform::MessageBox(vocabulary.EmptyMessage, NoticeCaption, platform::MB_OK);
        return;
    }
    std::string value;
    if (vocabulary.HasValue()) {
        value = platform::InputBox(vocabulary.AddValuePrompt, vocabulary.AddValuePrompt, "");
        if (value.empty()) {
            platform::MessageBox(vocabulary.EmptyValueMessage, NoticeCaption, platform::MB_OK);
            return;
        }
    }
    // The rows now have another kind's shape if the kind changed while a prompt
    // was open; a row of the old shape would not belong among them.
    if (SelectedKind() != kind) {
        return;
    }
    AppendRow(caption, vocabulary.HasValue() ? &value : nullptr);
}

void TForm1::N3Click() {
    QTableWidget* list = ui_->ListView1;
    // No rows, or none selected: nothing to modify.
    const QPersistentModelIndex row = SelectedRow();
    if (!row.isValid()) {
        return;
    }
    const TKindVocabulary& vocabulary = Vocabulary(SelectedKind());
    const auto cellText = [&](int column) {
        const QTableWidgetItem* cell = list->item(row.row(), column);
        return cell != nullptr ? cell->text().toStdString() : std::string();
    };

    // Another command may remove the row (or all rows) while a prompt is
    // open: the answer then has no row to go to, and the user is told so
    // rather than left to find the edit silently dropped.
    const auto rowGone = [&] {
        if (row.isValid()) {
            return false;
        }
        platform::MessageBox(RowGoneMessage, NoticeCaption, platform::MB_OK);
        return true;
    };
    const std::string caption =
        platform::InputBox(vocabulary.ModifyPrompt, vocabulary.ModifyPrompt, cellText(0));
    if (rowGone()) {
        return;
    }
    if (caption.empty()) {
        platform::MessageBox(vocabulary.EmptyMessage, NoticeCaption, platform::MB_OK);
        return;
    }
    std::string value;
    if (vocabulary.HasValue()) {
        value = platform::InputBox(vocabulary.ModifyValuePrompt, vocabulary.ModifyValuePrompt,
                                   cellText(1));
        if (rowGone()) {
            return;
        }
        if (value.empty()) {
            platform::MessageBox(vocabulary.EmptyValueMessage, NoticeCaption, platform::MB_OK);
            return;
        }
    }
    SetCellText(row.row(), 0, caption);
    if (vocabulary.HasValue()) {
        SetCellText(row.row(), 1, value);
    }
}

QAction* TForm1::HotKeyCommand(int HotKeyIndex) const {
    // The order of HotKeySpy1's items, not the menu's.
    switch (HotKeyIndex) {
    case 0:
        return ui_->N3;
    case 1:
        return ui_->N1;
    case 2:
        return ui_->N2;
    default:
        return nullptr;
    }
}

void TForm1::HotKeySpy1HotKeys(platform::TObject* /*Sender*/, std::uint16_t HotKeyIndex) {
    // The keys are system-wide, so the backend takes them before any of our
    // widgets sees them, our own text fields included, where F2, Insert and
    // Delete are editing keys. While the user types in one of them (a prompt's
    // field, the variable name, the output or hint area) the press is the
    // field's: it gets the key, pressed and released, and no command runs.
    if (HotKeyIndex < StoredHotKeys.size()) {
        if (QWidget* field = FocusedTextField()) {
            const Qt::Key key = StoredHotKeys[HotKeyIndex].FieldKey;
            const Qt::KeyboardModifiers modifiers = QGuiApplication::queryKeyboardModifiers();
            QKeyEvent press(QEvent::KeyPress, key, modifiers);
            QCoreApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, key, modifiers);
            QCoreApplication::sendEvent(field, &release);
            return;
        }
    }
    if (QAction* command = HotKeyCommand(HotKeyIndex)) {
        command->trigger();
    }
}

void TForm1::N2Click() {
    QTableWidget* list = ui_->ListView1;
    // No rows, or none selected: nothing to delete.
    const QPersistentModelIndex row = SelectedRow();
    if (!row.isValid()) {
        return;
    }
    list->removeRow(row.row());
    // Qt selects a neighbour of the removed row; nothing stays selected instead,
    // so that a second Delete (a held or repeated hot key) removes no row that the
    // user did not pick.
    list->clearSelection();
}

} // namespace quillet
