/*
 * Pins the texts, brackets and column layouts that Vocabulary returns for each literal kind. The
 * tests look up an entry by kind and compare its fields with fixed strings, so a changed wording
 * or width in the table must be changed here too. They only read the entries and can run in any
 * order.
 */
#include "literal/Literal.h"

#include <gtest/gtest.h>

namespace {

using quillet::Vocabulary;
using enum quillet::TLiteralKind;

TEST(Vocabulary, ListAndTupleShareColumnAndEmptyMessageButNotPromptsHintOrBrackets) {
    const auto& list = Vocabulary(lkList);
    const auto& tuple = Vocabulary(lkTuple);
    // ASSERT rather than EXPECT: the checks below index Columns[0], which must not be read from an
    // empty list.
    ASSERT_EQ(list.Columns.size(), 1u);
    ASSERT_EQ(tuple.Columns.size(), 1u);
    EXPECT_EQ(list.Columns[0].Caption, "Content");
    EXPECT_EQ(list.Columns[0].Width, 200);
    EXPECT_EQ(tuple.Columns[0].Caption, "Content");
    EXPECT_EQ(tuple.Columns[0].Width, 200);
    EXPECT_EQ(list.EmptyMessage, "对不起，内容不能为空");
    EXPECT_EQ(tuple.EmptyMessage, list.EmptyMessage);

    EXPECT_EQ(list.AddPrompt, "请输入List的内容");
    EXPECT_EQ(tuple.AddPrompt, "请输入Tuple的内容");
    EXPECT_EQ(list.ModifyPrompt, "请输入需要修改的List的内容");
    EXPECT_EQ(tuple.ModifyPrompt, "请输入需要修改的Tuple的内容");
    EXPECT_NE(list.Hint, tuple.Hint);
    EXPECT_EQ(list.OpenBracket, "[");
    EXPECT_EQ(tuple.OpenBracket, "(");
}

TEST(Vocabulary, OnlyDictionaryAsksForAValue) {
    const auto& dictionary = Vocabulary(lkDictionary);
    EXPECT_TRUE(dictionary.HasValue());
    EXPECT_FALSE(Vocabulary(lkList).HasValue());
    EXPECT_FALSE(Vocabulary(lkTuple).HasValue());
    EXPECT_EQ(dictionary.AddValuePrompt, "请输入Dictionary类型的值");
    EXPECT_EQ(dictionary.ModifyValuePrompt, "请输入需要修改的Dictionary的值");
    EXPECT_EQ(dictionary.EmptyMessage, "对不起，键不能为空");
    EXPECT_EQ(dictionary.EmptyValueMessage, "对不起，值不能为空");
}

TEST(Vocabulary, DictionarySelectionColumnsDifferFromStartUpOnes) {
    // Selecting Dictionary sets "Keys"/"Values" at 100; the window's start-up
    // columns ("Key"/"Value" at 120) are the form's own and not in this table.
    const auto& columns = Vocabulary(lkDictionary).Columns;
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].Caption, "Keys");
    EXPECT_EQ(columns[0].Width, 100);
    EXPECT_EQ(columns[1].Caption, "Values");
    EXPECT_EQ(columns[1].Width, 100);
}

// The escapes fix the bytes regardless of how the compiler decodes the source. If it misread the
// table and the tests in the same way, plain literals would still agree with each other, but not
// with these bytes.
TEST(Vocabulary, TextsAreExactUtf8) {
    // "，" in the messages is the full-width comma U+FF0C, three bytes in UTF-8.
    EXPECT_EQ(Vocabulary(lkDictionary).EmptyMessage,
              "\xE5\xAF\xB9\xE4\xB8\x8D\xE8\xB5\xB7\xEF\xBC\x8C\xE9\x94\xAE\xE4\xB8\x8D\xE8\x83\xBD"
              "\xE4\xB8\xBA\xE7\xA9\xBA");
    // Two characters of three bytes each.
    EXPECT_EQ(quillet::NoticeCaption, "\xE6\x8F\x90\xE7\xA4\xBA");
    EXPECT_EQ(Vocabulary(lkDictionary).Hint, "Dictionary有点象Perl中的 %(哈希)");
}

} // namespace
