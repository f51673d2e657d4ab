// Character-by-character GB18030 encoding and decoding, from tables filled once from iconv's
// "GB18030" and "GBK" converters at first use. GB18030 is the form of every text inside the
// program: it keeps GBK's one- and two-byte characters with GBK's own bytes and gives every
// other Unicode character a four-byte sequence (lead 81-FE, then 30-39, 81-FE, 30-39). Read
// two bytes at a time, as the text primitives read, a four-byte sequence is two pairs of a lead
// byte and a digit, so no search ever begins or ends inside one. The tables never change once
// filled, so every function here is safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tovren {

// Appends the GB18030 bytes of code point `cp` to `out` and returns true, or returns false
// (and appends nothing) for a surrogate, a value past U+10FFFF, and the 24 private-use code
// points whose GB18030 codes the 2005 edition gave to standard characters.
bool AppendLocalChar(char32_t cp, std::string& out);

// Decodes the character at the start of `text` (not empty): stores its code point in `cp`
// and returns the number of bytes it takes (1, 2 or 4), or returns 0 when the bytes there are
// no character; `skip` then tells how many bytes the bad character takes (a lead byte followed
// by an ASCII byte takes one, so that the ASCII byte is read on its own). A lone 0x80, the
// euro sign of GBK pages as Windows writes them, is read as U+20AC.
int DecodeLocalChar(std::string_view text, char32_t& cp, int& skip);

// Appends the GBK bytes of code point `cp` to `out` and returns true, or returns false (and
// appends nothing) when GBK has no such character. For every character GBK has, these are the
// bytes AppendLocalChar gives, but for the euro sign (0x80 in GBK, A2 E3 in GB18030).
bool AppendGbkChar(char32_t cp, std::string& out);

}  // namespace tovren
