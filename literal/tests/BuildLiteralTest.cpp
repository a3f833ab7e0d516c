/*
 * Pins the exact text that BuildLiteral produces from a kind, a set of rows and a variable name. A
 * table of cases runs through one parameterized test that compares the complete line, so brackets,
 * separators and quotes are checked together. Two further tests cover the accepted row containers
 * and the size of the result's buffer. The rows come from two helpers, one for rows with a value
 * and one for rows without.
 */
#include "literal/Literal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quillet::BuildLiteral;
using quillet::TEntryRow;
using enum quillet::TLiteralKind;

// Filled by position in the table below, so the field order must match the initializers. The name
// becomes part of a gtest test name: it must be unique and may hold only letters, digits and
// underscores.
struct LiteralCase {
    const char* name;
    quillet::TLiteralKind kind;
    std::vector<TEntryRow> rows;
    std::string variable;
    std::string expected;
};

// The inner braces build a one-element sub-item list: Pair("a", "1") has the caption "a" and the
// sub-items {"1"}.
TEntryRow Pair(std::string key, std::string value) {
    return {std::move(key), {std::move(value)}};
}
TEntryRow Item(std::string content) {
    return {std::move(content), {}};
}

// gtest finds this by argument-dependent lookup when it describes a parameter; without it, the
// struct would be printed as raw bytes.
void PrintTo(const LiteralCase& c, std::ostream* os) {
    *os << c.name;
}

class BuildLiteralCases : public testing::TestWithParam<LiteralCase> {};

TEST_P(BuildLiteralCases, RendersExactLine) {
    const LiteralCase& c = GetParam();
    EXPECT_EQ(BuildLiteral(c.kind, c.rows, c.variable), c.expected);
}

// The one-item tuple case keeps its comma because Python reads ("x") as a plain string and ("x",)
// as a tuple. The lambda at the end replaces gtest's numeric suffix with the case name, as in
// Lines/BuildLiteralCases.RendersExactLine/ListOneRow.
INSTANTIATE_TEST_SUITE_P(
    Lines, BuildLiteralCases,
    testing::Values(
        LiteralCase{"DictionaryTwoPairs",
                    lkDictionary,
                    {Pair("a", "1"), Pair("b", "2")},
                    "zov",
                    R"(zov={"a":"1","b":"2"})"},
        LiteralCase{"ListThreeItems",
                    lkList,
                    {Item("x"), Item("y"), Item("z")},
                    "zov",
                    R"(zov=["x","y","z"])"},
        LiteralCase{"TupleOneItemKeepsTrailingComma", lkTuple, {Item("x")}, "t", R"(t=("x",))"},
        LiteralCase{
            "TupleTwoItemsNoTrailingComma", lkTuple, {Item("x"), Item("y")}, "t", R"(t=("x","y"))"},
        LiteralCase{"QuoteCopiedUnchangedEmptyName", lkList, {Item("a\"b")}, "", R"(=["a"b"])"},
        LiteralCase{"DictionaryOneRow", lkDictionary, {Pair("k", "v")}, "d", R"(d={"k":"v"})"},
        LiteralCase{"ListOneRow", lkList, {Item("only")}, "l", R"(l=["only"])"},
        LiteralCase{"DuplicateKeysKeptInOrder",
                    lkDictionary,
                    {Pair("a", "1"), Pair("b", "2"), Pair("a", "3")},
                    "zov",
                    R"(zov={"a":"1","b":"2","a":"3"})"},
        LiteralCase{
            "SpacesOnlyWrittenAsIs", lkList, {Item("   "), Item(" x ")}, "s", R"(s=["   "," x "])"},
        LiteralCase{"ChineseAndOtherNonAscii",
                    lkDictionary,
                    {Pair("键", "值"), Pair("Grüße", "😀")},
                    "变量",
                    R"(变量={"键":"值","Grüße":"😀"})"},
        LiteralCase{"BackslashesAndQuotesUnescaped",
                    lkTuple,
                    {Item(R"(C:\dir)"), Item(R"(")")},
                    "p",
                    R"(p=("C:\dir","""))"},
        LiteralCase{"OddVariableNameTakenUnchanged",
                    lkList,
                    {Item("1")},
                    " my var = ",
                    R"( my var = =["1"])"},
        LiteralCase{"DictionaryRowWithoutValueRendersEmptyValue",
                    lkDictionary,
                    {Item("k")},
                    "d",
                    R"(d={"k":""})"},
        LiteralCase{
            "ListRowWithStraySubItemIgnoresIt", lkList, {Pair("x", "ignored")}, "l", R"(l=["x"])"},
        LiteralCase{"NoRowsGivesEmptyBrackets", lkTuple, {}, "t", "t=()"}),
    [](const testing::TestParamInfo<LiteralCase>& param) { return std::string(param.param.name); });

TEST(BuildLiteral, AcceptsVectorAndSpanAlike) {
    const std::vector<TEntryRow> rows{Item("x"), Item("y")};
    const std::span<const TEntryRow> view{rows};
    EXPECT_EQ(BuildLiteral(lkList, rows, "v"), BuildLiteral(lkList, view, "v"));
}

TEST(BuildLiteral, AllocatesExactlyTheLineLength) {
    std::vector<TEntryRow> rows;
    // Keys run from key0 to key999, so the row lengths differ and a length computed from one row
    // times the count would be wrong.
    for (int i = 0; i < 1000; ++i) {
        rows.push_back(
            Pair("key" + std::to_string(i), "value that is longer than SSO " + std::to_string(i)));
    }
    const std::string line = BuildLiteral(lkDictionary, rows, "big");
    // The string was sized once to the exact length, so no slack is left behind
    // and nothing past the closing bracket was written.
    EXPECT_EQ(line.capacity(), line.size());
    EXPECT_EQ(line.back(), '}');
    // The entered texts hold no zero byte, so finding one would mean that part of the buffer was
    // sized but never filled.
    EXPECT_EQ(line.find('\0'), std::string::npos);
}

} // namespace
