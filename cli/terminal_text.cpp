/*
 * Both public functions share one byte loop that keeps printable bytes and replaces each C0
 * control and DEL; only SafeCell turns tab, CR and LF into spaces.
 */
#include "cli/terminal_text.h"

namespace tovren {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string Replace(std::string_view utf8, bool spaces_for_white) {
  std::string out;
  out.reserve(utf8.size());
  // Bytes of multibyte UTF-8 characters are all 0x80 or above, so they pass whole; "a\x1B" becomes
  // "a" plus U+FFFD's three bytes.
  for (char c : utf8) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (!IsControl(b)) {
      out += c;
    } else if (spaces_for_white && (c == '\t' || c == '\r' || c == '\n')) {
      out += ' ';
    } else {
      out += kReplacement;
    }
  }
  return out;
}

}  // namespace

std::string SafeForTerminal(std::string_view utf8) { return Replace(utf8, false); }

std::string SafeCell(std::string_view utf8) { return Replace(utf8, true); }

}  // namespace tovren
