#include "platform/qt/Memo.h"

#include <QMimeData>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace quillet::platform {
namespace {

constexpr char16_t BeginningOfFrame = 0xFDD0; // what QTextDocument reads as a frame's start
constexpr char16_t EndOfFrame = 0xFDD1;       // and end
constexpr char16_t Replacement = 0xFFFD;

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

// Whether `text` may be cut before position `i` without splitting a character
// (a surrogate pair, a base and its combining marks, an emoji sequence). Looks
// at a small window only, so that cutting a long text stays linear.
bool IsCharacterBoundary(QStringView text, qsizetype i) {
    constexpr qsizetype Reach = 16;
    const qsizetype from = std::max<qsizetype>(0, i - Reach);
    const qsizetype to = std::min(text.size(), i + Reach);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data() + from, to - from);
    finder.setPosition(i - from);
    return finder.isAtBoundary();
}

} // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int removed, int added) { FollowEdit(position, removed, added); });
}

void TMemo::SetText(QStringView text) {
    QString shown;
    shown.reserve(text.size() + text.size() / ChunkLength + 1);
    std::vector<TMark> marks;
    qsizetype paragraphStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\n') {
            shown += QChar(c);
            paragraphStart = shown.size();
            continue;
        }
        if (shown.size() - paragraphStart >= ChunkLength && IsCharacterBoundary(text, i)) {
            marks.push_back({static_cast<int>(shown.size()), 0});
            shown += QChar(QChar::ParagraphSeparator);
            paragraphStart = shown.size();
        }
        const char16_t standIn = StandIn(c);
        if (standIn != c) {
            marks.push_back({static_cast<int>(shown.size()), c});
        }
        shown += QChar(standIn);
    }
    setting_ = true;
    setPlainText(shown);
    setting_ = false;
    marks_ = std::move(marks);
}

QString TMemo::Text() const {
    return TextBetween(0, document()->characterCount() - 1);
}

QString TMemo::TextBetween(int from, int to) const {
    QTextCursor cursor(document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    // The document's own characters, with U+2029 for each paragraph break.
    const QString raw = cursor.selectedText();
    QString text;
    text.reserve(raw.size());
    auto mark = std::ranges::lower_bound(marks_, from, {}, &TMark::Position);
    for (qsizetype k = 0; k < raw.size(); ++k) {
        if (mark != marks_.end() && mark->Position == from + k) {
            if (mark->Original != 0) {
                text += QChar(mark->Original);
            }
            ++mark;
            continue;
        }
        const QChar c = raw[k];
        text += c == QChar::ParagraphSeparator ? QChar(u'\n') : c;
    }
    return text;
}

QMimeData* TMemo::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto* mime = new QMimeData;
    mime->setText(TextBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return mime;
}

// Marks in the removed range go (their character is no longer there); the
// marks after it move by the change in length.
void TMemo::FollowEdit(int position, int removed, int added) {
    if (setting_ || marks_.empty()) {
        return;
    }
    const auto first = std::ranges::lower_bound(marks_, position, {}, &TMark::Position);
    const auto last =
        std::ranges::lower_bound(first, marks_.end(), position + removed, {}, &TMark::Position);
    const auto rest = marks_.erase(first, last);
    for (auto it = rest; it != marks_.end(); ++it) {
        it->Position += added - removed;
    }
}

} // namespace quillet::platform
