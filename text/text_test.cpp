// Tests of the GBK byte-string primitives, the 1-based text lists and ThreadGroup.
#include <atomic>
#include <cctype>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "text/owned_threads.h"
#include "text/text.h"
#include "text/text_list.h"

namespace tovren {
namespace {

// GBK characters used below. The trail byte of some of them equals an ASCII character:
// 丄 = 81 41 ('A'), 乤 = 81 61 ('a'), 昞 = 95 5C ('\').
#define ZHONG "\xD6\xD0"  // 中
// The two bytes of the full-width space are both A1. StripSpaces below removes an A1 A1 pair only
// when it begins on a character boundary, never when the pair straddles two characters.
#define WEN "\xCE\xC4"    // 文
#define SHANG "\x81\x41"  // 丄, trail byte 'A'
#define ZHA "\x81\x61"    // 乤, trail byte 'a'
#define BING "\x95\x5C"   // 昞, trail byte '\'
#define QSPACE "\xA1\xA1" // full-width space

// Folding under ignoreCase touches single-byte letters only. In the last case the prefix byte 81
// matches the lead byte of 丄. The trail byte 'A' of 丄 is not folded to meet the prefix's 'a', so
// the answer is false.
TEST(TextTest, TextBeginsWith) {
  struct Case {
    const char* t;
    const char* prefix;
    bool ignoreCase;
    bool want;
  } cases[] = {
      {"HTTPS://a", "https://", true, true},
      {"HTTPS://a", "https://", false, false},
      {"http", "http://", true, false},  // shorter than the prefix
      {"x", "", false, true},
      {SHANG "b", "\x81" "a", true, false},  // a trail byte is no letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextBeginsWith(c.t, c.prefix, c.ignoreCase), c.want) << c.t << " " << c.prefix;
  }
}

// Lengths are in bytes, not characters: 中 and 文 count two each, so 中文a gives 2 + 2 + 1 = 5.
TEST(TextTest, TextLengthCountsBytes) {
  EXPECT_EQ(TextLength(""), 0);
  EXPECT_EQ(TextLength("abc"), 3);
  EXPECT_EQ(TextLength(ZHONG WEN "a"), 5);
}

// Positions are 1-based and -1 means no match. An empty what is found at 1 whatever the start, as
// long as the start lies inside a non-empty text. In the stepping case the text is 中 (bytes 1-2),
// A (3), 丄 (4-5), B (6), A (7). From start 4 the 'A' at byte 5 is the trail of 丄 and is passed
// over, so the answer is 7.
TEST(TextTest, FindText) {
  struct Case {
    const char* name;
    std::string t, what;
    int start;
    bool ignoreCase;
    int want;
  } cases[] = {
      {"first occurrence", "abcabc", "bc", 1, false, 2},
      {"from start", "abcabc", "bc", 3, false, 5},
      {"start on the match", "abcabc", "bc", 5, false, 5},
      {"start past last match", "abcabc", "bc", 6, false, -1},
      {"start below 1 counts as 1", "abcabc", "a", -4, false, 1},
      {"start 0", "abcabc", "a", 0, false, 1},
      {"absent", "abcabc", "x", 1, false, -1},
      {"what longer than t", "ab", "abc", 1, false, -1},
      {"match at the very end", "abc", "c", 1, false, 3},
      {"start beyond the end", "abc", "c", 4, false, -1},
      {"start far beyond the end", "abc", "a", 100, false, -1},
      {"empty what", "abc", "", 1, false, 1},
      {"empty what, start inside", "abc", "", 3, false, 1},
      {"empty what, start beyond the end", "abc", "", 4, false, -1},
      {"empty what in empty text", "", "", 1, false, -1},
      {"empty text", "", "a", 1, false, -1},
      {"case sensitive miss", "CharSet", "charset", 1, false, -1},
      {"ignore case", "xCharSet", "charset", 1, true, 2},
      {"ignore case, upper what", "xcharset", "CHARSET", 1, true, 2},
      {"ignore case folds letters only", "a[", "A{", 1, true, -1},
      {"ignore case, @ is not `", "@", "`", 1, true, -1},
      {"chinese", "a" ZHONG WEN, WEN, 1, false, 4},
      {"chinese ignore case", "A" ZHONG "B", ZHONG "b", 1, true, 2},
      // A match never begins on the trail byte of a two-byte character.
      {"trail byte A not a match", SHANG, "A", 1, false, -1},
      {"trail byte A skipped, next A found", SHANG "A", "A", 1, false, 3},
      {"trail byte a, ignore case", SHANG ZHA, "a", 1, true, -1},
      {"trail byte a, ignore case, real a later", SHANG ZHA "xA", "a", 1, true, 6},
      {"trail backslash", BING "\\", "\\", 1, false, 3},
      {"start on a trail byte", SHANG "A", "A", 2, false, 3},
      {"start on a trail byte, nothing after", SHANG, "A", 2, false, -1},
      {"two-byte stepping across text", ZHONG "A" SHANG "BA", "A", 4, false, 7},
      // Trail bytes in what compare exactly; ASCII-valued trail bytes are not letters.
      {"trail byte not folded", "\x81\x61", "\x81\x41", 1, true, -1},
      {"trail byte exact", "x\x81\x41", "\x81\x41", 1, true, 2},
      {"lone lead byte at the end", "ab\xD6", "\xD6", 1, false, 3},
      {"what ending in a lead byte", ZHONG, "\xD6", 1, false, 1},
      {"what ending in a lead byte, ignore case", ZHONG, "\xD6", 1, true, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindText(c.t, c.what, c.start, c.ignoreCase), c.want) << c.name;
  }
}

// A case-sensitive search from byte 1 finds 'a' at 3 here, while a search that ignores case would
// stop at 2, so this one result pins both defaults.
TEST(TextTest, FindTextDefaultsAreStartOneAndCaseSensitive) {
  EXPECT_EQ(FindText("xAa", "a"), 3);
}

// The reverse search returns the last match that begins on a character boundary, and that match
// may overlap earlier ones: "aa" in "aaa" matches at 1 and at 2, so the answer is 2.
TEST(TextTest, FindTextReverse) {
  struct Case {
    const char* name;
    std::string t, what;
    bool ignoreCase;
    int want;
  } cases[] = {
      {"last occurrence", "abcabc", "bc", false, 5},
      {"single occurrence", "abc", "a", false, 1},
      {"absent", "abc", "x", false, -1},
      {"empty text", "", "a", false, -1},
      {"empty what in empty text", "", "", false, -1},
      {"overlapping candidates", "aaa", "aa", false, 2},
      {"case sensitive", "aA", "a", false, 1},
      {"ignore case", "aAb", "a", true, 2},
      {"last slash", "http://a.b/c/d", "/", false, 13},
      {"trail byte A not a match", "A" SHANG, "A", false, 1},
      {"trail byte only", SHANG, "A", false, -1},
      {"trail byte a, ignore case", "a" ZHA SHANG, "A", true, 1},
      {"chinese", ZHONG "x" ZHONG, ZHONG, false, 4},
      {"trail backslash", "\\" BING, "\\", false, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindTextReverse(c.t, c.what, c.ignoreCase), c.want) << c.name;
  }
}

// Counts are in bytes and are clamped to the text, so TextLeft may split a two-byte character.
// TextMid takes a 1-based start; a start below 1 gives an empty result rather than being raised to
// 1 as FindText does.
TEST(TextTest, LeftRightMidClamp) {
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"left 2", TextLeft("abcd", 2), "ab"},
      {"left 0", TextLeft("abcd", 0), ""},
      {"left negative", TextLeft("abcd", -1), ""},
      {"left beyond", TextLeft("abcd", 10), "abcd"},
      {"left exact", TextLeft("abcd", 4), "abcd"},
      {"left of empty", TextLeft("", 3), ""},
      {"left counts bytes", TextLeft(ZHONG WEN, 2), ZHONG},
      {"left may cut a character", TextLeft(ZHONG WEN, 3), ZHONG "\xCE"},
      {"right 2", TextRight("abcd", 2), "cd"},
      {"right 0", TextRight("abcd", 0), ""},
      {"right negative", TextRight("abcd", -5), ""},
      {"right beyond", TextRight("abcd", 9), "abcd"},
      {"right exact", TextRight("abcd", 4), "abcd"},
      {"right of empty", TextRight("", 1), ""},
      {"right counts bytes", TextRight("a" ZHONG, 2), ZHONG},
      {"mid", TextMid("abcdef", 2, 3), "bcd"},
      {"mid from 1", TextMid("abcdef", 1, 2), "ab"},
      {"mid cut at end", TextMid("abcdef", 5, 10), "ef"},
      {"mid last byte", TextMid("abcdef", 6, 1), "f"},
      {"mid start beyond", TextMid("abcdef", 7, 1), ""},
      {"mid start 0", TextMid("abcdef", 0, 3), ""},
      {"mid start negative", TextMid("abcdef", -1, 3), ""},
      {"mid n 0", TextMid("abcdef", 2, 0), ""},
      {"mid n negative", TextMid("abcdef", 2, -3), ""},
      {"mid of empty", TextMid("", 1, 1), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// A trailing delimiter ends the last piece without adding an empty one, while a leading delimiter
// yields an empty first piece. In the last case the one-byte delimiter B0 matches the lead of the
// character B0 B0 at byte 1. The search resumes at byte 3, where B0 A1 matches too, so the pieces
// are "", the lone trail B0 and A1.
TEST(TextTest, SplitText) {
  using V = std::vector<Text>;
  struct Case {
    const char* name;
    std::string t, delimiter;
    V want;
  } cases[] = {
      {"plain", "a,b,c", ",", V{"a", "b", "c"}},
      {"empty text gives no piece", "", ",", V{}},
      {"empty delimiter gives t", "a,b", "", V{"a,b"}},
      {"no delimiter gives t", "abc", ",", V{"abc"}},
      {"empty inner piece stays", "a,,b", ",", V{"a", "", "b"}},
      {"leading delimiter keeps empty first piece", ",a", ",", V{"", "a"}},
      {"trailing delimiter adds no last piece", "a,b,", ",", V{"a", "b"}},
      {"two trailing delimiters", "a,,", ",", V{"a", ""}},
      {"delimiter only", ",", ",", V{""}},
      {"two delimiters only", ",,", ",", V{"", ""}},
      {"multi-byte delimiter", "a\r\nb\r\n\r\nc", "\r\n", V{"a", "b", "", "c"}},
      {"case sensitive", "aXbxc", "x", V{"aXb", "c"}},
      {"no overlaps", "aaaa", "aa", V{"", ""}},
      {"chinese pieces", ZHONG "," WEN, ",", V{ZHONG, WEN}},
      {"chinese delimiter", "a" ZHONG "b", ZHONG, V{"a", "b"}},
      // The trail byte 'A' of 丄 is not a delimiter.
      {"trail byte not a delimiter", "x" SHANG "yAz", "A", V{"x" SHANG "y", "z"}},
      {"trail backslash", BING "\\" BING, "\\", V{BING, BING}},
      // A delimiter ending in a lone lead byte may end inside a character of t; the
      // search then goes on at t's next character, not at the trail byte.
      {"delimiter ending inside a character", "\xB0\xB0\xB0\xA1", "\xB0",
       V{"", "\xB0", "\xA1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitText(c.t, c.delimiter), c.want) << c.name;
}

TEST(TextTest, ReplaceText) {
  struct Case {
    const char* name;
    std::string t, old, replacement;
    int start, count;
    bool ignoreCase;
    std::string want;
  } cases[] = {
      {"all", "a ./b ./c", " ./", "", 1, -1, false, "ab" "c"},
      {"longer replacement", "a-b-c", "-", "--", 1, -1, false, "a--b--c"},
      {"left to right, no overlaps", "aaa", "aa", "b", 1, -1, false, "ba"},
      {"replacement not rescanned", "ab", "a", "aa", 1, -1, false, "aab"},
      {"count 1", "xxx", "x", "y", 1, 1, false, "yxx"},
      {"count 2", "xxx", "x", "y", 1, 2, false, "yyx"},
      {"count 0", "xxx", "x", "y", 1, 0, false, "xxx"},
      {"start skips earlier", "xxx", "x", "y", 2, -1, false, "xyy"},
      {"start and count", "xxxx", "x", "y", 2, 2, false, "xyyx"},
      {"start beyond the end", "xxx", "x", "y", 4, -1, false, "xxx"},
      {"start below 1", "xxx", "x", "y", -3, -1, false, "yyy"},
      {"case sensitive", "aAa", "a", "b", 1, -1, false, "bAb"},
      {"case insensitive", "aAa", "a", "b", 1, -1, true, "bbb"},
      {"case insensitive word", "<TITLE>x</Title>", "<title>", "[", 1, -1, true, "[x</Title>"},
      {"empty text", "", "a", "b", 1, -1, false, ""},
      {"empty old", "abc", "", "x", 1, -1, false, "abc"},
      {"absent", "abc", "d", "x", 1, -1, false, "abc"},
      {"chinese", ZHONG "a" ZHONG, ZHONG, WEN, 1, -1, false, WEN "a" WEN},
      {"trail byte A untouched", SHANG "A", "A", "b", 1, -1, false, SHANG "b"},
      {"trail byte a untouched, case insensitive", ZHA "a", "A", "b", 1, -1, true, ZHA "b"},
      {"start on a trail byte", SHANG "A", "A", "b", 2, -1, false, SHANG "b"},
      {"old ending inside a character", "\xB0\xB0\xB0\xA1", "\xB0", "x", 1, -1, false,
       "x\xB0x\xA1"},
      {"dot slash removal", "http://a/./b/../c", "./", "", 1, -1, false, "http://a/b/.c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceText(c.t, c.old, c.replacement, c.start, c.count, c.ignoreCase), c.want)
        << c.name;
  }
  EXPECT_EQ(ReplaceText("aAa", "a", "b"), "bAb") << "defaults: all, case sensitive";
}

// Only the ASCII space and the full-width space are removed; tab, CR and LF stay. A byte 20 that
// trails a lead byte is no space, and neither is a lone A1 at the end.
TEST(TextTest, StripSpaces) {
  struct Case {
    const char* name;
    std::string t, want;
  } cases[] = {
      {"ascii spaces anywhere", " a b  c ", "abc"},
      {"full-width spaces", QSPACE "a" QSPACE QSPACE "b" QSPACE, "ab"},
      {"mixed", " " QSPACE " " ZHONG " ", ZHONG},
      {"tab, cr, lf stay", "a\tb\r\nc", "a\tb\r\nc"},
      {"only spaces", "  " QSPACE, ""},
      {"empty", "", ""},
      {"chinese kept", ZHONG WEN, ZHONG WEN},
      // A1 A1 across two characters (trail of one, lead of the next) is no full-width space.
      {"A1 A1 across characters", "\xB0\xA1\xA1\xB0", "\xB0\xA1\xA1\xB0"},
      {"space as trail byte is no space", "\x81\x20", "\x81\x20"},
      {"lone A1 at the end", "a\xA1", "a\xA1"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripSpaces(c.t), c.want) << c.name;
}

// CompareText is checked only by its sign, so whatever negative or positive magnitude it returns
// reduces to -1, 0 or 1.
int Sign(int x) { return (x > 0) - (x < 0); }

// Bytes compare as unsigned, so B0 sorts after 'z', and a text that is a prefix of the other sorts
// first. With ignoreCase, 'A' folds to 61, which lies below 81, so "xA" sorts before "x\x81".
TEST(TextTest, CompareText) {
  struct Case {
    const char* name;
    std::string a, b;
    bool ignoreCase;
    int want;  // sign
  } cases[] = {
      {"equal", "abc", "abc", false, 0},
      {"both empty", "", "", false, 0},
      {"empty before text", "", "a", false, -1},
      {"prefix before longer", "ab", "abc", false, -1},
      {"longer after prefix", "abc", "ab", false, 1},
      {"byte order", "abd", "abc", false, 1},
      {"case differs, sensitive", "ABC", "abc", false, -1},
      {"case differs, insensitive", "ABC", "abc", true, 0},
      {"url case", "HTTP://A.com/X", "http://a.COM/x", true, 0},
      {"insensitive still orders", "abD", "ABC", true, 1},
      {"bytes are unsigned", "\xB0\xA1", "z", false, 1},
      {"chinese equal", ZHONG WEN, ZHONG WEN, true, 0},
      {"chinese order", ZHONG, WEN, false, 1},
      // Trail bytes are part of their character and are not folded.
      {"trail bytes not folded", SHANG, ZHA, true, -1},
      {"letter vs trail byte", "xA", "x\x81", true, -1},
      {"cut character", ZHONG, "\xD6", true, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(CompareText(c.a, c.b, c.ignoreCase)), c.want) << c.name;
    // Swapping the operands must flip the sign, which also checks that equal inputs give 0 both
    // ways.
    EXPECT_EQ(Sign(CompareText(c.b, c.a, c.ignoreCase)), -c.want) << c.name << " (swapped)";
  }
}

// Doubles print with 13 significant digits. Whole values have no decimal point, and values that
// need more digits use exponent form. 2/3 rounds up to end in 7.
TEST(TextTest, NumberToText) {
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"int zero", NumberToText(0), "0"},
      {"int", NumberToText(42), "42"},
      {"int negative", NumberToText(-7), "-7"},
      {"int max", NumberToText(2147483647), "2147483647"},
      {"long long", NumberToText(10000000000LL), "10000000000"},
      {"whole double has no point", NumberToText(3.0), "3"},
      {"double zero", NumberToText(0.0), "0"},
      {"one tenth", NumberToText(0.1), "0.1"},
      {"half", NumberToText(2.5), "2.5"},
      {"negative", NumberToText(-0.25), "-0.25"},
      {"13 significant digits", NumberToText(1.0 / 3.0), "0.3333333333333"},
      {"rounded to 13 digits", NumberToText(2.0 / 3.0), "0.6666666666667"},
      {"large whole", NumberToText(1234567890123.0), "1234567890123"},
      {"exponent beyond 13 digits", NumberToText(1e20), "1e+20"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The text ends at the first zero byte; bytes of 80 and above pass through unchanged.
TEST(TextTest, BytesToText) {
  struct Case {
    const char* name;
    std::string b, want;
  } cases[] = {
      {"no zero byte", "abc", "abc"},
      {"zero in the middle", std::string("ab\0cd", 5), "ab"},
      {"zero first", std::string("\0ab", 3), ""},
      {"zero last", std::string("ab\0", 3), "ab"},
      {"empty", "", ""},
      {"high bytes kept", ZHONG "\xFF", ZHONG "\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(BytesToText(c.b), c.want) << c.name;
}

// FindBytes ignores characters and case: a trail byte may start a match, and an empty what gives
// -1 where FindText gives 1. In body, a is byte 1, b is byte 3, c is byte 5 and the zeros are
// bytes 2 and 4, so "\0c" is found at 4.
TEST(TextTest, FindBytes) {
  const std::string body("a\0b\0c\xD6\xD0", 7);
  struct Case {
    const char* name;
    std::string b, what;
    int start, want;
  } cases[] = {
      {"plain", "abcabc", "bc", 1, 2},
      {"from start", "abcabc", "bc", 3, 5},
      {"absent", "abc", "x", 1, -1},
      {"empty what", "abc", "", 1, -1},
      {"empty bytes", "", "a", 1, -1},
      {"zero bytes are bytes", body, std::string("\0c", 2), 1, 4},
      {"after a zero", body, "c", 1, 5},
      {"exact, no case folding", "ABC", "b", 1, -1},
      // Byte strings know no characters: a trail byte can start a match.
      {"trail byte matches", "\x81\x41", "A", 1, 2},
      {"start beyond the end", "abc", "c", 4, -1},
      {"start below 1", "abc", "a", 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(FindBytes(c.b, c.what, c.start), c.want) << c.name;
}

// The Z after 丄 is folded because it is a character of its own, while the trail byte 'A' of 丄
// stays upper-case.
TEST(TextTest, AsciiLowerFoldsOneByteLettersOnly) {
  EXPECT_EQ(AsciiLower("HTTP://A.Com/" SHANG "Z"), "http://a.com/" SHANG "z");
  EXPECT_EQ(AsciiLower(""), "");
}

// List indexes are 1-based, like the text positions.
TEST(TextListTest, AppendGetSetRemove) {
  TextList list;
  EXPECT_EQ(ListCount(list), 0);
  ListAppend(list, "a");
  ListAppend(list, "b");
  ListAppend(list, "c");
  ASSERT_EQ(ListCount(list), 3);
  EXPECT_EQ(ListGet(list, 1), "a");
  EXPECT_EQ(ListGet(list, 3), "c");

  ListSet(list, 2, "B");
  EXPECT_EQ(ListGet(list, 2), "B");

  ListRemoveAt(list, 1);  // later entries move down one place
  ASSERT_EQ(ListCount(list), 2);
  EXPECT_EQ(ListGet(list, 1), "B");
  EXPECT_EQ(ListGet(list, 2), "c");
  ListRemoveAt(list, 2);
  EXPECT_EQ(list, TextList{"B"});
}

// Changing the source string after the append must leave the stored entry as it was.
TEST(TextListTest, AppendCopies) {
  TextList list;
  std::string t = "x";
  ListAppend(list, t);
  t = "y";
  EXPECT_EQ(ListGet(list, 1), "x");
}

// For an index of 0, a negative index or one past the count, ListGet returns an empty text and
// ListSet and ListRemoveAt have no effect. The same holds on an empty list.
TEST(TextListTest, OutOfRangeDoesNothing) {
  const TextList original{"a", "b"};
  struct Case {
    const char* name;
    int i;
  } cases[] = {{"zero", 0}, {"negative", -1}, {"one past the end", 3}, {"far", 100}};
  for (const Case& c : cases) {
    TextList list = original;
    EXPECT_EQ(ListGet(list, c.i), "") << c.name;
    ListSet(list, c.i, "z");
    EXPECT_EQ(list, original) << "set " << c.name;
    ListRemoveAt(list, c.i);
    EXPECT_EQ(list, original) << "remove " << c.name;
  }
  TextList empty;
  EXPECT_EQ(ListGet(empty, 1), "");
  ListRemoveAt(empty, 1);
  EXPECT_TRUE(empty.empty());
}

// Sleeps of 0, 5 and 10 ms stagger the eight tasks, so some are still running when JoinAll is
// called.
TEST(ThreadGroupTest, RunsEveryTaskAndJoinAllWaitsForAll) {
  std::atomic<int> finished{0};
  ThreadGroup group;
  for (int i = 0; i < 8; ++i) {
    group.Start([&finished, i] {
      // Tasks that are still running when JoinAll begins must be waited for.
      std::this_thread::sleep_for(std::chrono::milliseconds(5 * (i % 3)));
      finished.fetch_add(1);
    });
  }
  group.JoinAll();
  EXPECT_EQ(finished.load(), 8);

  // The group stays usable after JoinAll, and reaps finished threads on Start.
  group.Start([&finished] { finished.fetch_add(1); });
  group.Start([&finished] { finished.fetch_add(1); });
  group.JoinAll();
  EXPECT_EQ(finished.load(), 10);
}

// The inner Start runs on a group thread while the main thread is already inside JoinAll, so
// JoinAll must also wait for threads added during its wait.
TEST(ThreadGroupTest, TaskMayStartAnotherTask) {
  std::atomic<int> finished{0};
  ThreadGroup group;
  group.Start([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    group.Start([&finished] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      finished.fetch_add(1);
    });
    finished.fetch_add(1);
  });
  group.JoinAll();  // also waits for the task started while it was joining
  EXPECT_EQ(finished.load(), 2);
}

// Leaving the scope without calling JoinAll must still wait for all three tasks, so the count is
// already 3 right after the block.
TEST(ThreadGroupTest, DestructorJoins) {
  std::atomic<int> finished{0};
  {
    ThreadGroup group;
    for (int i = 0; i < 3; ++i) {
      group.Start([&finished] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        finished.fetch_add(1);
      });
    }
  }
  EXPECT_EQ(finished.load(), 3);
}

// The searches as plain character-by-character loops, the reference for the fast ones.
namespace reference {

// A byte of 80 or above starts a two-byte character unless it is the last byte of t, where it
// stands alone. This is why a lone lead byte at the end can be matched.
size_t Width(std::string_view t, size_t i) {
  return static_cast<unsigned char>(t[i]) >= 0x80 && i + 1 < t.size() ? 2 : 1;
}

// Requires i <= t.size(), since the size subtraction is unsigned. A two-byte character of t is
// compared byte for byte, without folding. When what ends right after that character's lead byte,
// only the lead is compared, which lets a needle ending in a lead byte match a full character.
bool MatchAt(std::string_view t, size_t i, std::string_view what, bool ignoreCase) {
  if (t.size() - i < what.size()) return false;
  for (size_t k = 0; k < what.size(); ++k) {
    unsigned char x = static_cast<unsigned char>(t[i + k]);
    unsigned char y = static_cast<unsigned char>(what[k]);
    if (Width(t, i + k) == 2) {
      if (x != y || (k + 1 < what.size() && t[i + k + 1] != what[k + 1])) return false;
      ++k;
      continue;
    }
    // Folding applies only where t has a single-byte character, and a byte of what at 80 or above
    // is left unfolded.
    if (ignoreCase) {
      x = static_cast<unsigned char>(std::tolower(x));
      y = static_cast<unsigned char>(y < 0x80 ? std::tolower(y) : y);
    }
    if (x != y) return false;
  }
  return true;
}

// Walks t one character at a time, so only character boundaries are tried. A start on a trail byte
// therefore moves on to the next character, as in the start-on-a-trail-byte cases.
int Find(std::string_view t, std::string_view what, int start, bool ignoreCase) {
  if (start < 1) start = 1;
  if (static_cast<size_t>(start) > t.size()) return -1;
  // The start checks come first, so an empty what gives 1 inside the text and -1 past its end or
  // in an empty text.
  if (what.empty()) return 1;
  for (size_t i = 0; i < t.size(); i += Width(t, i)) {
    if (i + 1 >= static_cast<size_t>(start) && MatchAt(t, i, what, ignoreCase)) {
      return static_cast<int>(i + 1);
    }
  }
  return -1;
}

// Tries every character boundary from the front and keeps the last hit, so overlapping matches
// count. An empty what in a non-empty t gives 1.
int FindLast(std::string_view t, std::string_view what, bool ignoreCase) {
  if (t.empty()) return -1;
  if (what.empty()) return 1;
  int last = -1;
  for (size_t i = 0; i < t.size(); i += Width(t, i)) {
    if (MatchAt(t, i, what, ignoreCase)) last = static_cast<int>(i + 1);
  }
  return last;
}

// Empty t gives no pieces, and an empty d gives t whole.
std::vector<Text> Split(std::string_view t, std::string_view d) {
  std::vector<Text> out;
  if (t.empty()) return out;
  if (d.empty()) return {Text(t)};
  size_t piece = 0;
  size_t i = 0;
  while (i < t.size()) {
    if (MatchAt(t, i, d, false)) {
      out.emplace_back(t.substr(piece, i - piece));
      // The next piece begins right after the delimiter, but i advances by whole characters. So
      // when a delimiter ends on a lead byte, the search resumes at the following character while
      // the piece still starts at the trail byte.
      piece = i + d.size();
      while (i < piece) i += Width(t, i);
    } else {
      i += Width(t, i);
    }
  }
  // A final piece is added only when bytes remain after the last delimiter, which drops the empty
  // piece a trailing delimiter would otherwise give.
  if (piece < t.size()) out.emplace_back(t.substr(piece));
  return out;
}

}  // namespace reference

// Random texts over an alphabet full of traps: lead bytes, ASCII-valued trail bytes, letters
// in both cases and the delimiters the crawler searches for, against the plain loops.
TEST(TextTest, FastSearchesMatchTheCharacterLoops) {
  const std::vector<std::string> atoms = {"a", "A", "b", "t", "T", "i", "l", "e", "<", "/",
                                          ">", "=", "\"", "h", "r", "f", "\x81", "\xD6\xD0",
                                          SHANG, ZHA, BING, "\\", "x", " ", "\xFF"};
  const std::vector<std::string> needles = {"a", "A", "ab", "<title>", "</TITLE>", "href=\"",
                                            "\"", "\\", "\x81", "\x81" "A", "t", "Aa", "ee"};
  // The fixed seed 7 makes every round the same on each run, so a failing text can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 4000; ++round) {
    std::string t;
    // Anywhere from 0 to 40 atoms, so empty texts are tried as well.
    const int atoms_in_text = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int k = 0; k < atoms_in_text; ++k) t += atoms[rng() % atoms.size()];
    const std::string& what = needles[rng() % needles.size()];
    // Starts range from -1 to one past the last byte, covering the clamp below 1 and the starts
    // beyond the text.
    const int start = std::uniform_int_distribution<int>(-1, static_cast<int>(t.size()) + 1)(rng);
    for (bool ignoreCase : {false, true}) {
      ASSERT_EQ(FindText(t, what, start, ignoreCase), reference::Find(t, what, start, ignoreCase))
          << "t=" << ::testing::PrintToString(t) << " what=" << what << " start=" << start;
      ASSERT_EQ(FindTextReverse(t, what, ignoreCase), reference::FindLast(t, what, ignoreCase))
          << "t=" << ::testing::PrintToString(t) << " what=" << what;
    }
    // Splitting has no case choice, so it is checked once per round.
    ASSERT_EQ(SplitText(t, what), reference::Split(t, what))
        << "t=" << ::testing::PrintToString(t) << " what=" << what;
  }
}

}  // namespace
}  // namespace tovren
