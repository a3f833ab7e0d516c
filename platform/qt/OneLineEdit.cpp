#include "platform/qt/OneLineEdit.h"

#include <QEvent>
#include <QLineEdit>
#include <QTextBoundaryFinder>
#include <QValidator>

#include <algorithm>
#include <limits>
#include <optional>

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
// after every change; the validator knows the text before the change, so an
// insertion that does not fit is cut (as Qt's own maximum length does) rather
// than the end of the text.
//
// A text the validator changes would replace the field's undo history (Qt sets
// it anew), so a change that needs fixing is refused instead: Qt undoes it, and
// the fixed change is then made as an insertion of its own, one more step of the
// history. It is made as soon as the event that brought the change is done, and
// at the latest before the field's next event. A text set by the program (which
// Qt does not undo) is fixed at once.
class TOneLineValidator final : public QValidator {
public:
    TOneLineValidator(QLineEdit& edit, int maxCharacters)
        : QValidator(&edit), edit_(edit), maxCharacters_(maxCharacters), previous_(edit.text()) {
        connect(&edit, &QLineEdit::textChanged, this, [this](const QString& text) {
            QString fixed = text;
            int cursor = edit_.cursorPosition();
            if (Fix(fixed, cursor)) {
                pending_.reset();
                edit_.setText(fixed);
                return;
            }
            // Every accepted text, so the next change can be told from it.
            previous_ = text;
        });
        edit.installEventFilter(this);
    }

    State validate(QString& input, int& pos) const override {
        QString fixed = input;
        int cursor = pos;
        if (!Fix(fixed, cursor)) {
            return Acceptable;
        }
        pending_ = TPending{previous_, fixed};
        // Qt's validate is const; making the change later is this object's job.
        auto* self = const_cast<TOneLineValidator*>(this);
        QMetaObject::invokeMethod(
            self, [self] { self->ApplyPending(); }, Qt::QueuedConnection);
        return Invalid;
    }

    // The text `text` is to be, cursor and all; false when it already is.
    bool Fix(QString& text, int& pos) const {
        const QString before = text;
        JoinLines(text, pos);
        if (maxCharacters_ > 0 && CodePointCount(text) > maxCharacters_) {
            Limit(text, pos);
        }
        return text != before;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::DragEnter:
        case QEvent::Drop:
        case QEvent::FocusOut:
        case QEvent::Hide:
            ApplyPending();
            break;
        default:
            break;
        }
        return QValidator::eventFilter(watched, event);
    }

private:
    struct TPending {
        QString Before; // the text the refused change was made to
        QString Fixed;  // and what it makes of it, fixed
    };

    // Makes the refused change again as the insertion that turns the text it
    // was made to into the fixed text.
    void ApplyPending() {
        if (!pending_) {
            return;
        }
        const TPending pending = std::move(*pending_);
        pending_.reset();
        if (edit_.text() != pending.Before) {
            return; // the field has changed since
        }
        const QString& before = pending.Before;
        const QString& fixed = pending.Fixed;
        const qsizetype shorter = std::min(before.size(), fixed.size());
        qsizetype head = 0;
        while (head < shorter && before[head] == fixed[head]) {
            ++head;
        }
        qsizetype tail = 0;
        while (tail < shorter - head &&
               before[before.size() - 1 - tail] == fixed[fixed.size() - 1 - tail]) {
            ++tail;
        }
        if (head > 0 && fixed[head - 1].isHighSurrogate()) {
            --head;
        }
        if (tail > 0 && fixed[fixed.size() - tail].isLowSurrogate()) {
            --tail;
        }
        const auto replaced = static_cast<int>(before.size() - tail - head);
        if (replaced > 0) {
            edit_.setSelection(static_cast<int>(head), replaced);
        } else {
            edit_.setCursorPosition(static_cast<int>(head));
        }
        edit_.insert(fixed.sliced(head, fixed.size() - tail - head));
    }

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

    QLineEdit& edit_;
    int maxCharacters_;
    QString previous_;
    mutable std::optional<TPending> pending_;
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
    // Qt's own maximum length counts UTF-16 units and cuts pairs (by default at
    // 32,767): ours replaces it, and without one of ours there is none.
    edit.setMaxLength(std::numeric_limits<int>::max());
    auto* validator = new TOneLineValidator(edit, maxCharacters);
    edit.setValidator(validator);
    // Qt validates changes only; the text already there is put through once.
    QString text = edit.text();
    int cursor = edit.cursorPosition();
    if (validator->Fix(text, cursor)) {
        edit.setText(text);
    }
}

} // namespace quillet::platform
