#include "platform/qt/Memo.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <algorithm>

namespace quillet::platform {
namespace {

constexpr char16_t BeginningOfFrame = 0xFDD0; // what QTextDocument reads as a frame's start
constexpr char16_t EndOfFrame = 0xFDD1;       // and end
constexpr char16_t Replacement = 0xFFFD;

// On a stand-in's format: the character it stands for.
constexpr int OriginalProperty = QTextFormat::UserProperty + 1;
// On a paragraph break's format: the break is a cut, no text.
constexpr int CutProperty = QTextFormat::UserProperty + 2;

// The character a document shows in place of `c`; `c` itself when it can hold it.
char16_t StandIn(char16_t c) noexcept {
    switch (c) {
    case QChar::ParagraphSeparator:
    case u'\r':
        return QChar::LineSeparator;
    case BeginningOfFrame:
    case EndOfFrame:
        return Replacement;
    default:
        return c;
    }
}

QTextCharFormat StandInFormat(char16_t original) {
    QTextCharFormat format;
    format.setProperty(OriginalProperty, static_cast<int>(original));
    return format;
}

QTextCharFormat CutFormat() {
    QTextCharFormat format;
    format.setProperty(CutProperty, true);
    return format;
}

// Whether the paragraph break before `block` is a cut. (A block's character
// format is the format of the break that precedes it.)
bool FollowsCut(const QTextBlock& block) {
    return block.charFormat().boolProperty(CutProperty);
}

bool IsPlainAscii(QChar c) noexcept {
    return c.unicode() >= 0x20 && c.unicode() < 0x7F;
}

// The first grapheme cluster boundary of `text` at or after `at`, where `start`
// is a boundary before `at`. Two plain ASCII characters always have one between
// them; otherwise the boundaries are found in [start, at + reach): one before
// that window's end depends only on the window (a rule looks one character
// ahead at most), so the reach grows until one is found (a cluster may be long:
// a base with many marks, a run of regional indicators, an emoji sequence).
qsizetype NextBoundary(QStringView text, qsizetype start, qsizetype at) {
    if (IsPlainAscii(text[at - 1]) && IsPlainAscii(text[at])) {
        return at;
    }
    for (qsizetype reach = 64;; reach *= 2) {
        const qsizetype end = std::min(text.size(), at + reach);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data() + start, end - start);
        finder.setPosition(at - start);
        const qsizetype next = finder.isAtBoundary() ? at : start + finder.toNextBoundary();
        if (next < end || end == text.size()) {
            return next;
        }
    }
}

} // namespace

TMemo::TMemo(QWidget* parent, qsizetype chunkLength)
    : QPlainTextEdit(parent), chunkLength_(std::max<qsizetype>(1, chunkLength)) {}

void TMemo::SetText(QStringView text) {
    setPlainText(QString());
    QTextDocument* document = this->document();
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    Insert(cursor, text);
    cursor.endEditBlock();
    document->setUndoRedoEnabled(true);
    document->setModified(false);
    moveCursor(QTextCursor::Start);
}

void TMemo::Insert(QTextCursor& cursor, QStringView text) const {
    const QTextCharFormat plain;
    qsizetype runStart = 0; // characters from here on are inserted as they are, in one go
    const auto flush = [&](qsizetype end) {
        if (end > runStart) {
            cursor.insertText(text.sliced(runStart, end - runStart).toString(), plain);
        }
        runStart = end;
    };
    qsizetype pieceStart = 0; // where the current paragraph starts in `text`
    qsizetype cutAt = -1;     // where it ends, once its length calls for a cut
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\n') {
            flush(i);
            cursor.insertBlock(QTextBlockFormat(), plain);
            runStart = i + 1;
            pieceStart = i + 1;
            cutAt = -1;
            continue;
        }
        if (i - pieceStart >= chunkLength_) {
            if (cutAt < i) {
                cutAt = NextBoundary(text, pieceStart, i);
            }
            if (i == cutAt) {
                flush(i);
                cursor.insertBlock(QTextBlockFormat(), CutFormat());
                pieceStart = i;
                cutAt = -1;
            }
        }
        const char16_t standIn = StandIn(c);
        if (standIn != c) {
            flush(i);
            cursor.insertText(QString(QChar(standIn)), StandInFormat(c));
            runStart = i + 1;
        }
    }
    flush(text.size());
}

// Qt gives what is typed the format of the character before the cursor, and
// with it a stand-in's or a cut's property: a line separator typed after the
// stand-in for U+2029 would copy as U+2029, a line break typed after a cut would
// be no text. What could be read so is inserted here, without either; other
// characters may carry them (they are read only on stand-ins and breaks).
void TMemo::keyPressEvent(QKeyEvent* event) {
    QString typed;
    if (event->matches(QKeySequence::InsertParagraphSeparator)) {
        typed = QStringLiteral("\n");
    } else if (event->matches(QKeySequence::InsertLineSeparator)) {
        typed = QChar(QChar::LineSeparator);
    } else if (!event->modifiers().testAnyFlags(Qt::ControlModifier | Qt::AltModifier |
                                                Qt::MetaModifier) &&
               (event->text().contains(QChar::LineSeparator) ||
                event->text().contains(QChar(Replacement)))) {
        typed = event->text();
    }
    if (typed.isEmpty() || isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    QTextCursor cursor = textCursor();
    if (typed == QStringLiteral("\n")) {
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    } else {
        cursor.insertText(typed, QTextCharFormat());
    }
    setTextCursor(cursor);
    ensureCursorVisible();
    event->accept();
}

QString TMemo::Text() const {
    return TextBetween(0, document()->characterCount() - 1);
}

QString TMemo::TextBetween(int from, int to) const {
    QString text;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int start = std::max(from, fragment.position());
            const int end = std::min(to, fragment.position() + fragment.length());
            if (start >= end) {
                continue;
            }
            const QString characters =
                fragment.text().mid(start - fragment.position(), end - start);
            const auto original =
                static_cast<char16_t>(fragment.charFormat().intProperty(OriginalProperty));
            if (original == 0) {
                text += characters;
                continue;
            }
            // A stand-in's format may also reach characters typed next to it.
            for (const QChar c : characters) {
                text += c.unicode() == StandIn(original) ? QChar(original) : c;
            }
        }
        const int paragraphBreak = block.position() + block.length() - 1;
        const QTextBlock next = block.next();
        if (next.isValid() && paragraphBreak >= from && paragraphBreak < to && !FollowsCut(next)) {
            text += QLatin1Char('\n');
        }
    }
    return text;
}

QMimeData* TMemo::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto* mime = new QMimeData;
    mime->setText(TextBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return mime;
}

void TMemo::insertFromMimeData(const QMimeData* source) {
    if (source == nullptr || !source->hasText()) {
        return;
    }
    // The memo's own cursor stands where the text goes and moves past it as it
    // is inserted. It is brought into view later: a drop calls this inside its
    // own edit, and the layout of a document still being changed is not ready.
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    Insert(cursor, source->text());
    cursor.endEditBlock();
    QMetaObject::invokeMethod(this, &TMemo::ensureCursorVisible, Qt::QueuedConnection);
}

} // namespace quillet::platform
