/*
 * Fills a caller's widget with fixed-position controls in two side-by-side panes, and gives it a
 * menu that is built but not popped up. The form's own properties come first, then the left pane,
 * the right pane and the menu. Each control hangs from the form through Qt parents, so destroying
 * the form frees them. It needs a live QApplication and should run before show(), since children
 * added to a visible widget stay hidden.
 */
#include "bench/plain_form_widgets.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QWidget>

namespace quillet::bench {
namespace {

// Keeps the widget's own type, so setChecked or setPlainText can be chained without a cast.
template <typename TWidget> TWidget* Place(TWidget* widget, int x, int y, int width, int height) {
    widget->setGeometry(x, y, width, height);
    return widget;
}

QPlainTextEdit* Memo(QWidget* parent, int y, int height) {
    auto* memo = Place(new QPlainTextEdit(parent), 0, y, 300, height);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With no horizontal bar, an overlong word must break anywhere or its end would be
    // unreachable.
    memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return memo;
}

} // namespace

void BuildPlainForm(QWidget& form) {
    form.setWindowTitle(QStringLiteral("Morvane"));
    QFont font(QStringLiteral("Tahoma"));
    // Pixels rather than points keep the text in step with the pixel geometry below.
    font.setPixelSize(11);
    form.setFont(font);
    form.setFixedSize(565, 229);
    form.move(192, 111);
    QIcon icon;
    QDirIterator renderings(QStringLiteral(":/icons"), {QStringLiteral("*.png")}, QDir::Files,
                            QDirIterator::Subdirectories);
    // One icon collects every PNG, and Qt picks among them by requested size; with none found it
    // stays null.
    while (renderings.hasNext()) {
        icon.addFile(renderings.next());
    }
    form.setWindowIcon(icon);

    auto* left = Place(new QWidget(&form), 0, 0, 265, 229);
    // A shared parent makes the three radio buttons mutually exclusive.
    Place(new QRadioButton(QStringLiteral("Dictionary"), left), 4, 1, 73, 17)->setChecked(true);
    Place(new QRadioButton(QStringLiteral("List"), left), 122, 1, 41, 17);
    Place(new QRadioButton(QStringLiteral("Tuple"), left), 215, 1, 50, 16);
    auto* list = Place(new QTableWidget(0, 2, left), 0, 17, 265, 159);
    list->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->verticalHeader()->setVisible(false);
    list->verticalHeader()->setDefaultSectionSize(17);
    // Two columns take 240 of the 265 pixels, leaving 25 for frame and scroll bar.
    list->horizontalHeader()->setDefaultSectionSize(120);
    Place(new QLabel(QStringLiteral("变量名:"), left), 3, 181, 40, 13);
    Place(new QLineEdit(QStringLiteral("zov"), left), 47, 178, 218, 21);
    Place(new QPushButton(QStringLiteral("生 成"), left), 21, 203, 75, 25);
    Place(new QPushButton(QStringLiteral("关 于"), left), 160, 203, 75, 25);

    auto* right = Place(new QWidget(&form), 265, 0, 300, 229);
    Memo(right, 0, 176);
    // Starts where the upper memo ends: 176 + 53 = 229, the form's height.
    Memo(right, 176, 53)->setPlainText(QStringLiteral("Dictionary有点象Perl中的 %(哈希)\n"));

    auto* menu = new QMenu(&form);
    menu->addAction(QStringLiteral("增加[Insert]"));
    menu->addAction(QStringLiteral("修改[F2]"));
    menu->addAction(QStringLiteral("删除[Delete]"));
}

} // namespace quillet::bench
