#include "fetch/page_decoding.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/gb18030_codec.h"
#include "fetch/iconv_holder.h"
#include "fetch/unicode_units.h"

namespace tovren {
namespace {

// Runs `cd` over all of `in`, then flushes its state; false on any refusal, on input cut
// off at the end, and on any conversion iconv counts as irreversible.
bool ConvertAll(const IconvHolder& cd, const Bytes& in, Bytes& out, size_t first_guess) {
  out.assign(first_guess, '\0');
  char* in_ptr = const_cast<char*>(in.data());  // iconv's interface is not const-correct
  size_t in_left = in.size();
  size_t used = 0;
  bool flushing = false;
  for (;;) {
    char* out_ptr = out.data() + used;
    size_t out_left = out.size() - used;
    const size_t r = flushing ? iconv(cd.get(), nullptr, nullptr, &out_ptr, &out_left)
                              : iconv(cd.get(), &in_ptr, &in_left, &out_ptr, &out_left);
    const int error = errno;
    used = static_cast<size_t>(out_ptr - out.data());
    if (r == static_cast<size_t>(-1)) {
      if (error != E2BIG) return false;  // EILSEQ: invalid or unmappable; EINVAL: cut off
      out.resize(out.size() * 2);
      continue;
    }
    if (r != 0) return false;
    if (flushing) break;
    flushing = true;
  }
  out.resize(used);
  return true;
}

// The program's text for UTF-16 units up to the first NUL unit; a lone surrogate, or a
// character GB18030 cannot hold, becomes one "?", so one bad character never spoils the rest.
Text UnitsToLocal(std::u16string_view units) {
  Text out;
  out.reserve(units.size() * 2);
  for (size_t i = 0; i < units.size() && units[i] != 0; ++i) {
    char32_t cp = units[i];
    const bool high = cp >= 0xD800 && cp <= 0xDBFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      out.push_back('?');
      continue;
    }
    if (!AppendLocalChar(cp, out)) out.push_back('?');
  }
  return out;
}

// The lenient UTF-8 reading as UTF-8: every maximal ill-formed subpart becomes U+FFFD, as
// Utf8ToUtf16 reads it; zero bytes are kept.
std::string Utf8WithReplacements(std::string_view utf8) {
  const std::u16string units = Utf8ToUtf16(utf8);
  std::string out;
  out.reserve(utf8.size() + 16);
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    AppendUtf8(cp, out);
  }
  return out;
}

// This thread's converter for a pair of character sets, opened at its first use: opening
// one costs far more than a page's conversion. A converter is never shared between threads.
const IconvHolder& ThreadConverter(const char* from, const char* to) {
  struct Cached {
    std::string from;
    std::string to;
    IconvHolder holder;
  };
  thread_local std::vector<Cached> cache;
  for (const Cached& c : cache) {
    if (c.from == from && c.to == to) return c.holder;
  }
  cache.push_back(Cached{from, to, IconvHolder(to, from)});
  return cache.back().holder;
}

}  // namespace

bool PageTakenAsGbk(std::string_view text) {
  const int at = FindText(text, "charset", 1, true);
  if (at == -1) return false;
  return FindText(text.substr(static_cast<size_t>(at - 1), 20), "gb", 1, true) != -1;
}

Bytes ConvertCharset(const Bytes& bytes, const char* from, const char* to) {
  if (bytes.empty()) return {};
  const IconvHolder& cd = ThreadConverter(from, to);
  if (!cd.valid()) return {};
  // A converter left in a shift state by an earlier failed conversion starts afresh.
  cd.Reset();
  // UTF-8 into GBK or GB18030 rarely grows (ASCII stays, three bytes become two or four),
  // so the page decoding starts with about its input's size; other directions start at twice
  // that. A longer result only costs a larger buffer.
  const std::string_view target(to);
  const bool shrinks =
      std::string_view(from) == "UTF-8" && (target == "GBK" || target == kLocalCharset);
  Bytes out;
  if (!ConvertAll(cd, bytes, out, shrinks ? bytes.size() + 16 : bytes.size() * 2 + 16)) return {};
  return out;
}

Text DecodePageText(const Bytes& body) {
  // A zero byte is a byte like any other: it ends neither the page nor its title.
  if (PageTakenAsGbk(body)) return body;
  Text converted = ConvertCharset(body, "UTF-8", kLocalCharset);
  if (!converted.empty()) return converted;
  return Utf8ToLocalText(body);
}

std::string PageTextAsUtf8(const Bytes& body) {
  if (PageTakenAsGbk(body)) return LocalToUtf8(body);
  if (IsValidUtf8(body)) return body;
  return Utf8WithReplacements(body);
}

Text Utf8ToLocalText(const Bytes& utf8) { return UnitsToLocal(Utf8ToUtf16(utf8)); }

Text WideToLocalText(const Bytes& utf16le) {
  return UnitsToLocal(Utf16FromLittleEndian(utf16le));
}

std::string LocalToUtf8(const Text& local) {
  std::string out;
  out.reserve(local.size() * 3 / 2);
  std::string_view rest(local);
  while (!rest.empty()) {
    char32_t cp = 0;
    int skip = 1;
    int used = DecodeLocalChar(rest, cp, skip);
    if (used == 0) {
      cp = 0xFFFD;
      used = skip;
    }
    AppendUtf8(cp, out);
    rest.remove_prefix(static_cast<size_t>(used));
  }
  return out;
}

Text Utf8ToLocal(const std::string& utf8) { return Utf8ToLocalText(utf8); }

}  // namespace tovren
