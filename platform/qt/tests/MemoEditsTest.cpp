// Random sequences of a user's edits in a memo holding a long line with every
// awkward character, its pieces short so that edits meet cuts and stand-ins all
// the time. After every step a copy gives what the user reads there: the line's
// characters where they are unchanged, what the user typed or pasted where they
// changed it. After undoing everything, the copy is the line again.
//
// The expectation is a model of the memo, one cell per document position with
// the character shown there and the text it stands for. It follows each step
// from what the step does and from what the document shows (the model never
// asks the memo what a character stands for); undo and redo return it to the
// state it had at the same depth of the document's undo stack.
//
//   QUILLET_MEMO_SEED=N        runs the sequence of seed N alone
//   QUILLET_MEMO_SEQUENCES=K   runs K sequences (2,000 unless told)
// A failing sequence is shrunk (steps left out while it still fails) and
// printed with its seed.
#include "platform/qt/Memo.h"
#include "testing/TestApplication.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMimeData>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quillet::platform {
namespace {

constexpr QChar Break = QChar::ParagraphSeparator; // how a document shows a paragraph break

// What the memo shows for the character `c` of a text.
QChar Shown(QChar c) {
    switch (c.unicode()) {
    case u'\n':
        return Break;
    case 0x2029:
    case u'\r':
        return QChar::LineSeparator;
    case 0xFDD0:
    case 0xFDD1:
        return QChar(0xFFFD);
    default:
        return c;
    }
}

std::string Escaped(const QString& text) {
    std::ostringstream out;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
            out << static_cast<char>(c.unicode());
        } else {
            out << "\\u" << std::hex << static_cast<int>(c.unicode()) << std::dec;
        }
    }
    return out.str();
}

// A memo whose copies and drags a test can make without a clipboard or a drag.
class TProbeMemo : public TMemo {
public:
    using TMemo::TMemo;

    int End() const { return document()->characterCount() - 1; }

    void Select(int from, int to) {
        QTextCursor cursor(document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    }

    // What a copy of [from, to) puts on the clipboard.
    QString Copy(int from, int to) {
        Select(from, to);
        const std::unique_ptr<QMimeData> mime(createMimeDataFromSelection());
        return mime->text();
    }

    // The characters the document holds, a paragraph break as U+2029.
    QString Raw() const {
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        return cursor.selectedText();
    }

    // What Qt does when the user drags [from, to) to `destination` inside the
    // memo: in one edit, the dragged text goes and the memo inserts the text of
    // the drag at the destination.
    void Move(int from, int to, int destination) {
        Select(from, to);
        const std::unique_ptr<QMimeData> dragged(createMimeDataFromSelection());
        QTextCursor source = textCursor();
        QTextCursor insertion(document());
        insertion.setPosition(destination);
        setTextCursor(insertion); // the memo's cursor follows the removal before it
        insertion.beginEditBlock();
        source.removeSelectedText();
        insertFromMimeData(dragged.get());
        insertion.endEditBlock();
    }
};

struct TCell {
    QChar Shown;
    QString Original; // empty for a cut, "\n" for a line break
};
using TModel = std::vector<TCell>;

QString OriginalText(const TModel& model, int from, int to) {
    QString text;
    for (int i = from; i < to; ++i) {
        text += model[static_cast<std::size_t>(i)].Original;
    }
    return text;
}

QString ShownText(const TModel& model) {
    QString text;
    for (const TCell& cell : model) {
        text += cell.Shown;
    }
    return text;
}

enum class TAction {
    Type,
    Return,
    ShiftReturn,
    Backspace,
    Delete,
    CutPaste,
    Paste,
    Move,
    Undo,
    Redo
};
constexpr const char* ActionNames[] = {"type",   "Return",        "Shift+Return", "Backspace",
                                       "Delete", "cut and paste", "paste",        "drag",
                                       "undo",   "redo"};

// One step. Positions are drawn when the step runs, from these numbers, so that
// any part of a sequence is a sequence too.
struct TStep {
    TAction Action;
    std::uint32_t A, B, C; // selection ends, destination; a text's seed
};

QString RandomText(std::mt19937& random, int length) {
    static const std::vector<QString> pieces{QStringLiteral("a"),
                                             QStringLiteral("b"),
                                             QStringLiteral("q"),
                                             QStringLiteral(" "),
                                             QString(QChar(0x2028)),
                                             QString(QChar(0x2029)),
                                             QString(QChar(0x00A0)),
                                             QString(QChar(0xFDD0)),
                                             QString(QChar(0xFDD1)),
                                             QStringLiteral("\r"),
                                             QString::fromUtf8("e\u0301"),
                                             QString::fromUtf8("\U0001F600"),
                                             QString::fromUtf8("\U0001F1EB\U0001F1F7"),
                                             QStringLiteral("\"")};
    QString text;
    for (int i = 0; i < length; ++i) {
        text += pieces[random() % pieces.size()];
    }
    return text;
}

// A generated line: zov=["...",...] and its line break.
QString RandomLine(std::mt19937& random) {
    QString line = QStringLiteral("zov=[");
    const int items = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < items; ++i) {
        line += (i > 0 ? QStringLiteral(",\"") : QStringLiteral("\"")) +
                RandomText(random, static_cast<int>(random() % 40)) + QLatin1Char('"');
    }
    return line + QStringLiteral("]\n");
}

class TSequence {
public:
    TSequence(QString line, int chunkLength) : line_(std::move(line)), memo_(nullptr, chunkLength) {
        memo_.SetText(line_);
        // The cells of the line: its characters, and a cut wherever the memo
        // shows a break the line does not have.
        if (!Inserted(0, line_, static_cast<int>(memo_.Raw().size()))) {
            failure_ = "the line is not shown as it is: " + Escaped(memo_.Raw());
        }
        QObject::connect(memo_.document(), &QTextDocument::undoCommandAdded,
                         [this] { ++stepsAdded_; });
    }

    const std::string& Failure() const { return failure_; }

    // Runs `step`, then checks the copies; false (and Failure()) on a difference.
    bool Run(const TStep& step) {
        if (!failure_.empty()) {
            return false;
        }
        const int end = memo_.End();
        const int a = Position(step.A, end);
        const int b = Position(step.B, end);
        const int from = std::min(a, b);
        const int to = std::max(a, b);
        QTextDocument& document = *memo_.document();
        switch (step.Action) {
        case TAction::Type:
        case TAction::Return:
        case TAction::ShiftReturn: {
            memo_.Select(from, to);
            Edit([&] {
                QString typed;
                if (step.Action == TAction::Type) {
                    typed = QStringLiteral("x");
                    QTest::keyClick(&memo_, 'x');
                } else if (step.Action == TAction::Return) {
                    typed = QStringLiteral("\n");
                    QTest::keyClick(&memo_, Qt::Key_Return);
                } else {
                    typed = QString(QChar(QChar::LineSeparator));
                    QTest::keyClick(&memo_, Qt::Key_Return, Qt::ShiftModifier);
                }
                Replace(from, to, typed, end);
            });
            break;
        }
        case TAction::Backspace:
        case TAction::Delete: {
            memo_.Select(a, a == b ? a : b);
            Edit([&] {
                QTest::keyClick(&memo_, step.Action == TAction::Backspace ? Qt::Key_Backspace
                                                                          : Qt::Key_Delete);
                const int removed = end - memo_.End();
                const int at = memo_.textCursor().position();
                model_.erase(model_.begin() + at, model_.begin() + at + removed);
            });
            break;
        }
        case TAction::CutPaste: {
            memo_.Select(from, to);
            QGuiApplication::clipboard()->clear();
            const QString expected = OriginalText(model_, from, to);
            Edit([&] {
                QTest::keySequence(&memo_, QKeySequence::Cut);
                Replace(from, to, QString(), end);
            });
            const QString cut = QGuiApplication::clipboard()->text();
            if (cut != expected) {
                return Fail("the cut put \"" + Escaped(cut) + "\" on the clipboard");
            }
            const int middle = memo_.End();
            const int at = step.C % 2 == 0 ? from : Position(step.C, middle);
            memo_.Select(at, at);
            Edit([&] {
                QTest::keySequence(&memo_, QKeySequence::Paste);
                Replace(at, at, cut, middle);
            });
            break;
        }
        case TAction::Paste: {
            std::mt19937 random(step.C);
            const QString pasted = RandomText(random, 1 + static_cast<int>(random() % 12));
            QGuiApplication::clipboard()->setText(pasted);
            memo_.Select(from, to);
            Edit([&] {
                QTest::keySequence(&memo_, QKeySequence::Paste);
                Replace(from, to, pasted, end);
            });
            break;
        }
        case TAction::Move: {
            const int destination = Position(step.C, end);
            if (from == to || (destination >= from && destination <= to)) {
                break;
            }
            const QString dragged = OriginalText(model_, from, to);
            Edit([&] {
                memo_.Move(from, to, destination);
                model_.erase(model_.begin() + from, model_.begin() + to);
                const int at = destination > to ? destination - (to - from) : destination;
                Inserted(at, dragged, memo_.End() - (end - (to - from)));
            });
            break;
        }
        case TAction::Undo:
        case TAction::Redo: {
            const bool undo = step.Action == TAction::Undo;
            const bool available = undo ? document.isUndoAvailable() : document.isRedoAvailable();
            QTest::keySequence(&memo_, undo ? QKeySequence::Undo : QKeySequence::Redo);
            std::vector<TModel>& back = undo ? undo_ : redo_;
            std::vector<TModel>& forth = undo ? redo_ : undo_;
            if (available && !back.empty()) {
                forth.push_back(std::move(model_));
                model_ = std::move(back.back());
                back.pop_back();
            }
            break;
        }
        }
        if (!failure_.empty()) {
            return false;
        }
        if (document.isUndoAvailable() != !undo_.empty() ||
            document.isRedoAvailable() != !redo_.empty()) {
            return Fail("the memo's undo and redo steps are not the edits made");
        }
        return Check(step);
    }

    // Undoes every edit: the copy is the line again.
    bool UndoAll() {
        for (int i = 0; failure_.empty() && memo_.document()->isUndoAvailable(); ++i) {
            if (!Run({TAction::Undo, 0, 0, 0}) || i > 1000) {
                return Fail("undoing every edit: " + failure_);
            }
        }
        const QString all = memo_.Copy(0, memo_.End());
        if (failure_.empty() && all != line_) {
            return Fail("after undoing everything the copy is " + Escaped(all));
        }
        return failure_.empty();
    }

private:
    // A position from 0 to `end`; half of them at a cut, a stand-in or a line
    // break, or one or two characters from it.
    int Position(std::uint32_t n, int end) const {
        std::vector<int> marked;
        for (std::size_t i = 0; i < model_.size(); ++i) {
            const TCell& cell = model_[i];
            if (cell.Original.size() != 1 || cell.Original[0] != cell.Shown) {
                marked.push_back(static_cast<int>(i));
            }
        }
        if (n % 2 == 0 || marked.empty()) {
            return static_cast<int>((n / 2) % static_cast<std::uint32_t>(end + 1));
        }
        const int near = marked[(n / 2) % marked.size()] + static_cast<int>((n / 64) % 5) - 2;
        return std::clamp(near, 0, end);
    }

    // Runs one edit (`edit` presses the keys and follows it in the model) and
    // follows the document's undo stack: an edit that adds an undo step puts the
    // state before it on the model's undo stack; one that Qt merges into the
    // last step (typing on) adds none; any change ends the redo steps.
    template <typename TEdit> void Edit(TEdit edit) {
        TModel before = model_;
        const QString shown = memo_.Raw();
        stepsAdded_ = 0;
        edit();
        if (stepsAdded_ > 1) {
            Fail("one edit made " + std::to_string(stepsAdded_) + " undo steps");
        }
        if (stepsAdded_ == 1) {
            undo_.push_back(std::move(before));
        }
        if (stepsAdded_ == 1 || memo_.Raw() != shown) {
            redo_.clear();
        }
    }

    // The step replaced [from, to) (of a document that ended at `end`) by `text`.
    void Replace(int from, int to, const QString& text, int end) {
        model_.erase(model_.begin() + from, model_.begin() + to);
        Inserted(from, text, memo_.End() - (end - (to - from)));
    }

    // `text` now stands at `at` in `count` document positions: each character
    // shown as the memo shows it, and any other break a cut.
    bool Inserted(int at, const QString& text, int count) {
        const QString raw = memo_.Raw().mid(at, count);
        TModel cells;
        qsizetype k = 0;
        for (const QChar shown : raw) {
            if (k < text.size() && shown == Shown(text[k])) {
                cells.push_back({shown, QString(text[k++])});
            } else if (shown == Break) {
                cells.push_back({shown, QString()});
            } else {
                return Fail("\"" + Escaped(text) + "\" is shown as \"" + Escaped(raw) + "\"");
            }
        }
        if (k != text.size()) {
            return Fail("\"" + Escaped(text) + "\" is shown as \"" + Escaped(raw) + "\"");
        }
        model_.insert(model_.begin() + at, cells.begin(), cells.end());
        return true;
    }

    bool Check(const TStep& step) {
        if (memo_.Raw() != ShownText(model_)) {
            return Fail("the memo shows \"" + Escaped(memo_.Raw()) + "\", expected \"" +
                        Escaped(ShownText(model_)) + "\"");
        }
        const int end = memo_.End();
        const QString all = memo_.Copy(0, end);
        if (all != OriginalText(model_, 0, end)) {
            return Fail("the copy of everything is \"" + Escaped(all) + "\", expected \"" +
                        Escaped(OriginalText(model_, 0, end)) + "\"");
        }
        const int a = Position(step.A ^ step.C, end);
        const int b = Position(step.B ^ step.C, end);
        const QString part = memo_.Copy(std::min(a, b), std::max(a, b));
        if (part != OriginalText(model_, std::min(a, b), std::max(a, b))) {
            return Fail("the copy of [" + std::to_string(std::min(a, b)) + ", " +
                        std::to_string(std::max(a, b)) + ") is \"" + Escaped(part) + "\"");
        }
        return true;
    }

    bool Fail(std::string why) {
        if (failure_.empty()) {
            failure_ = std::move(why);
        }
        return false;
    }

    QString line_;
    TProbeMemo memo_;
    TModel model_;
    std::vector<TModel> undo_; // the states undo returns to, the next one last
    std::vector<TModel> redo_;
    int stepsAdded_ = 0;
    std::string failure_;
};

struct TCase {
    QString Line;
    int ChunkLength;
    std::vector<TStep> Steps;
};

TCase RandomCase(std::uint32_t seed) {
    std::mt19937 random(seed);
    TCase test{RandomLine(random), 4 + static_cast<int>(random() % 40), {}};
    const int steps = 1 + static_cast<int>(random() % 14);
    for (int i = 0; i < steps; ++i) {
        const auto action = static_cast<TAction>(random() % std::size(ActionNames));
        test.Steps.push_back({action, static_cast<std::uint32_t>(random()),
                              static_cast<std::uint32_t>(random()),
                              static_cast<std::uint32_t>(random())});
    }
    return test;
}

// The failure of `test`, empty when it passes.
std::string Failure(const TCase& test) {
    TSequence sequence(test.Line, test.ChunkLength);
    for (const TStep& step : test.Steps) {
        if (!sequence.Run(step)) {
            return sequence.Failure();
        }
    }
    sequence.UndoAll();
    return sequence.Failure();
}

// Leaves out steps while the case still fails.
TCase Shrunk(TCase test) {
    for (bool shorter = true; shorter;) {
        shorter = false;
        for (std::size_t i = 0; i < test.Steps.size(); ++i) {
            TCase without = test;
            without.Steps.erase(without.Steps.begin() + static_cast<std::ptrdiff_t>(i));
            if (!Failure(without).empty()) {
                test = std::move(without);
                shorter = true;
                break;
            }
        }
    }
    return test;
}

std::string Described(std::uint32_t seed, const TCase& test) {
    std::ostringstream out;
    out << "seed " << seed << " (QUILLET_MEMO_SEED=" << seed << "), pieces of " << test.ChunkLength
        << ", line \"" << Escaped(test.Line) << "\"\n";
    for (const TStep& step : test.Steps) {
        out << "  " << ActionNames[static_cast<int>(step.Action)] << " " << step.A << " " << step.B
            << " " << step.C << "\n";
    }
    out << "fails: " << Failure(test);
    return out.str();
}

std::uint32_t Setting(const char* name, std::uint32_t otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr ? static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10))
                            : otherwise;
}

TEST(MemoEdits, EveryCopyIsWhatTheUserReadsAndUndoingEverythingGivesTheLineBack) {
    testing::TestApplication();
    const char* single = std::getenv("QUILLET_MEMO_SEED");
    const std::uint32_t first = single != nullptr ? Setting("QUILLET_MEMO_SEED", 0) : 1;
    const std::uint32_t count = single != nullptr ? 1 : Setting("QUILLET_MEMO_SEQUENCES", 2000);
    for (std::uint32_t seed = first; seed < first + count; ++seed) {
        const TCase test = RandomCase(seed);
        if (!Failure(test).empty()) {
            FAIL() << Described(seed, Shrunk(test));
        }
    }
    RecordProperty("sequences", static_cast<int>(count));
}

} // namespace
} // namespace quillet::platform
