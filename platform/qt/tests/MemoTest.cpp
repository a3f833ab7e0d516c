// TMemo gives back exactly the text it was given, through Text() and through
// the clipboard, for the characters a text document cannot hold as themselves
// and across the cuts that lay a long line out in pieces; the user's edits
// change the copy as they change what is shown.
#include "platform/qt/Memo.h"
#include "testing/Printers.h"
#include "testing/TestApplication.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace quillet::platform {
namespace {

// Every character a document turns into something else, line breaks, and a
// base with its mark and a surrogate pair each where a cut would fall.
QString Awkward() {
    const QString specials = QString::fromUtf8("a\u00a0b\u2028c\u2029d\ufdd0e\ufdd1f\rg\ufffch");
    const auto run = [](char c, qsizetype n) { return QString(n, QLatin1Char(c)); };
    return specials + QLatin1Char('\n') + run('x', TMemo::ChunkLength - 1) +
           QString::fromUtf8("e\u0301") + run('y', TMemo::ChunkLength - 1) +
           QString::fromUtf8("\U0001F600") + run('z', 2 * TMemo::ChunkLength) + specials +
           QLatin1Char('\n');
}

class Memo : public ::testing::Test {
protected:
    void SetUp() override {
        testing::TestApplication();
        Box = std::make_unique<TMemo>();
        Box->resize(300, 176);
        Box->show();
    }

    // Selects the document positions [from, to) and copies them to the clipboard.
    QString Copy(int from, int to) {
        QTextCursor cursor(Box->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        Box->setTextCursor(cursor);
        QGuiApplication::clipboard()->clear();
        Box->copy();
        return QGuiApplication::clipboard()->text();
    }
    int End() const { return Box->document()->characterCount() - 1; }

    std::unique_ptr<TMemo> Box;
};

TEST_F(Memo, CopyOfEverythingIsTheTextCharacterForCharacter) {
    const std::vector<QString> texts{
        QString::fromUtf8("zov=[\"a\u00a0b\",\"c\u2028d\",\"e\u2029f\",\"g\ufdd0h\"]\n"),
        QString(TMemo::ChunkLength * 3 + 17, QLatin1Char('q')) + QLatin1Char('\n'),
        Awkward(),
        QString(),
    };
    for (const QString& text : texts) {
        Box->SetText(text);
        EXPECT_EQ(Box->Text(), text);
        Box->selectAll();
        QGuiApplication::clipboard()->clear();
        Box->copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    }
}

TEST_F(Memo, LongLinesArePaintedInPiecesThatSplitNoCharacter) {
    const QString text = Awkward();
    Box->SetText(text);
    ASSERT_GT(Box->document()->blockCount(), 4) << "the long line was not cut";
    for (QTextBlock block = Box->document()->begin(); block.isValid(); block = block.next()) {
        EXPECT_LE(block.length() - 1, TMemo::ChunkLength + 4);
        const QString shown = block.text();
        if (!shown.isEmpty()) {
            EXPECT_FALSE(shown.front().isLowSurrogate()) << "a pair split at " << block.position();
            EXPECT_NE(shown.front().category(), QChar::Mark_NonSpacing)
                << "a mark split from its base at " << block.position();
        }
    }
}

// Clusters longer than the small window a boundary can be judged from: flags
// (pairs of regional indicators, whose pairing is counted from the run's
// start), emoji joined by ZWJ, a base with more marks than a piece holds.
TEST_F(Memo, PiecesStartAtGraphemeClusterBoundaries) {
    const auto repeated = [](const QString& piece, qsizetype length) {
        QString text;
        while (text.size() < length) {
            text += piece;
        }
        return text;
    };
    const QString flag = QString::fromUtf8("\U0001F1EB\U0001F1F7");
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString marks = QString(5000, QChar(0x0301));
    const std::vector<QString> lines{
        QStringLiteral("zov=[\"") + repeated(flag, 3 * TMemo::ChunkLength),
        QStringLiteral("zova=[\"") + repeated(flag, 3 * TMemo::ChunkLength),
        QStringLiteral("zovab=[\"") + repeated(flag, 3 * TMemo::ChunkLength),
        QStringLiteral("zovabc=[\"") + repeated(flag, 3 * TMemo::ChunkLength),
        QStringLiteral("z=[\"") + repeated(family, 3 * TMemo::ChunkLength),
        QStringLiteral("zo=[\"") + repeated(family, 3 * TMemo::ChunkLength),
        QString(TMemo::ChunkLength - 3, QLatin1Char('x')) + QLatin1Char('e') + marks +
            QLatin1Char('y'),
    };
    for (const QString& line : lines) {
        const QString text = line + QLatin1Char('\n');
        Box->SetText(text);
        ASSERT_EQ(Box->Text(), text);
        ASSERT_GT(Box->document()->blockCount(), 2) << "the line was not cut";
        QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
        qsizetype start = 0; // of each piece in the text: the pieces hold its characters in order
        for (QTextBlock block = Box->document()->begin(); block.isValid(); block = block.next()) {
            boundaries.setPosition(start);
            EXPECT_TRUE(boundaries.isAtBoundary())
                << "a piece starts inside a cluster, at " << start << " of \""
                << text.mid(start - 8, 16).toStdString() << "\"";
            start += block.length() - 1;
        }
    }
}

TEST_F(Memo, PartialSelectionsCopyTheCharactersTheyCover) {
    Box->SetText(QString::fromUtf8("a\u00a0b\u2029c\ufdd0d\n"));
    EXPECT_EQ(Copy(1, 4), QString::fromUtf8("\u00a0b\u2029"));
    EXPECT_EQ(Copy(4, 7), QString::fromUtf8("c\ufdd0d"));

    // Across cuts, anywhere: the two halves of a split make the whole.
    const QString text = Awkward();
    Box->SetText(text);
    std::vector<int> splits;
    for (QTextBlock block = Box->document()->begin(); block.isValid(); block = block.next()) {
        for (int offset : {-2, -1, 0, 1, 2}) {
            splits.push_back(block.position() + offset);
        }
    }
    for (const int split : splits) {
        if (split < 0 || split > End()) {
            continue;
        }
        const QString head = Copy(0, split);
        const QString tail = Copy(split, End());
        EXPECT_EQ(head + tail, text) << "split at " << split;
        EXPECT_TRUE(text.startsWith(head)) << "split at " << split;
    }
}

TEST_F(Memo, EditsChangeTheCopyAsTheyChangeWhatIsShown) {
    const QString line = QString(TMemo::ChunkLength, QLatin1Char('x')) +
                         QString(TMemo::ChunkLength / 2, QLatin1Char('y')) +
                         QString::fromUtf8("\u2029");
    Box->SetText(line);
    ASSERT_EQ(Box->document()->blockCount(), 2);
    const int cut = Box->document()->begin().next().position() - 1;
    Box->setFocus();
    QTextCursor cursor(Box->document());

    // Typed at the end of the first piece: part of the line, no break.
    cursor.setPosition(cut);
    Box->setTextCursor(cursor);
    QTest::keyClicks(Box.get(), QStringLiteral("A"));
    QString expected = line;
    expected.insert(TMemo::ChunkLength, QLatin1Char('A'));
    EXPECT_EQ(Box->Text(), expected);

    // A line break the user types is one.
    cursor.setPosition(3);
    Box->setTextCursor(cursor);
    QTest::keyClick(Box.get(), Qt::Key_Return);
    expected.insert(3, QLatin1Char('\n'));
    EXPECT_EQ(Box->Text(), expected);

    // Deleting the stand-in at the end deletes the character it stood for.
    cursor.movePosition(QTextCursor::End);
    Box->setTextCursor(cursor);
    QTest::keyClick(Box.get(), Qt::Key_Backspace);
    expected.chop(1);
    EXPECT_EQ(Box->Text(), expected);
}

} // namespace
} // namespace quillet::platform
