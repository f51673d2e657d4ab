/*
 * Escapes links and titles for the XML and HTML sitemaps. The XML functions work byte by byte on
 * the held text. The two HTML functions share AppendForGbkPage: each ASCII byte goes through that
 * function's own rule, and each other character is decoded with the GB18030 codec and written
 * again in GBK, or as a hexadecimal numeric character reference when AppendGbkChar refuses it.
 */
#include "writers/markup_escaping.h"

#include <cstdio>
#include <string_view>

#include "fetch/gb18030_codec.h"

namespace tovren {
namespace {

void AppendPercent(Text& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // High nibble first, in upper-case hex: byte 0x0A gives "%0A" and 0xD6 gives "%D6".
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// Appends `text` to `out` for a GBK page: ASCII through `ascii`, every other character in GBK
// or as a numeric character reference.
template <typename Ascii>
void AppendForGbkPage(const Text& text, Ascii ascii, Text& out) {
  std::string_view rest(text);
  while (!rest.empty()) {
    const char c = rest.front();
    if (static_cast<unsigned char>(c) < 0x80) {
      ascii(c, out);
      rest.remove_prefix(1);
      continue;
    }
    char32_t cp = 0;
    int skip = 1;
    const int used = DecodeLocalChar(rest, cp, skip);
    // A positive result is the length of the decoded character; otherwise `skip` bytes are passed
    // over.
    const size_t taken = static_cast<size_t>(used > 0 ? used : skip);
    if (used == 0) {
      // Bytes that decode to no character are copied as held.
      out.append(rest.substr(0, taken));
    } else if (!AppendGbkChar(cp, out)) {
      char reference[16];
      // The reference is "&#x", at most eight hex digits and ";", which fits in 16 bytes; code
      // point 0xD55C gives "&#xD55C;".
      std::snprintf(reference, sizeof reference, "&#x%X;", static_cast<unsigned>(cp));
      out += reference;
    }
    rest.remove_prefix(taken);
  }
}

}  // namespace

Text EscapeXmlLink(const Text& link) {
  static constexpr std::string_view kAmp = "&amp;";
  Text out;
  out.reserve(link.size() + 16);
  for (size_t i = 0; i < link.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(link[i]);
    if (c == '&') {
      // An "&amp;" already there is taken as escaped; any other "&" is escaped here, so a
      // link that mixes both still gives well-formed XML.
      if (std::string_view(link).substr(i, kAmp.size()) == kAmp) i += kAmp.size() - 1;
      out += kAmp;
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>' && i >= 2 && link[i - 1] == ']' && link[i - 2] == ']') {
      out += "&gt;";
    } else if (c < 0x20) {
      AppendPercent(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int XmlTextLength(const Text& escaped) {
  int count = 0;
  // `count` rises once per step. Each step takes an entity from "&" through the next ";", or a
  // lone "&" when no ";" follows, or one byte, so "a&amp;b" counts 3.
  for (size_t i = 0; i < escaped.size(); ++count) {
    const unsigned char c = static_cast<unsigned char>(escaped[i]);
    if (c == '&') {
      const size_t end = escaped.find(';', i);
      i = end == Text::npos ? i + 1 : end + 1;
    } else {
      // A byte of 0x80 or above is taken as the lead byte of a two-byte character and counted once
      // with its trail byte.
      i += c >= 0x80 ? 2 : 1;
    }
  }
  return count;
}

Text PercentEncodeHighBytes(const Text& link) {
  Text out;
  out.reserve(link.size() * 2);
  for (const char ch : link) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      AppendPercent(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

Text EscapeHtmlTitle(const Text& title) {
  Text out;
  out.reserve(title.size());
  // "&" passes unchanged, which is why entities already in a title stay as they were.
  AppendForGbkPage(title, [](char c, Text& to) {
    if (c == '<') {
      to += "&lt;";
    } else if (c == '>') {
      to += "&gt;";
    } else {
      to += c;
    }
  }, out);
  return out;
}

Text EscapeHtmlLink(const Text& link) {
  Text out;
  out.reserve(link.size());
  AppendForGbkPage(link, [](char c, Text& to) {
    // Only the quotation mark is escaped, so the link cannot end the double-quoted href early;
    // "<", ">" and "&" stay as held.
    if (c == '"') {
      to += "&quot;";
    } else {
      to += c;
    }
  }, out);
  return out;
}

}  // namespace tovren
