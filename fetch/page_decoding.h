// Turning fetched page bytes into the program's text, and the charset conversions behind it.
// Texts inside the program are GB18030 (see fetch/gb18030_codec.h): GBK's bytes for every
// character GBK has, four-byte sequences for every other one, so no character is lost between
// the page and the window, the report or the files. All functions are pure and safe to call
// from any thread; none depends on the machine's locale.
#pragma once

#include <string_view>

#include "text/text.h"

namespace tovren {

// Strict conversion of all of `bytes` (zero bytes included) from one character set to
// another, named as iconv names them ("UTF-8", "GB18030", "GBK"). Any invalid or cut-off
// input, or any
// character without an equivalent in the target set, gives empty bytes. No byte-order-mark
// handling; empty input gives empty output.
Bytes ConvertCharset(const Bytes& bytes, const char* from, const char* to);

// The charset rule: true when the page's first "charset" (any case) is followed within its
// 20-byte window by "gb" (any case), so the page is taken as GBK as it is.
bool PageTakenAsGbk(std::string_view body);

// The name iconv knows the program's texts by.
inline constexpr const char* kLocalCharset = "GB18030";

// The page text, the one decoding of every page the crawl reads: a page whose first "charset"
// is followed within its 20-byte window by "gb" is taken as it is (GBK and GB2312 are subsets
// of GB18030); every other page is converted from UTF-8 strictly, and when that fails (bytes
// that are no UTF-8), leniently with Utf8ToLocalText, where each bad sequence becomes U+FFFD.
// A zero byte is kept like any other (the lenient step alone ends at one).
Text DecodePageText(const Bytes& body);

// The same page text as UTF-8, for the HTML parser: a page taken as GBK is converted from
// GB18030, any other page is its UTF-8 as it came; bytes that are no character become U+FFFD.
// Zero bytes are kept.
std::string PageTextAsUtf8(const Bytes& body);

// Lenient UTF-8 to the program's text: malformed sequences become U+FFFD, the few private-use
// characters GB18030 cannot hold become "?", and the text ends at the first NUL.
Text Utf8ToLocalText(const Bytes& utf8);

// UTF-16 little-endian code units (as bytes) to the program's text, up to the first NUL code
// unit; a lone surrogate (and a character GB18030 cannot hold) becomes "?".
Text WideToLocalText(const Bytes& utf16le);

// The program's text to UTF-8 for display, terminal output and the report: never fails;
// bytes that are no GB18030 character are passed through as U+FFFD.
std::string LocalToUtf8(const Text& local);
// UTF-8 text to the program's text, for input from the window or the command line and for
// what the HTML parser read: as Utf8ToLocalText.
Text Utf8ToLocal(const std::string& utf8);

}  // namespace tovren
