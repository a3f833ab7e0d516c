#include "literal/Literal.h"

#include <cstring>

namespace quillet {
namespace {

// Copies `text` to `out` and returns the position just past it. memcpy on a
// precomputed buffer keeps the inner loop free of capacity checks.
char* Put(char* out, std::string_view text) noexcept {
    if (!text.empty()) {
        std::memcpy(out, text.data(), text.size());
    }
    return out + text.size();
}

char* Put(char* out, char c) noexcept {
    *out = c;
    return out + 1;
}

std::string_view ValueOf(const TEntryRow& row) noexcept {
    return row.SubItems.empty() ? std::string_view{} : std::string_view{row.SubItems.front()};
}

} // namespace

std::string BuildLiteral(TLiteralKind kind, std::span<const TEntryRow> rows,
                         std::string_view variableName) {
    const TKindVocabulary& vocabulary = Vocabulary(kind);
    const bool dictionary = kind == TLiteralKind::lkDictionary;
    const bool trailingComma = kind == TLiteralKind::lkTuple && rows.size() == 1;

    // First pass: the exact length, so that the string is allocated once.
    std::size_t length =
        variableName.size() + 1 + vocabulary.OpenBracket.size() + vocabulary.CloseBracket.size();
    if (!rows.empty()) {
        length += rows.size() - 1; // separators between items
    }
    if (trailingComma) {
        ++length;
    }
    for (const TEntryRow& row : rows) {
        length += row.Caption.size() + 2;
        if (dictionary) {
            length += ValueOf(row).size() + 3; // `:` and the value's two quotes
        }
    }

    std::string result(length, '\0');
    char* out = result.data();
    out = Put(out, variableName);
    out = Put(out, '=');
    out = Put(out, vocabulary.OpenBracket);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TEntryRow& row = rows[i];
        if (i != 0) {
            out = Put(out, ',');
        }
        out = Put(out, '"');
        out = Put(out, row.Caption);
        if (dictionary) {
            out = Put(out, std::string_view{"\":\""});
            out = Put(out, ValueOf(row));
        }
        out = Put(out, '"');
    }
    if (trailingComma) {
        out = Put(out, ',');
    }
    Put(out, vocabulary.CloseBracket);
    return result;
}

} // namespace quillet
