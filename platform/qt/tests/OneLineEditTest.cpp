// One-line fields: no hidden limit keeps part of what is pasted, and a paste
// the field has to fix (line breaks joined, cut at its limit) is one step of
// its undo history like any other paste.
#include "platform/qt/OneLineEdit.h"
#include "testing/Printers.h"
#include "testing/TestApplication.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace quillet::platform {
namespace {

class OneLineEdit : public ::testing::Test {
protected:
    void SetUp() override { testing::TestApplication(); }

    // Pastes `text` at the field's cursor as a user does; the field then shows
    // what it makes of it.
    static void Paste(QLineEdit& edit, const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        QTest::keySequence(&edit, QKeySequence::Paste);
    }
};

TEST_F(OneLineEdit, AFieldWithoutALimitTakesEveryCharacterItIsGiven) {
    QLineEdit edit;
    MakeOneLine(edit);
    const QString emoji = QString::fromUtf8("\U0001F600").repeated(20000);
    Paste(edit, emoji);
    EXPECT_EQ(edit.text().size(), emoji.size());
    EXPECT_TRUE(edit.text() == emoji) << "the paste was changed";
    edit.setText(QString(40000, QLatin1Char('x')));
    EXPECT_EQ(edit.text().size(), 40000);
}

TEST_F(OneLineEdit, AFixedPasteIsUndoneLikeAnyOther) {
    struct TCase {
        const char* What;
        int Limit;
        QString Typed;
        QString Pasted;
        QString Shown;
    };
    const QString a249(249, QLatin1Char('a')); // with the q typed first, 5 short of 255
    const TCase cases[] = {
        {"line breaks joined", 0, "abc", "x\r\ny\nz", "abcx y z"},
        {"cut at the limit", 255, a249, QString(10, QLatin1Char('b')), a249 + "bbbbb"},
        {"both", 255, a249, "b\nbbbbbbb", a249 + "b bbb"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        QLineEdit edit;
        MakeOneLine(edit, test.Limit);
        QTest::keyClicks(&edit, QStringLiteral("q"));
        edit.insert(test.Typed);
        Paste(edit, test.Pasted);
        EXPECT_TRUE(QTest::qWaitFor([&] { return edit.text() == QString("q") + test.Shown; }))
            << edit.text().toStdString();
        QTest::keySequence(&edit, QKeySequence::Undo);
        EXPECT_EQ(edit.text(), QString("q") + test.Typed);
        QTest::keySequence(&edit, QKeySequence::Redo);
        EXPECT_EQ(edit.text(), QString("q") + test.Shown);
    }
}

} // namespace
} // namespace quillet::platform
