#pragma once
// How GoogleTest prints our values in a failure message: texts and rows as a
// reader of the window sees them.

#include "literal/Literal.h"

#include <QString>

#include <ostream>
#include <string>

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace quillet {
// Readable rows in test failures: "key":"value".
inline void PrintTo(const TEntryRow& row, std::ostream* os) {
    *os << '"' << row.Caption << '"';
    for (const std::string& sub : row.SubItems) {
        *os << ":\"" << sub << '"';
    }
}
} // namespace quillet
