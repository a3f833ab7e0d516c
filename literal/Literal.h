#pragma once
// The three Python collection kinds the tool writes, their fixed per-kind texts,
// and the rendering of rows, kind and variable name into the one output line.
// Plain C++20, no dependency beyond the standard library. All texts are UTF-8.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The collection kind, in selector order. Exactly one is selected at a time;
// lkDictionary at start-up.
enum class TLiteralKind : std::uint8_t { lkDictionary, lkList, lkTuple };

inline constexpr std::array<TLiteralKind, 3> AllLiteralKinds{
    TLiteralKind::lkDictionary, TLiteralKind::lkList, TLiteralKind::lkTuple};

// One row of the row list. Caption holds the key (Dictionary) or the content
// (List, Tuple); SubItems holds exactly one text, the value, for a Dictionary row
// and nothing otherwise.
struct TEntryRow {
    std::string Caption;
    std::vector<std::string> SubItems;

    friend bool operator==(const TEntryRow&, const TEntryRow&) = default;
};

// A column of the row list as a kind sets it: caption and width in pixels.
struct TColumnSpec {
    std::string_view Caption;
    int Width;
};

// Everything that differs between the kinds. An empty text means "this kind has
// no such step" (only Dictionary asks for a value).
struct TKindVocabulary {
    std::string_view SelectorCaption;
    std::span<const TColumnSpec> Columns; // set when the kind is selected, in order
    std::string_view OpenBracket;
    std::string_view CloseBracket;
    std::string_view AddPrompt;         // prompt (and dialog caption) for the first text
    std::string_view AddValuePrompt;    // prompt for the value; empty unless Dictionary
    std::string_view ModifyPrompt;      // prompt for changing the first text
    std::string_view ModifyValuePrompt; // prompt for changing the value; empty unless Dictionary
    std::string_view EmptyMessage;      // shown when the first text is empty
    std::string_view EmptyValueMessage; // shown when the value is empty; empty unless Dictionary
    std::string_view Hint;              // one line shown under the output area

    // Whether a row of this kind carries a value besides its caption.
    [[nodiscard]] constexpr bool HasValue() const noexcept { return !AddValuePrompt.empty(); }
};

namespace detail {
inline constexpr std::array<TColumnSpec, 2> DictionaryColumns{{{"Keys", 100}, {"Values", 100}}};
inline constexpr std::array<TColumnSpec, 1> ContentColumns{{{"Content", 200}}};
} // namespace detail

// The vocabulary table, indexed by the kind's ordinal. Prefer Vocabulary(kind).
inline constexpr std::array<TKindVocabulary, 3> KindVocabularies{{
    {
        .SelectorCaption = "Dictionary",
        .Columns = detail::DictionaryColumns,
        .OpenBracket = "{",
        .CloseBracket = "}",
        .AddPrompt = "请输入Dictionary类型的键",
        .AddValuePrompt = "请输入Dictionary类型的值",
        .ModifyPrompt = "请输入需要修改的Dictionary的键",
        .ModifyValuePrompt = "请输入需要修改的Dictionary的值",
        .EmptyMessage = "对不起，键不能为空",
        .EmptyValueMessage = "对不起，值不能为空",
        .Hint = "Dictionary有点象Perl中的 %(哈希)",
    },
    {
        .SelectorCaption = "List",
        .Columns = detail::ContentColumns,
        .OpenBracket = "[",
        .CloseBracket = "]",
        .AddPrompt = "请输入List的内容",
        .AddValuePrompt = {},
        .ModifyPrompt = "请输入需要修改的List的内容",
        .ModifyValuePrompt = {},
        .EmptyMessage = "对不起，内容不能为空",
        .EmptyValueMessage = {},
        .Hint = "List可以使用切片、append、insert、extend、remove操作",
    },
    {
        .SelectorCaption = "Tuple",
        .Columns = detail::ContentColumns,
        .OpenBracket = "(",
        .CloseBracket = ")",
        .AddPrompt = "请输入Tuple的内容",
        .AddValuePrompt = {},
        .ModifyPrompt = "请输入需要修改的Tuple的内容",
        .ModifyValuePrompt = {},
        .EmptyMessage = "对不起，内容不能为空",
        .EmptyValueMessage = {},
        .Hint = "Tuple是不可变的。一旦创建了一个Tuple就不能以任何方式改变它。",
    },
}};

[[nodiscard]] constexpr const TKindVocabulary& Vocabulary(TLiteralKind kind) noexcept {
    return KindVocabularies[static_cast<std::size_t>(kind)];
}

// Caption of every message box that the row commands show.
inline constexpr std::string_view NoticeCaption = "提示";
// Shown when the row being modified went away while its prompt was open
// (another command deleted it, or the kind changed and cleared the list).
inline constexpr std::string_view RowGoneMessage = "对不起，要修改的项已不存在";

// Renders `variableName=<open>"item","item"...<close>` with no spaces and no
// escaping: every caption and value is copied between double quotes exactly as
// it is, and the variable name is taken unchanged (it may be empty).
//
// Dictionary rows render as "key":"value" from Caption and SubItems[0]; a row
// without a sub-item renders an empty value. List and Tuple rows render their
// Caption only. "," stands between items; the one exception is a Tuple of one
// item, which ends with "," (`t=("x",)`), since `("x")` would be a plain string.
// Zero rows give the brackets with nothing between them.
//
// The result is built in a single allocation of its exact size; the cost is
// linear in the output length.
[[nodiscard]] std::string BuildLiteral(TLiteralKind kind, std::span<const TEntryRow> rows,
                                       std::string_view variableName);

} // namespace quillet
