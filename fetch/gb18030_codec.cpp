#include "fetch/gb18030_codec.h"

#include <array>
#include <cstdint>
#include <memory>

#include "fetch/iconv_holder.h"

namespace tovren {
namespace {

constexpr char32_t kEuro = 0x20AC;

// Converts one character with `cd`; returns the output bytes, or "" when iconv refuses it.
// The converter is reset before each character so that a refusal leaves nothing behind.
std::string ConvertOne(const IconvHolder& cd, const char* in, size_t in_len) {
  cd.Reset();
  char buf[8];
  char* in_ptr = const_cast<char*>(in);  // iconv's interface is not const-correct
  char* out_ptr = buf;
  size_t out_left = sizeof buf;
  size_t r = iconv(cd.get(), &in_ptr, &in_len, &out_ptr, &out_left);
  if (r != 0 || in_len != 0) return {};
  return std::string(buf, static_cast<size_t>(out_ptr - buf));
}

// The four-byte sequences count up from 81 30 81 30; the BMP characters take the first
// 39,420 places, the characters from U+10000 on follow in order from 90 30 81 30.
constexpr uint32_t kFourByteBmpCount = 39420;
constexpr uint32_t kSupplementaryStart = 189000;  // the place of 90 30 81 30

bool IsFourByteSequence(std::string_view t) {
  const auto b = [&t](size_t i) { return static_cast<unsigned char>(t[i]); };
  return t.size() >= 4 && b(0) >= 0x81 && b(0) <= 0xFE && b(1) >= 0x30 && b(1) <= 0x39 &&
         b(2) >= 0x81 && b(2) <= 0xFE && b(3) >= 0x30 && b(3) <= 0x39;
}

uint32_t FourBytePlace(std::string_view t) {
  const auto b = [&t](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(t[i])); };
  return (((b(0) - 0x81) * 10 + (b(1) - 0x30)) * 126 + (b(2) - 0x81)) * 10 + (b(3) - 0x30);
}

void AppendFourBytePlace(uint32_t place, std::string& out) {
  char bytes[4];
  bytes[3] = static_cast<char>(0x30 + place % 10);
  place /= 10;
  bytes[2] = static_cast<char>(0x81 + place % 126);
  place /= 126;
  bytes[1] = static_cast<char>(0x30 + place % 10);
  place /= 10;
  bytes[0] = static_cast<char>(0x81 + place);
  out.append(bytes, 4);
}

// The GB18030 bytes of each BMP character, packed into one number (a pair as lead << 8 |
// trail, a four-byte sequence as its four bytes, first byte highest), 0 for none; and the
// way back, for pairs (indexed lead << 8 | trail) and for four-byte sequences (by place).
struct Tables {
  std::array<uint32_t, 0x10000> encode{};
  std::array<char16_t, 0x10000> pairs{};
  std::array<char16_t, kFourByteBmpCount> four_byte{};
};

// Calls `take(u, bytes)` with the bytes iconv's converter into `charset` gives for each BMP
// character from U+0080 on ("" for none); nothing when the converter cannot be opened.
template <typename Take>
void ForEachBmpCode(const char* charset, Take take) {
  IconvHolder cd(charset, "UTF-16LE");
  if (!cd.valid()) return;
  for (uint32_t u = 0x80; u <= 0xFFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    take(u, ConvertOne(cd, in, 2));
  }
}

std::unique_ptr<Tables> BuildTables() {
  auto tables = std::make_unique<Tables>();
  ForEachBmpCode("GB18030", [&tables](uint32_t u, const std::string& code) {
    if (code.size() == 2) {
      const uint32_t pair = static_cast<unsigned char>(code[0]) << 8 |
                            static_cast<unsigned char>(code[1]);
      tables->encode[u] = pair;
      tables->pairs[pair] = static_cast<char16_t>(u);
    } else if (code.size() == 4 && IsFourByteSequence(code)) {
      uint32_t packed = 0;
      for (char c : code) packed = packed << 8 | static_cast<unsigned char>(c);
      tables->encode[u] = packed;
      const uint32_t place = FourBytePlace(code);
      if (place < kFourByteBmpCount) tables->four_byte[place] = static_cast<char16_t>(u);
    }
  });
  // GBK pages as Windows writes them carry the euro sign as the single byte 0x80.
  tables->pairs[0x80] = static_cast<char16_t>(kEuro);
  return tables;
}

// Filled on first use; C++ makes the initialisation of a function-local static safe when
// several threads arrive at once.
const Tables& LocalTables() {
  static const std::unique_ptr<Tables> tables = BuildTables();
  return *tables;
}

// The GBK bytes of each BMP character (a pair as lead << 8 | trail, 0x80 for the euro sign),
// 0 for none. Only the HTML sitemap needs it, so it is built apart, at its first use.
using GbkTable = std::array<uint16_t, 0x10000>;

std::unique_ptr<GbkTable> BuildGbkTable() {
  auto table = std::make_unique<GbkTable>();
  table->fill(0);
  ForEachBmpCode("GBK", [&table](uint32_t u, const std::string& gbk) {
    if (gbk.size() == 1) {
      (*table)[u] = static_cast<unsigned char>(gbk[0]);
    } else if (gbk.size() == 2) {
      (*table)[u] = static_cast<uint16_t>((static_cast<unsigned char>(gbk[0]) << 8) |
                                          static_cast<unsigned char>(gbk[1]));
    }
  });
  return table;
}

const GbkTable& GbkEncodeTable() {
  static const std::unique_ptr<GbkTable> table = BuildGbkTable();
  return *table;
}

}  // namespace

bool AppendLocalChar(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return true;
  }
  if (cp >= 0x10000) {
    if (cp > 0x10FFFF) return false;
    AppendFourBytePlace(kSupplementaryStart + (cp - 0x10000), out);
    return true;
  }
  const uint32_t code = LocalTables().encode[cp];
  if (code == 0) return false;
  if (code > 0xFFFF) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(code >> shift));
  } else {
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
  }
  return true;
}

int DecodeLocalChar(std::string_view text, char32_t& cp, int& skip) {
  const unsigned b = static_cast<unsigned char>(text[0]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  const Tables& tables = LocalTables();
  skip = 1;
  if (b == 0x80) {
    cp = tables.pairs[0x80];
    return 1;
  }
  if (b == 0xFF || text.size() < 2) return 0;
  const unsigned trail = static_cast<unsigned char>(text[1]);
  if (trail >= 0x30 && trail <= 0x39) {
    if (!IsFourByteSequence(text)) return 0;
    const uint32_t place = FourBytePlace(text);
    if (place < kFourByteBmpCount && tables.four_byte[place] != 0) {
      cp = tables.four_byte[place];
      return 4;
    }
    if (place >= kSupplementaryStart && place - kSupplementaryStart <= 0x10FFFF - 0x10000) {
      cp = 0x10000 + (place - kSupplementaryStart);
      return 4;
    }
    return 0;
  }
  if (const char16_t unit = tables.pairs[b << 8 | trail]; unit != 0) {
    cp = unit;
    return 2;
  }
  if (trail >= 0x80) skip = 2;
  return 0;
}

bool AppendGbkChar(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return true;
  }
  if (cp > 0xFFFF) return false;
  const uint16_t code = GbkEncodeTable()[cp];
  if (code == 0) return false;
  if (code > 0xFF) out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xFF));
  return true;
}

}  // namespace tovren
