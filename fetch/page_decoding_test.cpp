// Tests of the page text decoding: the charset rule, the strict iconv conversion, the
// lenient UTF-8 decoder and the GB18030 conversions for display and input.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fetch/page_decoding.h"
#include "fetch/unicode_units.h"

namespace tovren {
namespace {

// Byte strings with zero bytes need their length.
Bytes B(const char* s, size_t n) { return Bytes(s, n); }

// Shows bytes as hex in failure messages.
std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// UTF-8 and GBK forms of the characters used below.
#define U8_ZHONG "\xE4\xB8\xAD"   // 中 U+4E2D
#define U8_WEN "\xE6\x96\x87"     // 文 U+6587
#define U8_HAN "\xED\x95\x9C"     // 한 U+D55C, a Korean syllable GBK lacks
#define U8_BOM "\xEF\xBB\xBF"     // U+FEFF
#define U8_EMOJI "\xF0\x9F\x98\x80"  // U+1F600
#define GBK_ZHONG "\xD6\xD0"
#define GBK_WEN "\xCE\xC4"
// GB18030 four-byte forms of characters GBK lacks.
#define GB_HAN "\x83\x36\x84\x33"
#define GB_BOM "\x84\x31\x95\x33"
#define GB_EMOJI "\x94\x39\xFC\x36"
#define GB_NBSP "\x81\x30\x84\x32"
#define GB_REPLACEMENT "\x84\x31\xA4\x37"  // U+FFFD
#define R4 GB_REPLACEMENT

struct PageCase {
  const char* name;
  Bytes body;
  Text want;
};

// Cases where the lenient step does not run: both decoders must agree.
const std::vector<PageCase>& CharsetRuleCases() {
  static const std::vector<PageCase> cases = {
      {"empty body", "", ""},
      {"ascii without charset unchanged", "<html><title>Hello, world</title></html>",
       "<html><title>Hello, world</title></html>"},
      {"gb2312 declared: taken byte for byte",
       "<meta charset=gb2312><title>" GBK_ZHONG GBK_WEN "</title>",
       "<meta charset=gb2312><title>" GBK_ZHONG GBK_WEN "</title>"},
      {"GBK declared", "<meta content=\"text/html; charset=GBK\">" GBK_ZHONG,
       "<meta content=\"text/html; charset=GBK\">" GBK_ZHONG},
      {"gb18030 in mixed case", "<META CharSet=Gb18030>" GBK_WEN,
       "<META CharSet=Gb18030>" GBK_WEN},
      {"quoted value with spaces", "<meta charset = 'gb2312'>" GBK_ZHONG,
       "<meta charset = 'gb2312'>" GBK_ZHONG},
      // A gb declaration wins even when the bytes are really UTF-8 (or anything else).
      {"gb declared over UTF-8 bytes", "<meta charset=gbk>" U8_ZHONG,
       "<meta charset=gbk>" U8_ZHONG},
      {"gb declared over invalid bytes", "charset=gbk\xFF\xFE", "charset=gbk\xFF\xFE"},
      {"utf-8 declared: converted", "<meta charset=utf-8><title>" U8_ZHONG U8_WEN "</title>",
       "<meta charset=utf-8><title>" GBK_ZHONG GBK_WEN "</title>"},
      {"utf-8 without declaration: converted", U8_ZHONG "a", GBK_ZHONG "a"},
      {"full-width space", "\xE3\x80\x80", "\xA1\xA1"},
      // The first "charset" decides, even inside a script before the real declaration.
      {"first charset is gb, page is utf-8",
       "<!-- charset=gb2312 --><meta charset=utf-8>" U8_ZHONG,
       "<!-- charset=gb2312 --><meta charset=utf-8>" U8_ZHONG},
      // The window is 20 bytes from the "c": "gb" must begin within the 12 bytes after
      // "charset=", so 10 spaces still fit and the page is taken as GBK.
      {"gb at the end of the window", "charset=          gb2312" GBK_ZHONG,
       "charset=          gb2312" GBK_ZHONG},
      {"gb in a later window only", "charset=utf-8 charset=gbk " U8_ZHONG,
       "charset=utf-8 charset=gbk " GBK_ZHONG},
      {"charset word ignores case", "CHARSET=GB2312" U8_ZHONG, "CHARSET=GB2312" U8_ZHONG},
      {"gb before charset does not count", "gb2312 charset=utf-8 " U8_ZHONG,
       "gb2312 charset=utf-8 " GBK_ZHONG},
      // A zero byte is a byte like any other: the page goes on after it, its charset
      // declaration included.
      {"zero first byte", B("\0<meta charset=gbk>" GBK_ZHONG, 21),
       B("\0<meta charset=gbk>" GBK_ZHONG, 21)},
      {"zero first byte, utf-8", B("\0" U8_ZHONG, 4), B("\0" GBK_ZHONG, 3)},
      {"zero byte in the middle of a gb page",
       B("charset=gbk" GBK_ZHONG "\0" GBK_WEN, 16), B("charset=gbk" GBK_ZHONG "\0" GBK_WEN, 16)},
      {"zero byte in the middle of a utf-8 page", B("ab" U8_ZHONG "\0" U8_WEN, 9),
       B("ab" GBK_ZHONG "\0" GBK_WEN, 7)},
      {"title after a zero byte", B("<p>\0</p><title>T</title>", 25),
       B("<p>\0</p><title>T</title>", 25)},
      // UTF-16 bytes are valid UTF-8 with zero bytes: they are converted as they are.
      {"utf-16 page", B("<\0h\0t\0", 6), B("<\0h\0t\0", 6)},
      // Characters GBK lacks keep their own GB18030 codes; nothing becomes "?".
      {"korean syllable", "<title>" U8_ZHONG U8_HAN U8_WEN "</title>",
       "<title>" GBK_ZHONG GB_HAN GBK_WEN "</title>"},
      {"no-break space", "<title>F.22.\xC2\xA0lo</title>", "<title>F.22." GB_NBSP "lo</title>"},
      {"byte-order mark", U8_BOM "<title>" U8_ZHONG "</title>",
       GB_BOM "<title>" GBK_ZHONG "</title>"},
      {"emoji", "a" U8_EMOJI "b!", "a" GB_EMOJI "b!"},
  };
  return cases;
}

TEST(DecodePageTextTest, CharsetRule) {
  for (const PageCase& c : CharsetRuleCases()) {
    EXPECT_EQ(DecodePageText(c.body), c.want) << c.name << ": " << Hex(DecodePageText(c.body));
  }
}

// Pages that fail the strict conversion and so go the lenient way: each maximal ill-formed
// subpart becomes one U+FFFD, everything else keeps its character, and no title is cut or
// emptied by a character's length.
TEST(DecodePageTextTest, LenientStep) {
  const PageCase cases[] = {
      // GBK bytes are not UTF-8: replacement characters, but for stray characters where a
      // GBK pair is valid UTF-8 (邪 = D0 B0 is U+0430, Cyrillic a, which GBK has as A7 D1).
      {"gbk page without declaration", "<title>" GBK_ZHONG GBK_WEN "</title>",
       "<title>" R4 R4 R4 R4 "</title>"},
      {"gbk pair valid as utf-8", "\xD0\xB0\xC4\xE3!", "\xA7\xD1" R4 R4 "!"},
      // "gb" is searched character by character: here the window holds A1 67 62, and the
      // 67 is the trail byte of a two-byte character, so no "gb" begins on a character.
      {"gb on a trail byte is no gb", "charset=\xA1gb\xD6\xD0", "charset=" R4 "gb" R4 R4},
      // A value more than 13 bytes after the word is missed: the page goes the UTF-8 way.
      {"gb beyond the window", "charset=           gb2312" GBK_ZHONG,
       "charset=           gb2312" R4 R4},
      {"big5 declared", "<meta charset=big5><title>\xA4\xA4\xA4\xE5</title>",
       "<meta charset=big5><title>" R4 R4 R4 R4 "</title>"},
      {"first charset is utf-8, page is gbk",
       "<script>x.charset='utf-8'</script><meta charset=gbk>" GBK_ZHONG "!",
       "<script>x.charset='utf-8'</script><meta charset=gbk>" R4 R4 "!"},
      // One bad byte no longer costs the characters around it.
      {"bad byte among characters gbk lacks", "<title>" U8_HAN "\xFF" U8_EMOJI " \xC2\xA0x</title>",
       "<title>" GB_HAN R4 GB_EMOJI " " GB_NBSP "x</title>"},
      {"cut sequence before the end tag", "<title>ab\xE4\xB8</title>", "<title>ab" R4 "</title>"},
      {"zero byte after an invalid part", B("a\xFF" "b\0c", 5), "a" R4 "b"},
  };
  for (const PageCase& c : cases) {
    EXPECT_EQ(DecodePageText(c.body), c.want) << c.name << ": " << Hex(DecodePageText(c.body));
  }
}

TEST(DecodePageTextTest, AsUtf8IsTheSameTextWithZeroBytesKept) {
  const PageCase cases[] = {
      {"utf-8 as it came", "<title>" U8_ZHONG U8_HAN "</title>", "<title>" U8_ZHONG U8_HAN "</title>"},
      {"gbk page converted", "<meta charset=gbk><title>" GBK_ZHONG "</title>",
       "<meta charset=gbk><title>" U8_ZHONG "</title>"},
      {"gb18030 page converted", "<meta charset=gb18030>" GB_HAN GB_EMOJI, "<meta charset=gb18030>" U8_HAN U8_EMOJI},
      {"bad bytes replaced", "a\xFF" "b\xE4\xB8", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"zero bytes kept", B("a\0\xFF" "b", 4), B("a\0\xEF\xBF\xBD" "b", 6)},
      {"bad bytes in a gbk page", "charset=gbk\xFF" "a", "charset=gbk\xEF\xBF\xBD" "a"},
      {"empty", "", ""},
  };
  for (const PageCase& c : cases) {
    EXPECT_EQ(PageTextAsUtf8(c.body), c.want) << c.name << ": " << Hex(PageTextAsUtf8(c.body));
    // The same characters as the page text.
    if (c.want.find('\0') == std::string::npos) {
      EXPECT_EQ(LocalToUtf8(DecodePageText(c.body)), c.want) << c.name;
    }
  }
}

TEST(DecodePageTextTest, LeavesItsArgumentAlone) {
  const Bytes body = "<title>" U8_HAN "\xFF</title>";
  Bytes copy = body;
  DecodePageText(copy);
  PageTextAsUtf8(copy);
  EXPECT_EQ(copy, body);
}

TEST(DecodePageTextTest, ManyThreadsAtOnce) {
  // Crawler workers decode at the same time: no state may be shared between calls.
  const Bytes body = "<title>" U8_ZHONG U8_HAN "\xFF</title>";
  const Text want = "<title>" GBK_ZHONG GB_HAN R4 "</title>";
  std::vector<std::thread> threads;
  std::vector<Text> got(4);
  for (size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20; ++k) got[t] = DecodePageText(body) + LocalToUtf8(GBK_WEN);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Text& g : got) EXPECT_EQ(g, want + U8_WEN);
}

TEST(ConvertCharsetTest, StrictConversion) {
  struct Case {
    const char* name;
    Bytes in;
    const char* from;
    const char* to;
    Bytes want;
  } cases[] = {
      {"utf-8 to gbk", U8_ZHONG U8_WEN "a", "UTF-8", "GBK", GBK_ZHONG GBK_WEN "a"},
      {"zero bytes converted too", B("a\0" U8_ZHONG "\0", 6), "UTF-8", "GBK",
       B("a\0" GBK_ZHONG "\0", 5)},
      {"empty", "", "UTF-8", "GBK", ""},
      {"euro sign", "\xE2\x82\xAC", "UTF-8", "GBK", "\x80"},
      {"invalid utf-8", "a\xFF" "b", "UTF-8", "GBK", ""},
      {"cut utf-8 sequence at the end", "a\xE4\xB8", "UTF-8", "GBK", ""},
      {"overlong utf-8", "\xC0\xAF", "UTF-8", "GBK", ""},
      {"encoded surrogate", "\xED\xA0\x80", "UTF-8", "GBK", ""},
      {"byte-order mark is a character gbk lacks", U8_BOM "a", "UTF-8", "GBK", ""},
      {"korean syllable", "a" U8_HAN, "UTF-8", "GBK", ""},
      {"emoji", U8_EMOJI, "UTF-8", "GBK", ""},
      {"gbk to utf-8", GBK_ZHONG "x" GBK_WEN, "GBK", "UTF-8", U8_ZHONG "x" U8_WEN},
      {"gbk full-width space", "\xA1\xA1", "GBK", "UTF-8", "\xE3\x80\x80"},
      {"gbk zero bytes", B(GBK_ZHONG "\0z", 4), "GBK", "UTF-8", B(U8_ZHONG "\0z", 5)},
      {"gbk lone lead byte at the end", GBK_ZHONG "\xD6", "GBK", "UTF-8", ""},
      {"gbk invalid pair", "a\xFF\xFF", "GBK", "UTF-8", ""},
      {"unknown character set", "abc", "UTF-8", "NO-SUCH-SET", ""},
      // GB18030 holds every character, with GBK's bytes for GBK's characters.
      {"utf-8 to gb18030", U8_ZHONG U8_HAN U8_EMOJI U8_BOM, "UTF-8", "GB18030",
       GBK_ZHONG GB_HAN GB_EMOJI GB_BOM},
      {"gb18030 to utf-8", GB_HAN "x" GBK_WEN, "GB18030", "UTF-8", U8_HAN "x" U8_WEN},
      {"gb18030 cut four-byte sequence", "a\x83\x36\x84", "GB18030", "UTF-8", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertCharset(c.in, c.from, c.to), c.want)
        << c.name << ": " << Hex(ConvertCharset(c.in, c.from, c.to));
  }
}

TEST(ConvertCharsetTest, LargeInputIsConvertedWhole) {
  // Far larger than any first output buffer guess: the result must still be complete.
  Bytes in;
  Bytes want;
  for (int k = 0; k < 20000; ++k) {
    in += U8_ZHONG "a";
    want += GBK_ZHONG "a";
  }
  EXPECT_EQ(ConvertCharset(in, "UTF-8", "GBK"), want);
  EXPECT_EQ(ConvertCharset(want, "GBK", "UTF-8"), in);
  in += U8_HAN;  // one bad character at the very end spoils it all
  EXPECT_EQ(ConvertCharset(in, "UTF-8", "GBK"), "");
}

TEST(Utf8ToUtf16Test, MaximalSubpartsBecomeOneReplacementEach) {
  const std::u16string R = u"\uFFFD";
  struct Case {
    const char* name;
    Bytes in;
    std::u16string want;
  } cases[] = {
      {"ascii", "ab", u"ab"},
      {"empty", "", u""},
      {"zero byte", B("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", U8_ZHONG, u"\u4E2D"},
      {"four bytes become a surrogate pair", U8_EMOJI, u"\xD83D\xDE00"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"byte-order mark kept", U8_BOM "a", u"\uFEFFa"},
      {"lone continuation byte", "\x80", R},
      {"invalid byte FF", "a\xFF" "b", u"a" + R + u"b"},
      {"cut three-byte sequence", "\xE4\xB8", R},
      {"cut sequence before ascii", "\xE4\xB8" "A", R + u"A"},
      {"cut four-byte sequence", "\xF0\x9F\x98", R},
      {"lead before a lead", "\xE4" U8_ZHONG, R + u"\u4E2D"},
      {"overlong two bytes", "\xC0\xAF", R + R},
      {"overlong three bytes", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"F5 lead", "\xF5\x80", R + R},
      {"gbk text", GBK_ZHONG GBK_WEN, R + R + R + R},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.in), c.want) << c.name;
    EXPECT_EQ(IsValidUtf8(c.in), c.want.find(u'\uFFFD') == std::u16string::npos) << c.name;
  }
}

TEST(Utf8ToLocalTextTest, Lenient) {
  struct Case {
    const char* name;
    Bytes in;
    Text want;
  } cases[] = {
      {"chinese", U8_ZHONG U8_WEN, GBK_ZHONG GBK_WEN},
      {"character gbk lacks", U8_HAN "A", GB_HAN "A"},
      {"malformed", "\xE4\xB8" "A\xFF", R4 "A" R4},
      {"above U+FFFF", U8_EMOJI "A", GB_EMOJI "A"},
      // GB18030-2005 gave the codes of these private-use characters to standard ones.
      {"private use GB18030 cannot hold", "\xEE\x9E\x8D" "A", "?A"},
      {"ends at a zero byte", B("a\0b", 3), "a"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToLocalText(c.in), c.want) << c.name;
}

TEST(WideToLocalTextTest, Utf16ToLocal) {
  struct Case {
    const char* name;
    Bytes in;  // UTF-16 little endian
    Text want;
  } cases[] = {
      {"ascii", B("A\0B\0", 4), "AB"},
      {"chinese", B("\x2D\x4E" "a\0", 4), GBK_ZHONG "a"},
      {"ideographic space", B("\x00\x30", 2), "\xA1\xA1"},
      {"ends at the first NUL", B("A\0\0\0B\0", 6), "A"},
      {"without a NUL at the end", B("A\0B\0C\0", 6), "ABC"},
      {"empty", "", ""},
      {"korean syllable", B("\x5C\xD5" "A\0", 4), GB_HAN "A"},
      {"replacement character", B("\xFD\xFF" "A\0", 4), R4 "A"},
      {"lone high surrogate", B("\x3D\xD8" "A\0", 4), "?A"},
      {"lone low surrogate", B("\x00\xDC" "A\0", 4), "?A"},
      {"high surrogate at the end", B("A\0\x3D\xD8", 4), "A?"},
      {"surrogate pair is one character", B("\x3D\xD8\x00\xDE" "A\0", 6), GB_EMOJI "A"},
      {"odd last byte ignored", B("A\0B", 3), "A"},
  };
  for (const Case& c : cases) EXPECT_EQ(WideToLocalText(c.in), c.want) << c.name;
}

TEST(LocalToUtf8Test, NeverFails) {
  struct Case {
    const char* name;
    Text in;
    std::string want;
  } cases[] = {
      {"ascii", "abc", "abc"},
      {"chinese", GBK_ZHONG GBK_WEN, U8_ZHONG U8_WEN},
      {"ideographic space", "\xA1\xA1", "\xE3\x80\x80"},
      {"euro sign", "\x80", "\xE2\x82\xAC"},
      {"lone lead at the end", GBK_ZHONG "\xD6", U8_ZHONG "\xEF\xBF\xBD"},
      {"lead before ascii keeps the ascii", "\xD6" "!", "\xEF\xBF\xBD" "!"},
      {"lead before a digit", "\x81\x30", "\xEF\xBF\xBD" "0"},
      {"invalid pair is one character", "\x81\xFF" "a", "\xEF\xBF\xBD" "a"},
      {"FF", "\xFF", "\xEF\xBF\xBD"},
      {"empty", "", ""},
      {"four-byte sequences", GB_HAN GB_NBSP GB_EMOJI, U8_HAN "\xC2\xA0" U8_EMOJI},
      {"pair only gb18030 has", "\xA2\xE3", "\xE2\x82\xAC"},
      {"cut four-byte sequence", "\x83\x36\x84", "\xEF\xBF\xBD" "6\xEF\xBF\xBD"},
      {"four bytes past U+10FFFF", "\xE4\x30\x81\x30", "\xEF\xBF\xBD" "0\xEF\xBF\xBD" "0"},
      {"four bytes between the planes", "\x85\x30\x81\x30", "\xEF\xBF\xBD" "0\xEF\xBF\xBD" "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalToUtf8(c.in), c.want) << c.name << ": " << Hex(LocalToUtf8(c.in));
}

TEST(Utf8ToLocalTest, EveryCharacterIsKept) {
  struct Case {
    const char* name;
    std::string in;
    Text want;
  } cases[] = {
      {"chinese and ascii", "http://a.cn/" U8_ZHONG, "http://a.cn/" GBK_ZHONG},
      {"korean", U8_HAN U8_WEN, GB_HAN GBK_WEN},
      {"malformed", "a\xFF", "a" R4},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToLocal(c.in), c.want) << c.name;
}

TEST(LocalToUtf8Test, RoundTripsEveryGbkCharacterItDecodes) {
  // Every valid two-byte GBK character goes to UTF-8 and back unchanged.
  int checked = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const Text gbk{static_cast<char>(lead), static_cast<char>(trail)};
      const std::string utf8 = LocalToUtf8(gbk);
      if (utf8.find("\xEF\xBF\xBD") != std::string::npos) continue;  // no GBK character
      ++checked;
      ASSERT_EQ(Utf8ToLocal(utf8), gbk) << Hex(gbk);
    }
  }
  EXPECT_GT(checked, 20000);
}

TEST(LocalToUtf8Test, RoundTripsEveryCharacterGb18030Holds) {
  // Every Unicode character but the surrogates and the 24 private-use ones goes to GB18030
  // and back unchanged, and the program's bytes are iconv's.
  int checked = 0;
  for (char32_t cp = 1; cp <= 0x10FFFF; cp += cp < 0x10000 ? 1 : 97) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string utf8;
    AppendUtf8(cp, utf8);
    const Text local = Utf8ToLocal(utf8);
    if (local == "?") continue;
    ++checked;
    ASSERT_EQ(LocalToUtf8(local), utf8) << Hex(local);
    ASSERT_EQ(local, ConvertCharset(utf8, "UTF-8", "GB18030")) << Hex(utf8);
  }
  EXPECT_GT(checked, 65000);
}

}  // namespace
}  // namespace tovren
