#pragma once
// TMemo: a multi-line text box that holds any text exactly, gives exactly that
// text back (to Text() and to every copy or drag from it), and shows a very
// long line in time linear in its length.
//
// Exactly: a text document cannot hold some characters as themselves (it turns
// U+2029, U+FDD0, U+FDD1 and CR into paragraph breaks), and Qt's plain-text copy
// turns U+2028 into a line break and U+00A0 into a space. SetText shows the
// first kind through stand-ins (U+2029 and CR as a line separator, U+FDD0 and
// U+FDD1 as U+FFFD) and remembers where they stand; a copy gives back the
// originals and every other character as it is. Only "\n" is a line break.
//
// Linear: Qt lays a paragraph out whole, and a paragraph without break
// opportunities (a generated line of quoted items has none) takes time that
// grows with the square of its length. SetText therefore cuts a line longer
// than ChunkLength into paragraphs of about ChunkLength characters, at character
// boundaries; the plain-text layout only lays out the paragraphs that are shown.
// The cuts are no part of the text: Text() and copies leave them out. What they
// cost: a very long line's wrapped lines end early once every ChunkLength
// characters.
//
// Stand-ins and cuts follow the user's edits; an edit that removes one of them
// leaves ordinary text (a line break the user types is a line break).

#include <QPlainTextEdit>
#include <QString>

#include <vector>

class QMimeData;

namespace quillet::platform {

class TMemo : public QPlainTextEdit {
public:
    // The longest paragraph SetText lets Qt lay out in one piece.
    static constexpr qsizetype ChunkLength = 4096;

    explicit TMemo(QWidget* parent = nullptr);

    // Replaces the content with `text` ("\n" separates lines); clears the undo history.
    void SetText(QStringView text);
    // The content as SetText was given it, with the user's edits since.
    [[nodiscard]] QString Text() const;
    // The same for the document positions [from, to).
    [[nodiscard]] QString TextBetween(int from, int to) const;

protected:
    // The selection's text as Text() gives it, as plain text only.
    [[nodiscard]] QMimeData* createMimeDataFromSelection() const override;

private:
    // A document position that holds a stand-in (Original is the character it
    // stands for) or a cut (Original 0: a paragraph break that is no text).
    struct TMark {
        int Position;
        char16_t Original;
    };

    void FollowEdit(int position, int removed, int added);

    std::vector<TMark> marks_; // by position
    bool setting_ = false;
};

} // namespace quillet::platform
