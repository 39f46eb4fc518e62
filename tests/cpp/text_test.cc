#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "inventory/value/key.h"
#include "inventory/value/text.h"
#include "inventory/value/text_sharing.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace v = tessellon::inventory::value;
using v::Text;

namespace {

// Whether the characters live inside the handle itself.
bool stored_inline(const Text& t) {
  const char* p = t.data();
  const char* self = reinterpret_cast<const char*>(&t);
  return p >= self && p < self + sizeof(Text);
}

// Lengths around the inline capacity, with distinct contents per length.
constexpr std::size_t kLengths[] = {0, 1, 7, 14, 15, 16, 17, 22, 23, 64};

std::string text_of(std::size_t n, char first = 'a') {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

}  // namespace

TEST(Text, FormFollowsLengthAndCharactersRoundTrip) {
  for (std::size_t n : kLengths) {
    SCOPED_TRACE(n);
    const std::string s = text_of(n);
    const Text t(s);
    EXPECT_EQ(stored_inline(t), n <= Text::kInlineCapacity);
    EXPECT_EQ(t.size(), n);
    EXPECT_EQ(t.empty(), n == 0);
    EXPECT_EQ(t.view(), s);
    EXPECT_EQ(t.str(), s);
    EXPECT_EQ(std::string(t.begin(), t.end()), s);
    // NUL-terminated in both forms, including a full inline handle.
    EXPECT_EQ(std::string(t.c_str()), s);
    EXPECT_EQ(t.c_str()[n], '\0');
    if (n > 0) {
      EXPECT_EQ(t[n - 1], s[n - 1]);
    }
    // The first character, as the handle keeps it in both forms.
    EXPECT_EQ(t.front(), n == 0 ? '\0' : s[0]);
  }
  EXPECT_EQ(Text().view(), "");
  // A first byte above 0x7f reads back as the same char (no sign trouble),
  // whichever form holds it.
  const std::string accented = "\xc3\xa9";
  for (const std::string& s : {accented, accented + std::string(20, 'x')})
    EXPECT_EQ(Text(s).front(), s[0]);
  EXPECT_NE(Text().data(), nullptr);
}

TEST(Text, EmbeddedNulAndHighBytesAreCharacters) {
  for (std::size_t n : {std::size_t{3}, std::size_t{15}, std::size_t{16}, std::size_t{30}}) {
    SCOPED_TRACE(n);
    std::string s(n, '\0');
    s[n - 1] = '\xff';
    const Text t(s);
    EXPECT_EQ(t.size(), n);
    EXPECT_EQ(t.view(), s);
    // A text of NULs differs from a shorter one (the length is part of it).
    EXPECT_NE(t, Text(std::string(n - 1, '\0')));
    EXPECT_NE(t.hash(), Text(std::string(n - 1, '\0')).hash());
  }
}

TEST(Text, EqualityAndHashAgreeWithTheCharactersAcrossForms) {
  for (std::size_t n : kLengths) {
    SCOPED_TRACE(n);
    const std::string s = text_of(n);
    const Text a(s);
    const Text b{std::string_view(s)};  // made separately: no shared allocation
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a != b);
    EXPECT_EQ(a.hash(), Text::hash_of(s));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(a.hash(), a.hash());  // the kept hash of a shared text stays right
    EXPECT_TRUE(a == s);
    EXPECT_TRUE(a == std::string_view(s));
    EXPECT_TRUE(a == s.c_str());
    EXPECT_EQ(n <= Text::kInlineCapacity, a.same_as(b));
    // Every other length differs, whichever form either side has.
    for (std::size_t m : kLengths) {
      if (m == n) continue;
      const Text other(text_of(m));
      EXPECT_NE(a, other) << m;
      EXPECT_EQ(a < other, s < text_of(m)) << m;
    }
    // Same length, last character different.
    if (n > 0) {
      std::string changed = s;
      changed.back() = '#';
      EXPECT_NE(a, Text(changed));
      EXPECT_TRUE(a != changed);
    }
  }
}

TEST(Text, SharedTextsCompareByCharactersOnceHashed) {
  const std::string s = text_of(40);
  std::string t = s;
  t[20] = '#';
  const Text a(s), b(s), c(t);
  // Hash both sides first: the kept hashes are compared before the characters.
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(a.hash(), c.hash());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_FALSE(a.same_as(b));
}

TEST(Text, CopiesOfShortTextsAreIndependentHandles) {
  for (std::size_t n : {std::size_t{0}, std::size_t{5}, Text::kInlineCapacity}) {
    SCOPED_TRACE(n);
    const std::string s = text_of(n);
    Text original(s);
    Text copy(original);
    EXPECT_NE(copy.data(), original.data());
    EXPECT_TRUE(stored_inline(copy));
    EXPECT_EQ(copy, original);
    EXPECT_TRUE(copy.same_as(original));
    original = Text("other");
    EXPECT_EQ(copy.view(), s);

    Text assigned("x");
    assigned = copy;
    EXPECT_EQ(assigned.view(), s);
    EXPECT_TRUE(stored_inline(assigned));
  }
}

TEST(Text, CopiesOfLongTextsShareOneAllocation) {
  for (std::size_t n : {std::size_t{16}, std::size_t{17}, std::size_t{100}}) {
    SCOPED_TRACE(n);
    const std::string s = text_of(n);
    auto original = std::make_unique<Text>(s);
    const char* chars = original->data();
    Text copy(*original);
    Text assigned;
    assigned = *original;
    EXPECT_EQ(copy.data(), chars);
    EXPECT_EQ(assigned.data(), chars);
    EXPECT_TRUE(copy.same_as(*original));
    // The allocation outlives the text it was made for.
    original.reset();
    EXPECT_EQ(copy.view(), s);
    EXPECT_EQ(assigned.view(), s);
    assigned = Text("short");
    EXPECT_EQ(copy.view(), s);
    EXPECT_EQ(copy.data(), chars);
  }
}

TEST(TextSharing, EqualLongTextsShareOnlyWhileASharingIsOpen) {
  const std::string long_text = text_of(40);
  const std::string other = text_of(41);
  EXPECT_FALSE(v::shared_text(long_text).same_as(v::shared_text(long_text)));
  {
    v::TextSharing sharing;
    Text first = v::shared_text(long_text);
    EXPECT_TRUE(v::shared_text(long_text).same_as(first));
    EXPECT_FALSE(v::shared_text(other).same_as(first));
    EXPECT_EQ(v::shared_text(other).view(), other);
    // Short texts stay inside their handles.
    EXPECT_TRUE(stored_inline(v::shared_text("short")));
    {
      // An inner sharing remembers its own texts and leaves the outer's be.
      v::TextSharing inner;
      EXPECT_FALSE(v::shared_text(long_text).same_as(first));
    }
    EXPECT_TRUE(v::shared_text(long_text).same_as(first));
    // A text made under the sharing outlives it and keeps its characters.
    first = v::shared_text(long_text);
  }
  EXPECT_FALSE(v::shared_text(long_text).same_as(v::shared_text(long_text)));
}

TEST(TextSharing, TextsOfOneSlotReplaceEachOtherAndStayCorrect) {
  // More distinct texts than the table remembers: every answer still holds
  // the characters asked for, whichever texts are shared.
  v::TextSharing sharing;
  std::vector<Text> made;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 20000; ++i)
      made.push_back(v::shared_text("a long text number " + std::to_string(i)));
  for (std::size_t i = 0; i < made.size(); ++i)
    ASSERT_EQ(made[i].view(), "a long text number " + std::to_string(i % 20000));
}

TEST(Text, MoveLeavesTheSourceEmptyInBothForms) {
  for (std::size_t n : kLengths) {
    SCOPED_TRACE(n);
    const std::string s = text_of(n);
    Text source(s);
    const char* chars = source.data();
    Text moved(std::move(source));
    EXPECT_EQ(moved.view(), s);
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): moved-from state is defined
    EXPECT_EQ(source.view(), "");
    if (n > Text::kInlineCapacity) {
      EXPECT_EQ(moved.data(), chars);
    }

    // Move-assignment over each form, and onto itself.
    for (std::size_t m : {std::size_t{3}, std::size_t{40}}) {
      Text target(text_of(m, 'k'));
      Text from(moved);
      target = std::move(from);
      EXPECT_EQ(target.view(), s);
      EXPECT_TRUE(from.empty());  // NOLINT(bugprone-use-after-move)
    }
    Text& alias = moved;
    moved = std::move(alias);
    EXPECT_EQ(moved.view(), s);
    const Text& same = moved;
    moved = same;  // copy onto itself keeps the text (and its count)
    EXPECT_EQ(moved.view(), s);
  }
}

TEST(Text, StringKeysFindEachOtherInBothForms) {
  std::unordered_set<v::Key, std::function<std::size_t(const v::Key&)>> keys(
      8, [](const v::Key& k) { return k.hash(); });
  for (std::size_t n : kLengths) keys.insert(v::Key(text_of(n)));
  for (std::size_t n : kLengths) {
    SCOPED_TRACE(n);
    const std::string s = text_of(n);
    const v::Key probe{std::string_view(s)};
    EXPECT_EQ(keys.count(probe), 1u);
    EXPECT_TRUE(probe == std::string_view(s));
  }
  EXPECT_EQ(keys.count(v::Key(text_of(15, 'b'))), 0u);
  EXPECT_EQ(keys.count(v::Key(text_of(16, 'b'))), 0u);
}

// ---------------------------------------------------------------------------
// White space: the strict reading (well-formed UTF-8 only) that trims and
// splits, and the loose one of the query tokenizer.

namespace ws = tessellon::text;

TEST(WhiteSpace, StrictAndLooseLengthsAtTheStart) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t strict;
    std::size_t loose;
  };
  const Case cases[] = {
      {"blank", " x", 1, 1},
      {"tab", "\tx", 1, 1},
      {"next line U+0085", "\xc2\x85x", 2, 2},
      {"no-break space U+00A0", "\xc2\xa0", 2, 2},
      {"ideographic space U+3000", "\xe3\x80\x80", 3, 3},
      {"hair space U+200A", "\xe2\x80\x8a", 3, 3},
      {"zero width space U+200B is not white space", "\xe2\x80\x8b", 0, 0},
      {"letter", "a ", 0, 0},
      {"end of text", "", 0, 0},
      // Bytes that are not well-formed count only in the loose reading.
      {"a lone byte 0x85", "\x85x", 0, 1},
      {"a lone byte 0xa0", "\xa0", 0, 1},
      {"an overlong blank", "\xc0\xa0x", 0, 2},
      {"a truncated ideographic space", "\xe3\x80", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ws::white_space_length(c.text, 0), c.strict) << c.what;
    EXPECT_EQ(ws::loose_white_space_length(c.text, 0), c.loose) << c.what;
  }
  EXPECT_EQ(ws::white_space_length("a b", 1), 1u);
  EXPECT_EQ(ws::white_space_length("a b", 3), 0u);
  EXPECT_EQ(ws::loose_white_space_length("a b", 3), 0u);
}

TEST(WhiteSpace, LengthBeforeAnEndWalksBackToTheCharacterStart) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t end;
    std::size_t length;
  };
  const Case cases[] = {
      {"blank", "a ", 2, 1},
      {"three-byte white space", "a\xe3\x80\x80", 4, 3},
      {"two-byte white space", "a\xc2\x85", 3, 2},
      {"end inside a character", "\xe3\x80\x80", 2, 0},
      {"a lone continuation byte", "x\x85", 2, 0},
      {"four continuation bytes", "\x80\x80\x80\x80", 4, 0},
      {"letter", "ab", 2, 0},
      {"start of text", " ", 0, 0},
      {"an earlier end", "a  b", 2, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ws::white_space_length_before(c.text, c.end), c.length) << c.what;
}

TEST(WhiteSpace, TrimKeepsEverythingButWellFormedWhiteSpaceAtTheEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\na\n", "a"},
      {"\xe3\x80\x80"
       "a\xc2\xa0\xe2\x80\x8a",
       "a"},
      {"\xc2\x85 \xe3\x80\x80", ""},
      {"", ""},
      {"a", "a"},
      {"a\x85", "a\x85"},
      {"\xa0"
       "a",
       "\xa0"
       "a"},
      {"\xc0\xa0"
       "a\xc0\xa0",
       "\xc0\xa0"
       "a\xc0\xa0"},
      {"a\xe2\x80\x8b", "a\xe2\x80\x8b"},
      {"\xe3\x80 ", "\xe3\x80"},
      {"\xe3\xe3\x80\x80", "\xe3"},
  };
  for (const Case& c : cases) EXPECT_EQ(ws::trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(WhiteSpace, SplitGivesThePiecesBetweenRuns) {
  using Pieces = std::vector<std::string_view>;
  struct Case {
    std::string text;
    Pieces pieces;
  };
  const Case cases[] = {
      {"  a  b\tc ", {"a", "b", "c"}},
      {"a\xe3\x80\x80"
       "b\xc2\x85",
       {"a", "b"}},
      {"a\x85"
       "b \xc0\xa0",
       {"a\x85"
        "b",
        "\xc0\xa0"}},
      {"\xe3\x80"
       "a b",
       {"\xe3\x80"
        "a",
        "b"}},
      {"", {}},
      {" \t ", {}},
      {"one", {"one"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ws::split_white_space(c.text), c.pieces) << c.text;
}

TEST(Utf8, ContinuationBytesAreExactly0x80To0xBF) {
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(tessellon::text::utf8::is_continuation(static_cast<unsigned char>(b)),
              b >= 0x80 && b <= 0xbf)
        << b;
  }
}
