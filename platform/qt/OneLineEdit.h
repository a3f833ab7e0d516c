#pragma once
// One-line text fields that hold exactly what they show.
//
// A QLineEdit shows every line break in its text as a space but keeps the break
// itself, so a pasted "a<LF>b" looks like one line and is two. MakeOneLine turns
// each line break that enters the field (CR LF, CR, LF), by typing, pasting,
// dropping, an input method or setText, into the one space it shows. With a
// limit, the field holds at most that many characters (Unicode code points, not
// UTF-16 units); what does not fit of an insertion is dropped at a character
// boundary, so no surrogate pair is split and no base character loses its
// combining marks.

#include <QString>

class QLineEdit;

namespace quillet::platform {

// Installs the rules above on `edit` (through a validator that `edit` owns).
// `maxCharacters` 0 means no limit of our own. The text already in the field is
// brought under the rules at once.
void MakeOneLine(QLineEdit& edit, int maxCharacters = 0);

// The number of Unicode code points of `text` (a surrogate pair counts once).
[[nodiscard]] int CodePointCount(QStringView text) noexcept;

} // namespace quillet::platform
