// Python's own parser judges the generated lines: for items without `"`, `\` or
// line breaks, ast.literal_eval of the right-hand side must give back exactly the
// dict, list or tuple of the entered strings.
#include "literal/Literal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using quillet::TEntryRow;
using quillet::TLiteralKind;

// Pieces that items are made of: ASCII that Python would treat specially
// outside a string, spaces, and non-ASCII of one to four UTF-8 bytes.
constexpr std::array<std::string_view, 20> Pieces{"a",    "Z", "0", "9", " ", "'",  ",",
                                                  ":",    "(", "]", "{", "#", "键", "值",
                                                  "数据", "é", "ß", "😀", "Ω", "%"};

// Escapes the two printable characters that JSON reserves inside a string, so t=("x",) is written
// as "t=(\"x\",)". Control characters would need escaping too, but Pieces contains none; UTF-8
// bytes pass through unchanged.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// The length counts pieces, not bytes, and starts at 1, so a text is never empty. Adding whole
// pieces keeps multi-byte characters intact.
std::string RandomText(std::mt19937& rng) {
    std::uniform_int_distribution<std::size_t> length(1, 6);
    std::uniform_int_distribution<std::size_t> piece(0, Pieces.size() - 1);
    std::string text;
    for (std::size_t i = length(rng); i > 0; --i) {
        text += Pieces[piece(rng)];
    }
    return text;
}

TEST(PythonJudge, GeneratedLinesParseBackToTheEnteredStrings) {
    // Indexed by the numeric value of the kind, so the order must follow the enumerators' values 0
    // to 2.
    constexpr std::array<std::string_view, 3> KindNames{"dict", "list", "tuple"};
    constexpr std::array<std::string_view, 3> VariableNames{"zov", "变量", "_x1"};
    const auto path = std::filesystem::path(testing::TempDir()) / "quillet_literal_cases.jsonl";

    // The fixed seed makes a failing run repeatable with the same standard library.
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int> kindPick(0, 2);
    std::uniform_int_distribution<std::size_t> rowCount(1, 6);
    std::uniform_int_distribution<std::size_t> namePick(0, VariableNames.size() - 1);
    {
        // The enclosing block closes the stream, which flushes the cases to disk before Python
        // opens the file.
        std::ofstream cases(path, std::ios::binary);
        ASSERT_TRUE(cases) << path;
        for (int n = 0; n < 400; ++n) {
            const auto kind = static_cast<TLiteralKind>(kindPick(rng));
            const bool dictionary = kind == TLiteralKind::lkDictionary;
            std::vector<TEntryRow> rows;
            std::string items = "[";
            for (std::size_t i = rowCount(rng); i > 0; --i) {
                TEntryRow row{RandomText(rng), {}};
                // A length above 1 means that something already follows the opening bracket, so a
                // comma is due.
                if (items.size() > 1) {
                    items += ",";
                }
                // Dictionary rows are written as [key, value] arrays rather than a JSON object,
                // which keeps repeated keys and their order visible to the judge.
                if (dictionary) {
                    row.SubItems.push_back(RandomText(rng));
                    items +=
                        "[" + JsonString(row.Caption) + "," + JsonString(row.SubItems[0]) + "]";
                } else {
                    items += JsonString(row.Caption);
                }
                rows.push_back(std::move(row));
            }
            items += "]";
            const std::string_view name = VariableNames[namePick(rng)];
            cases << "{\"line\":" << JsonString(quillet::BuildLiteral(kind, rows, name))
                  << ",\"name\":" << JsonString(name) << ",\"kind\":\""
                  << KindNames[static_cast<std::size_t>(kind)] << "\",\"items\":" << items << "}\n";
        }
    }

    // Quotes keep paths with spaces in one piece, and 2>&1 brings a Python traceback into the
    // report.
    const std::string command = std::string("\"") + QUILLET_PYTHON + "\" \"" +
                                QUILLET_JUDGE_SCRIPT + "\" \"" + path.string() + "\" 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    std::array<char, 512> buffer{};
    // Reads at most 511 characters at a time; a longer line arrives in parts that the appending
    // joins again.
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
        report += buffer.data();
    }
    // Waits for the script to end. A status of 0 means that it exited normally with code 0.
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << report;
    // The number must match the loop count above. This catches a script that exits with 0 after
    // reading fewer lines.
    EXPECT_NE(report.find("checked 400 lines, 0 mismatches"), std::string::npos) << report;
    // Failed EXPECT checks do not end the test, so the file is removed after a mismatch as well.
    std::filesystem::remove(path);
}

} // namespace
