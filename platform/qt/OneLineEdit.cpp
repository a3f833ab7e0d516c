#include "platform/qt/OneLineEdit.h"

#include <QLineEdit>
#include <QTextBoundaryFinder>
#include <QValidator>

#include <algorithm>

namespace quillet::platform {
namespace {

// Replaces every CR LF, CR and LF of `text` by one space; `cursor` (a position
// in `text`) is moved along.
void JoinLines(QString& text, int& cursor) {
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))) {
        return;
    }
    QString joined;
    joined.reserve(text.size());
    int movedCursor = cursor;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
            // One character fewer from here on; a cursor after the pair moves back.
            if (cursor > i + 1) {
                --movedCursor;
            }
            ++i;
            joined += QLatin1Char(' ');
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            joined += QLatin1Char(' ');
        } else {
            joined += c;
        }
    }
    text = joined;
    cursor = std::clamp(movedCursor, 0, static_cast<int>(text.size()));
}

// The largest position q in [from, to] where `text` may be cut (a grapheme
// cluster boundary, or `from` itself) such that text[from, q) holds at most
// `allowed` code points.
qsizetype CutPosition(const QString& text, qsizetype from, qsizetype to, int allowed) {
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    boundaries.setPosition(from);
    qsizetype cut = from;
    int used = 0;
    for (qsizetype next = boundaries.toNextBoundary(); next != -1 && next <= to;
         next = boundaries.toNextBoundary()) {
        used += CodePointCount(QStringView(text).sliced(cut, next - cut));
        if (used > allowed) {
            break;
        }
        cut = next;
    }
    return cut;
}

// Keeps a field's text one line and within its limit. Qt asks the validator
// after every change and takes the text it hands back; the validator knows the
// text before the change, so an insertion that does not fit is cut (as Qt's own
// maximum length does) rather than the end of the text.
class TOneLineValidator final : public QValidator {
public:
    TOneLineValidator(QLineEdit& edit, int maxCharacters)
        : QValidator(&edit), maxCharacters_(maxCharacters), previous_(edit.text()) {
        // Every accepted text, so the next change can be told from it.
        connect(&edit, &QLineEdit::textChanged, this,
                [this](const QString& text) { previous_ = text; });
    }

    State validate(QString& input, int& pos) const override {
        JoinLines(input, pos);
        if (maxCharacters_ > 0 && CodePointCount(input) > maxCharacters_) {
            Limit(input, pos);
        }
        return Acceptable;
    }

private:
    // Cuts what was inserted into previous_ so the text fits; when the text
    // before the change did not fit either, cuts the end.
    void Limit(QString& input, int& pos) const {
        const QString& before = previous_;
        const qsizetype shorter = std::min(before.size(), input.size());
        // The unchanged tail: the text after the cursor when it is the old
        // tail (an insertion ends at the cursor), else the common suffix.
        qsizetype tail = input.size() - pos;
        if (tail < 0 || tail > shorter || !before.endsWith(QStringView(input).sliced(pos))) {
            tail = 0;
            while (tail < shorter &&
                   before[before.size() - 1 - tail] == input[input.size() - 1 - tail]) {
                ++tail;
            }
        }
        qsizetype head = 0;
        while (head < shorter - tail && before[head] == input[head]) {
            ++head;
        }
        // Never between the two halves of a surrogate pair.
        if (head > 0 && input[head - 1].isHighSurrogate()) {
            --head;
        }
        if (tail > 0 && input[input.size() - tail].isLowSurrogate()) {
            --tail;
        }
        const qsizetype insertedEnd = input.size() - tail;
        const int kept = CodePointCount(QStringView(input).first(head)) +
                         CodePointCount(QStringView(input).sliced(insertedEnd));
        if (kept > maxCharacters_) {
            const qsizetype cut = CutPosition(input, 0, input.size(), maxCharacters_);
            input.truncate(cut);
            pos = std::min(pos, static_cast<int>(cut));
            return;
        }
        const qsizetype cut = CutPosition(input, head, insertedEnd, maxCharacters_ - kept);
        input.remove(cut, insertedEnd - cut);
        pos = static_cast<int>(cut);
    }

    int maxCharacters_;
    QString previous_;
};

} // namespace

int CodePointCount(QStringView text) noexcept {
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        }
        ++count;
    }
    return count;
}

void MakeOneLine(QLineEdit& edit, int maxCharacters) {
    // Qt's own maximum length counts UTF-16 units and cuts pairs: ours replaces it.
    edit.setMaxLength(32767);
    auto* validator = new TOneLineValidator(edit, maxCharacters);
    edit.setValidator(validator);
    // Qt validates changes only; the text already there is put through once.
    QString text = edit.text();
    int cursor = edit.cursorPosition();
    validator->validate(text, cursor);
    if (text != edit.text()) {
        edit.setText(text);
    }
}

} // namespace quillet::platform
