// The real dialogs on a real X server: typed into, confirmed and cancelled with
// the keyboard as a user would.
#include "platform/qt/Dialogs.h"
#include "testing/Printers.h"
#include "testing/TestApplication.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quillet::platform {
namespace {

class RealDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLET_SKIP_WITHOUT_X_DISPLAY();
        testing::TestApplication();
    }

    void TearDown() override {
        poll.reset();
        watchdog.reset();
    }

    // Runs `action` on the modal dialog as soon as it is open and shown. A dialog
    // still open five seconds after this call is closed with a test failure, so
    // one that never appears or never closes fails instead of hanging. Both
    // timers belong to this call: the next call or the end of the test stops
    // them, so they never touch a later dialog.
    void WhenOpen(std::function<void(QWidget&)> action) {
        poll = std::make_unique<QTimer>();
        poll->setInterval(10);
        QObject::connect(poll.get(), &QTimer::timeout, poll.get(), [this, action] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (dialog == nullptr || !dialog->isVisible()) {
                return;
            }
            poll->stop();
            action(*dialog);
        });
        poll->start();
        watchdog = std::make_unique<QTimer>();
        watchdog->setSingleShot(true);
        QObject::connect(watchdog.get(), &QTimer::timeout, watchdog.get(), [] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                ADD_FAILURE() << "the dialog was still open after 5 s";
                dialog->close();
            }
        });
        watchdog->start(5000);
    }

    std::unique_ptr<QTimer> poll;
    std::unique_ptr<QTimer> watchdog;
};

TEST_F(RealDialogs, InputBoxTypedIntoAndConfirmedWithEnter) {
    WhenOpen([](QWidget& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("InputBoxEdit"));
        auto* prompt = dialog.findChild<QLabel*>(QStringLiteral("InputBoxPrompt"));
        ASSERT_NE(edit, nullptr);
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("请输入需要修改的List的内容"));
        EXPECT_EQ(prompt->text(), QStringLiteral("请输入需要修改的List的内容"));
        EXPECT_EQ(edit->selectedText(), QStringLiteral("旧的"));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_LE((dialog.frameGeometry().center() - screen.center()).manhattanLength(), 2)
            << "centred on the screen";
        // The default is selected, so typing replaces it.
        QTest::keyClicks(edit, QStringLiteral("new value"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    EXPECT_EQ(InputBox("请输入需要修改的List的内容", "请输入需要修改的List的内容", "旧的"),
              "new value");
}

TEST_F(RealDialogs, InputBoxCancelledWithEscapeReturnsTheDefault) {
    WhenOpen([](QWidget& dialog) {
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("InputBoxEdit"));
        ASSERT_NE(edit, nullptr);
        QTest::keyClicks(edit, QStringLiteral("typed, then dropped"));
        QTest::keyClick(edit, Qt::Key_Escape);
    });
    EXPECT_EQ(InputBox("c", "p", "default"), "default");
}

// What an insertion into the prompt's field leaves there: at most 255
// characters (code points), cut at a character boundary from the inserted text,
// and one line.
TEST_F(RealDialogs, InputBoxKeepsAtMost255CharactersAndOneLine) {
    const QString emoji = QString::fromUtf8("\U0001F600");
    const QString accented = QString::fromUtf8("e\u0301"); // e and a combining acute accent
    const auto times = [](const QString& text, int n) { return text.repeated(n); };
    const QString x254(254, QLatin1Char('x'));
    struct TCase {
        const char* What;
        QString Default;
        int Cursor; // where the insertion goes; -1: replaces the selected default
        QString Inserted;
        QString Kept;
    };
    const TCase cases[] = {
        {"plain letters", "", -1, QString(300, QLatin1Char('x')), QString(255, QLatin1Char('x'))},
        {"emoji count once each", "", -1, times(emoji, 300), times(emoji, 255)},
        {"200 emoji fit", "", -1, times(emoji, 200), times(emoji, 200)},
        {"a base keeps its marks", "", -1, x254 + accented, x254},
        {"the insertion is cut, not the end", x254, 0, emoji + emoji + emoji, emoji + x254},
        {"line breaks become spaces", "", -1, "a\r\nb\rc\nd", "a b c d"},
        {"a line break counts as its space", x254, 254, "\r\nz", x254 + " "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        WhenOpen([&c](QWidget& dialog) {
            auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("InputBoxEdit"));
            ASSERT_NE(edit, nullptr);
            if (c.Cursor >= 0) {
                edit->setCursorPosition(c.Cursor);
            }
            edit->insert(c.Inserted);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        EXPECT_EQ(QString::fromStdString(InputBox("c", "p", c.Default.toStdString())), c.Kept);
    }
}

TEST_F(RealDialogs, MessageBoxHasOnlyOkAndNoIconAndClosesWithEnter) {
    WhenOpen([](QWidget& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("提示"));
        EXPECT_EQ(box->text(), QStringLiteral("对不起，键不能为空"));
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->buttons().size(), 1);
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(MessageBox("对不起，键不能为空", "提示", MB_OK), IDOK);
}

// What a screen reader reads of each control of an open dialog that takes
// the focus (AT-SPI and UI Automation both ask Qt's accessible interface).
std::vector<std::pair<std::string, QString>> FocusableNames(QWidget& dialog) {
    std::vector<std::pair<std::string, QString>> names;
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisible()) {
            continue;
        }
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        names.emplace_back(widget->metaObject()->className(),
                           accessible != nullptr ? accessible->text(QAccessible::Name) : QString());
    }
    std::ranges::sort(names);
    return names;
}

TEST_F(RealDialogs, ScreenReadersReadTheDialogsAndEveryControlByName) {
    using Names = std::vector<std::pair<std::string, QString>>;
    WhenOpen([](QWidget& dialog) {
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&dialog)->text(QAccessible::Name),
                  QStringLiteral("请输入List的内容"));
        // The field is named by its prompt.
        EXPECT_EQ(FocusableNames(dialog), (Names{{"QLineEdit", QStringLiteral("请输入List的内容")},
                                                 {"QPushButton", QStringLiteral("取消")},
                                                 {"QPushButton", QStringLiteral("确定")}}));
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(InputBox("请输入List的内容", "请输入List的内容", ""), "");

    WhenOpen([](QWidget& dialog) {
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&dialog)->text(QAccessible::Name),
                  QStringLiteral("提示"));
        // Its text takes the focus too where the style lets it be selected from
        // the keyboard; then it is read as itself.
        const Names names = FocusableNames(dialog);
        EXPECT_NE(
            std::ranges::find(names, Names::value_type{"QPushButton", QStringLiteral("确定")}),
            names.end());
        for (const auto& [type, name] : names) {
            EXPECT_FALSE(name.isEmpty()) << type;
        }
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    EXPECT_EQ(MessageBox("对不起，键不能为空", "提示", MB_OK), IDOK);
}

} // namespace
} // namespace quillet::platform
