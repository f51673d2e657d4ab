#include "store/text_fingerprint.h"

#include <xxhash.h>

#include "crawler/html_page.h"

namespace tovren {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithFolded(std::string_view text, size_t at, std::string_view lower_word) {
  if (text.size() - at < lower_word.size()) return false;
  for (size_t i = 0; i < lower_word.size(); ++i) {
    if (Lower(text[at + i]) != lower_word[i]) return false;
  }
  return true;
}

// The position after the '>' that ends the tag whose name starts at `at`; quoted attribute
// values may hold '>'. The end of the text when the tag is never closed.
size_t SkipTag(std::string_view body, size_t at) {
  size_t i = at;
  while (i < body.size()) {
    const char c = body[i++];
    if (c == '>') return i;
    if (c != '=') continue;
    while (i < body.size() && IsHtmlSpace(body[i])) ++i;
    if (i < body.size() && (body[i] == '"' || body[i] == '\'')) {
      const size_t close = body.find(body[i], i + 1);
      if (close == std::string_view::npos) return body.size();
      i = close + 1;
    }
  }
  return body.size();
}

// The position of the end tag "</name" (any letter case) that closes a raw text element,
// or the end of the text.
size_t FindRawTextEnd(std::string_view body, size_t from, std::string_view name) {
  for (size_t i = body.find("</", from); i != std::string_view::npos; i = body.find("</", i + 2)) {
    const size_t after = i + 2 + name.size();
    if (StartsWithFolded(body, i + 2, name) &&
        (after == body.size() || IsHtmlSpace(body[after]) || body[after] == '/' || body[after] == '>')) {
      return i;
    }
  }
  return body.size();
}

// The tag name that starts at `at` (ASCII letters lower-cased, as far as it goes).
std::string_view TagName(std::string_view body, size_t at, std::string& buffer) {
  buffer.clear();
  for (size_t i = at; i < body.size() && !IsHtmlSpace(body[i]) && body[i] != '/' && body[i] != '>';
       ++i) {
    buffer += Lower(body[i]);
  }
  return buffer;
}

}  // namespace

std::string TextContent(std::string_view body) {
  CollapsedText text(body.size() / 2);
  std::string name;
  size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (c != '<' || i + 1 >= body.size()) {
      text.Add(c);
      ++i;
      continue;
    }
    const char next = body[i + 1];
    if (next == '!' && body.compare(i, 4, "<!--") == 0) {
      // "<!-->" and "<!--->" are whole comments already.
      size_t end = body.find("-->", i + 2);
      i = end == std::string_view::npos ? body.size() : end + 3;
    } else if (next == '!' || next == '?') {
      const size_t end = body.find('>', i + 2);
      i = end == std::string_view::npos ? body.size() : end + 1;
    } else if (next == '/' && i + 2 < body.size() && IsAsciiLetter(body[i + 2])) {
      i = SkipTag(body, i + 2);
      // A tag ends a word: most tags are blocks or cells a reader sees apart.
      text.Add(' ');
    } else if (IsAsciiLetter(next)) {
      const std::string_view tag = TagName(body, i + 1, name);
      i = SkipTag(body, i + 1);
      if (tag == "script" || tag == "style") i = FindRawTextEnd(body, i, tag);
      text.Add(' ');
    } else {
      text.Add(c);
      ++i;
    }
  }
  return text.Take();
}

std::uint64_t TextFingerprint(std::string_view body) {
  const std::string text = TextContent(body);
  const XXH64_hash_t hash = XXH3_64bits(text.data(), text.size());
  return hash == 0 ? 1 : hash;
}

}  // namespace tovren
