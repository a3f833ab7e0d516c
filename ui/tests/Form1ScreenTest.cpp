// Form1 on a real X server: keyboard focus and tab order, captions that fit their
// boxes in the fonts of this machine, and the window's picture for a person to
// look at (written to QUILLET_SCREENSHOT_PATH).
#include "ui/tests/Form1Fixture.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QStyleOptionButton>

#include <cstdlib>

namespace quillet::testing {
namespace {

using enum TLiteralKind;

class Form1OnScreen : public Form1Fixture {
protected:
    void SetUp() override {
        QUILLET_SKIP_WITHOUT_X_DISPLAY();
        Form1Fixture::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    }

    static QString FocusName() {
        const QWidget* focus = QApplication::focusWidget();
        return focus != nullptr ? focus->objectName() : QStringLiteral("(none)");
    }
};

TEST_F(Form1OnScreen, FocusStartsInTheVariableNameAndTabVisitsTheTabOrder) {
    EXPECT_EQ(FocusName(), QStringLiteral("Edit1"));
    QStringList visited;
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << FocusName();
    }
    // Only the checked selector is a tab stop; the list comes after the name box.
    EXPECT_EQ(visited, (QStringList{"ListView1", "Button1", "Button2", "Memo1", "Memo2",
                                    "RadioButton1", "Edit1"}));

    Select(lkTuple);
    Find<QLineEdit>("Edit1")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(FocusName(), QStringLiteral("RadioButton3"));
}

// On a screen where it fits (1280 x 1024), the window opens at its designed place.
// The place is the design's; the frame's size is the platform's (Windows adds its
// own title bar and borders), so only where it opens and that it fits are checked.
TEST_F(Form1OnScreen, OpensAtItsDesignedPlaceWhereItFits) {
    EXPECT_EQ(Form->frameGeometry().topLeft(), QPoint(192, 111));
    EXPECT_TRUE(Form->screen()->availableGeometry().contains(Form->frameGeometry()))
        << "frame " << Form->frameGeometry().width() << "x" << Form->frameGeometry().height();
}

TEST_F(Form1OnScreen, EveryCaptionFitsItsBox) {
    if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
        EXPECT_EQ(QFontInfo(Form->font()).family(), QStringLiteral("WenQuanYi Micro Hei"));
    }
    const QFontMetrics metrics(Form->font());
    for (const char* name : {"RadioButton1", "RadioButton2", "RadioButton3"}) {
        const auto* button = Find<QRadioButton>(name);
        // The room the style leaves for the caption beside the indicator.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room =
            button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
        EXPECT_LE(metrics.horizontalAdvance(button->text()), room.width()) << name;
        EXPECT_LE(metrics.height(), button->height()) << name;
    }
    const auto* label = Find<QLabel>("Label1");
    EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width());
    EXPECT_LE(metrics.height(), label->height());
    for (const char* name : {"Button1", "Button2"}) {
        const auto* button = Find<QPushButton>(name);
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        EXPECT_LE(metrics.horizontalAdvance(button->text()) + 2 * margin, button->width()) << name;
    }
}

TEST_F(Form1OnScreen, PictureOfTheWindowIsWritten) {
    Enter({Row("a", "1")});
    Form->Button1Click();
    // Paints now and puts the picture on the server ahead of the grab's request.
    Form->repaint();

    QImage picture;
    qsizetype colours = 0;
    const auto drawn = [&] {
        picture = Form->screen()
                      ->grabWindow(Form->winId())
                      .toImage()
                      .convertToFormat(QImage::Format_RGB32);
        QSet<QRgb> seen;
        for (int y = 0; y < picture.height(); y += 3) {
            for (int x = 0; x < picture.width(); x += 3) {
                seen.insert(picture.pixel(x, y));
            }
        }
        colours = seen.size();
        return colours > 20;
    };
    EXPECT_TRUE(QTest::qWaitFor(drawn, 5000)) << "the window was not drawn: " << colours;
    ASSERT_EQ(picture.size(), QSize(565, 229));

    const QString path = QStringLiteral(QUILLET_SCREENSHOT_PATH);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(picture.save(path)) << path.toStdString();
}

} // namespace
} // namespace quillet::testing
