#include "text/text.h"

#include <string.h>  // memmem

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tovren {
namespace {

inline bool IsLead(unsigned char c) { return c >= 0x80; }
inline unsigned char FoldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}


// Whether `what` matches t at byte index i (a character boundary of t). Bytes compare
// exactly, except that with ignoreCase an ASCII letter that is a one-byte character of t
// matches either case; the bytes of two-byte characters always compare exactly, so case
// folding never changes which byte strings match apart from the letters.
bool MatchesAt(std::string_view t, size_t i, std::string_view what, bool ignoreCase) {
  if (t.size() - i < what.size()) return false;
  if (!ignoreCase) return t.compare(i, what.size(), what) == 0;
  for (size_t k = 0; k < what.size(); ++k) {
    unsigned char x = static_cast<unsigned char>(t[i + k]);
    unsigned char y = static_cast<unsigned char>(what[k]);
    if (CharWidthAt(t, i + k) == 2) {
      // A two-byte character of t: its lead and (if `what` reaches it) its trail compare
      // exactly; an ASCII-valued trail byte is not a letter.
      if (x != y) return false;
      if (k + 1 < what.size() && t[i + k + 1] != what[k + 1]) return false;
      ++k;
    } else if (FoldAscii(x) != FoldAscii(y)) {
      return false;
    }
  }
  return true;
}

// The first character boundary of t at or after byte index `target`, walking from the
// boundary i. A match of a `what` that ends in a lone lead byte may stop inside a
// character of t; scanning then resumes on t's own boundaries, never on a trail byte.
// Runs of one-byte characters are crossed eight bytes at a time.
size_t BoundaryAtOrAfter(std::string_view t, size_t i, size_t target) {
  const unsigned char* d = reinterpret_cast<const unsigned char*>(t.data());
  while (i < target) {
    if (i + 8 <= target) {
      std::uint64_t word;
      std::memcpy(&word, d + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    i += CharWidthAt(t, i);
  }
  return i;
}

// Finds, left to right, the places where `what` may begin: for an exact search each
// byte-for-byte occurrence (memmem), with ignoreCase each byte that equals what's first byte
// in either letter case (memchr, the next place of each case kept, so that a letter whose
// other case never comes does not send a search to the end of the text every time).
// Whether a place is a real match is decided at character boundaries by the caller.
class CandidateScan {
 public:
  CandidateScan(std::string_view t, std::string_view what, bool ignoreCase)
      : t_(t), what_(what), ignore_case_(ignoreCase) {
    const unsigned char first = static_cast<unsigned char>(what[0]);
    first_ = static_cast<char>(first);
    other_ = static_cast<char>(first >= 'a' && first <= 'z'   ? first - 32
                               : first >= 'A' && first <= 'Z' ? first + 32
                                                              : first);
  }

  // The next place at or after `from`; npos when there is none.
  size_t Next(size_t from) {
    if (from >= t_.size()) return std::string_view::npos;
    if (!ignore_case_) {
      const void* hit = memmem(t_.data() + from, t_.size() - from, what_.data(), what_.size());
      return hit == nullptr ? std::string_view::npos
                            : static_cast<size_t>(static_cast<const char*>(hit) - t_.data());
    }
    Refresh(next_first_, first_, from);
    if (other_ == first_) return next_first_;
    Refresh(next_other_, other_, from);
    return std::min(next_first_, next_other_);
  }

 private:
  // Moves `next` (a place of byte c, or npos) to the first place of c at or after `from`.
  void Refresh(size_t& next, char c, size_t from) {
    if (next != kUnknown && (next == std::string_view::npos || next >= from)) return;
    const void* hit = std::memchr(t_.data() + from, c, t_.size() - from);
    next = hit == nullptr ? std::string_view::npos
                          : static_cast<size_t>(static_cast<const char*>(hit) - t_.data());
  }

  static constexpr size_t kUnknown = std::string_view::npos - 1;
  const std::string_view t_;
  const std::string_view what_;
  const bool ignore_case_;
  char first_;
  char other_;
  size_t next_first_ = kUnknown;
  size_t next_other_ = kUnknown;
};

// Calls `found` with the byte index of every match of `what` (not empty) in t that begins on
// a character boundary at or after `from`, left to right, until it returns false; matches
// may overlap. Linear in the length of t.
template <class Found>
void ForEachMatch(std::string_view t, std::string_view what, size_t from, bool ignoreCase,
                  Found found) {
  CandidateScan scan(t, what, ignoreCase);
  size_t boundary = 0;
  for (size_t at = scan.Next(from); at != std::string_view::npos; at = scan.Next(at + 1)) {
    boundary = BoundaryAtOrAfter(t, boundary, at);
    if (boundary != at) continue;  // a trail byte
    if (ignoreCase && !MatchesAt(t, at, what, true)) continue;
    if (!found(at)) return;
  }
}

}  // namespace

int TextLength(std::string_view t) { return static_cast<int>(t.size()); }

bool TextBeginsWith(std::string_view t, std::string_view prefix, bool ignoreCase) {
  return t.size() >= prefix.size() &&
         CompareText(t.substr(0, prefix.size()), prefix, ignoreCase) == 0;
}

int FindText(std::string_view t, std::string_view what, int start, bool ignoreCase) {
  if (start < 1) start = 1;
  if (static_cast<size_t>(start) > t.size()) return -1;
  if (what.empty()) return 1;
  int position = -1;
  ForEachMatch(t, what, static_cast<size_t>(start - 1), ignoreCase, [&position](size_t at) {
    position = static_cast<int>(at + 1);
    return false;
  });
  return position;
}

int FindTextReverse(std::string_view t, std::string_view what, bool ignoreCase) {
  if (t.empty()) return -1;
  if (what.empty()) return 1;
  int last = -1;
  ForEachMatch(t, what, 0, ignoreCase, [&last](size_t at) {
    last = static_cast<int>(at + 1);
    return true;
  });
  return last;
}

Text TextLeft(std::string_view t, int n) {
  if (n <= 0) return {};
  return Text(t.substr(0, static_cast<size_t>(n)));
}

Text TextRight(std::string_view t, int n) {
  if (n <= 0) return {};
  if (static_cast<size_t>(n) >= t.size()) return Text(t);
  return Text(t.substr(t.size() - static_cast<size_t>(n)));
}

Text TextMid(std::string_view t, int start, int n) {
  if (start < 1 || static_cast<size_t>(start) > t.size() || n <= 0) return {};
  return Text(t.substr(static_cast<size_t>(start - 1), static_cast<size_t>(n)));
}

bool ForEachSplitPiece(std::string_view t, std::string_view delimiter,
                       const std::function<bool(std::string_view)>& piece) {
  if (t.empty()) return true;
  if (delimiter.empty()) return piece(t);
  CandidateScan scan(t, delimiter, false);
  size_t piece_start = 0;
  size_t boundary = 0;
  for (size_t at = scan.Next(0); at != std::string_view::npos;) {
    boundary = BoundaryAtOrAfter(t, boundary, at);
    if (boundary != at) {  // a trail byte
      at = scan.Next(at + 1);
      continue;
    }
    if (!piece(t.substr(piece_start, at - piece_start))) return false;
    piece_start = at + delimiter.size();
    // The next match begins on one of t's own boundaries at or after the delimiter's end.
    boundary = BoundaryAtOrAfter(t, at, piece_start);
    at = scan.Next(boundary);
  }
  if (piece_start < t.size()) return piece(t.substr(piece_start));
  return true;
}

std::vector<Text> SplitText(std::string_view t, std::string_view delimiter) {
  std::vector<Text> pieces;
  ForEachSplitPiece(t, delimiter, [&pieces](std::string_view piece) {
    pieces.emplace_back(piece);
    return true;
  });
  return pieces;
}

Text ReplaceText(std::string_view t, std::string_view old, std::string_view replacement,
                 int start, int count, bool ignoreCase) {
  if (t.empty() || old.empty()) return Text(t);
  if (start < 1) start = 1;
  const size_t from = static_cast<size_t>(start - 1);
  Text out;
  out.reserve(t.size());
  size_t i = 0;
  int done = 0;
  while (i < t.size()) {
    if (i >= from && (count < 0 || done < count) && MatchesAt(t, i, old, ignoreCase)) {
      out.append(replacement);
      const size_t end = i + old.size();
      i = BoundaryAtOrAfter(t, i, end);
      out.append(t.substr(end, i - end));
      ++done;
      continue;
    }
    size_t w = CharWidthAt(t, i);
    out.append(t.substr(i, w));
    i += w;
  }
  return out;
}

Text StripSpaces(std::string_view t) {
  Text out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    size_t w = CharWidthAt(t, i);
    if (w == 1 && t[i] == ' ') {
      // dropped
    } else if (w == 2 && static_cast<unsigned char>(t[i]) == 0xA1 &&
               static_cast<unsigned char>(t[i + 1]) == 0xA1) {
      // full-width space dropped
    } else {
      out.append(t.substr(i, w));
    }
    i += w;
  }
  return out;
}

int CompareText(std::string_view a, std::string_view b, bool ignoreCase) {
  size_t i = 0;
  while (i < a.size() && i < b.size()) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    size_t w = CharWidthAt(a, i);
    if (w == 1 && ignoreCase) {
      x = FoldAscii(x);
      y = IsLead(y) ? y : FoldAscii(y);
    }
    if (x != y) return x < y ? -1 : 1;
    if (w == 2) {
      if (i + 1 >= b.size()) return 1;
      unsigned char x2 = static_cast<unsigned char>(a[i + 1]);
      unsigned char y2 = static_cast<unsigned char>(b[i + 1]);
      if (x2 != y2) return x2 < y2 ? -1 : 1;
    }
    i += w;
  }
  const bool a_done = i >= a.size();
  const bool b_done = i >= b.size();
  if (a_done && b_done) return 0;
  return a_done ? -1 : 1;
}

Text NumberToText(long long x) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
  return Text(buf, end);
}

Text NumberToText(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.13g", x);
  return buf;
}

Text BytesToText(std::string_view b) {
  size_t z = b.find('\0');
  return Text(z == std::string_view::npos ? b : b.substr(0, z));
}

int FindBytes(std::string_view b, std::string_view what, int start) {
  if (what.empty()) return -1;
  if (start < 1) start = 1;
  if (static_cast<size_t>(start) > b.size()) return -1;
  size_t p = b.find(what, static_cast<size_t>(start - 1));
  return p == std::string_view::npos ? -1 : static_cast<int>(p + 1);
}

Text AsciiLower(std::string_view t) {
  Text out(t);
  for (size_t i = 0; i < out.size(); i += CharWidthAt(out, i)) {
    if (CharWidthAt(out, i) == 1) {
      out[i] = static_cast<char>(FoldAscii(static_cast<unsigned char>(out[i])));
    }
  }
  return out;
}

}  // namespace tovren
