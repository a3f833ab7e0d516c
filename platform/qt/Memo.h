#pragma once
// TMemo: a multi-line text box that holds any text exactly, gives exactly that
// text back (to Text() and to every copy or drag from it), and shows a very
// long line in time linear in its length.
//
// Exactly: a text document cannot hold some characters as themselves (it turns
// U+2029, U+FDD0, U+FDD1 and CR into paragraph breaks), and Qt's plain-text copy
// turns U+2028 into a line break and U+00A0 into a space. The memo shows the
// first kind through stand-ins (U+2029 and CR as a line separator, U+FDD0 and
// U+FDD1 as U+FFFD); a copy gives back the originals and every other character
// as it is. Only "\n" is a line break.
//
// Linear: Qt lays a paragraph out whole, and a paragraph without break
// opportunities (a generated line of quoted items has none) takes time that
// grows with the square of its length; no wrap mode avoids laying out the whole
// paragraph. A line longer than the chunk length is therefore cut into
// paragraphs of about that many characters, at grapheme cluster boundaries; the
// plain-text layout only lays out the paragraphs that are shown. The cuts are no
// part of the text: Text() and copies leave them out. What they cost: a very
// long line's wrapped lines end early once every chunk.
//
// What a stand-in stands for, and which paragraph breaks are cuts, is written
// in the document itself (as properties of those characters' formats), so undo,
// redo, moves and deletions carry it with the characters. Text the user types
// has neither; text pasted or dropped into the memo is shown the same way as
// SetText shows it, so a copy pasted back copies the same again.

#include <QPlainTextEdit>
#include <QString>

class QKeyEvent;
class QMimeData;
class QTextCursor;

namespace quillet::platform {

class TMemo : public QPlainTextEdit {
public:
    // The longest paragraph the memo lets Qt lay out in one piece, unless one
    // grapheme cluster is longer.
    static constexpr qsizetype ChunkLength = 4096;

    explicit TMemo(QWidget* parent = nullptr, qsizetype chunkLength = ChunkLength);

    // Replaces the content with `text` ("\n" separates lines); clears the undo history.
    void SetText(QStringView text);
    // The content as SetText was given it, with the user's edits since.
    [[nodiscard]] QString Text() const;
    // The same for the document positions [from, to).
    [[nodiscard]] QString TextBetween(int from, int to) const;

protected:
    // The selection's text as Text() gives it, as plain text only.
    [[nodiscard]] QMimeData* createMimeDataFromSelection() const override;
    // Pastes and drops: the text is shown as SetText shows it, in one undo step.
    void insertFromMimeData(const QMimeData* source) override;
    // Line breaks and the characters stand-ins use, typed without a stand-in's
    // or a cut's mark.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Inserts `text` at `cursor` with its stand-ins and cuts.
    void Insert(QTextCursor& cursor, QStringView text) const;

    qsizetype chunkLength_;
};

} // namespace quillet::platform
