// A page read by an HTML5 parser (gumbo) as a browser reads it: its title, the targets of its
// links, its <base> and the canonical address it names. Used by the complete mode, which
// finds the links a browser follows. Pure functions; safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovren {

struct HtmlPage {
  // The title as a browser shows it: the text of the first <title> element, character
  // references decoded, white space as ShownTitle makes it. UTF-8; "" without a title.
  std::string title;
  // The href of every <a> and <area> element that has one, in document order, as the parser
  // read it (references decoded, UTF-8, not trimmed). Markup inside a comment, a script, a
  // <template> or escaped as text ("&lt;a href=...&gt;") gives none.
  std::vector<std::string> links;
  // The href of the first <base> element that has one.
  std::optional<std::string> base;
  // The href of the first <link> element whose rel holds the token "canonical" (any case).
  std::optional<std::string> canonical;
};

// Parses `utf8` (a whole page, converted to UTF-8 by the page text decoding). Elements count
// only in the HTML namespace (a <title> or <a> inside SVG is not the page's). Deeply nested
// markup is walked without recursion.
HtmlPage ReadHtmlPage(std::string_view utf8);

// HTML's white space: space, tab, line feed, form feed, carriage return.
inline bool IsHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Text put together a character at a time, its white space collapsed as a browser shows a
// title: each run of ASCII white space as one space between two other characters, none at
// either end.
class CollapsedText {
 public:
  explicit CollapsedText(size_t reserve = 0) { text_.reserve(reserve); }
  void Add(char c) {
    if (IsHtmlSpace(c)) {
      space_ = !text_.empty();
      return;
    }
    if (space_) text_ += ' ';
    space_ = false;
    text_ += c;
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
  bool space_ = false;  // white space is pending between two pieces of text
};

// `text` as a browser shows a title (CollapsedText).
std::string ShownTitle(std::string_view text);

}  // namespace tovren
