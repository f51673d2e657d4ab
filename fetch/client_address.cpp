#include "fetch/client_address.h"

#include <algorithm>
#include <cstdlib>

#include "fetch/curl_handles.h"
#include "text/text.h"

namespace tovren {
namespace {

// The flags libcurl's transfer code parses CURLOPT_URL with (the path taken as it is, since
// the fetcher sets CURLOPT_PATH_AS_IS; unknown schemes parsed so they can be refused here).
constexpr unsigned int kTransferFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME |
                                        CURLU_PATH_AS_IS;

// `address` with spaces encoded everywhere and bytes of 0x80 and above encoded in the path,
// in upper-case hex, so the target on the wire is predictable. The query keeps its bytes,
// as libcurl sends them.
std::string Encoded(std::string_view address) {
  static const char kHex[] = "0123456789ABCDEF";
  const size_t scheme_end = address.find("://");
  const size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  size_t path_start = address.find_first_of("/?#", authority);
  if (path_start == std::string_view::npos) path_start = address.size();
  const size_t query_start = std::min(address.find('?', path_start), address.size());
  std::string out;
  out.reserve(address.size() + 16);
  for (size_t i = 0; i < address.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(address[i]);
    if (b == ' ' || (b >= 0x80 && i >= path_start && i < query_start)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

CurlString Part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) {
    curl_free(text);
    return nullptr;
  }
  return CurlString(text);
}

// The parse of `text` with the transfer flags; null when libcurl refuses it.
CurlUrl Parsed(const std::string& text) {
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), kTransferFlags) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

}  // namespace

std::optional<ClientAddress> ParseClientAddress(std::string_view address) {
  EnsureCurlGlobalInit();
  const std::string encoded = Encoded(address);
  // An empty authority ("http:///x") names no host; libcurl would take the path for one.
  const size_t scheme_end = encoded.find("://");
  if (scheme_end != std::string::npos &&
      encoded.find_first_of("/?#\\", scheme_end + 3) == scheme_end + 3) {
    return std::nullopt;
  }
  const CurlUrl first = Parsed(encoded);
  if (!first) return std::nullopt;
  const CurlString scheme = Part(first.get(), CURLUPART_SCHEME);
  const CurlString host = Part(first.get(), CURLUPART_HOST);
  const CurlString port = Part(first.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const CurlString written_port = Part(first.get(), CURLUPART_PORT);
  const CurlString path = Part(first.get(), CURLUPART_PATH);
  const CurlString query = Part(first.get(), CURLUPART_QUERY);
  if (!scheme || !host || !port || !path) return std::nullopt;

  ClientAddress out;
  out.scheme = scheme.get();
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  out.host = AsciiLower(host.get());
  if (out.host.empty()) return std::nullopt;
  char* end = nullptr;
  const long number = std::strtol(port.get(), &end, 10);
  if (end == port.get() || *end != '\0' || number < 1 || number > 65535) return std::nullopt;
  out.port = static_cast<int>(number);
  out.explicit_port = written_port != nullptr;
  out.user_info = Part(first.get(), CURLUPART_USER) != nullptr ||
                  Part(first.get(), CURLUPART_PASSWORD) != nullptr ||
                  Part(first.get(), CURLUPART_OPTIONS) != nullptr;
  out.zone_id = Part(first.get(), CURLUPART_ZONEID) != nullptr;

  // The text handed to libcurl, from the parts it found: the host in lower case (it is the
  // Host header), the path and query as written (libcurl's own serialisation would encode
  // the query), no user part. The text is parsed once more, as the transfer will parse it:
  // it must name the same scheme, host and port, or it is not used.
  // Built by appending: GCC 12 warns (-Wrestrict, a known false positive of its string
  // operator+) on `"?" + std::string(...)` in an optimised build.
  out.url = out.scheme;
  out.url += "://";
  out.url += out.host;
  if (out.explicit_port) {
    out.url += ':';
    out.url += written_port.get();
  }
  out.target = path.get();
  if (query) {
    out.target += '?';
    out.target += query.get();
  }
  out.url += out.target;
  const CurlUrl check = Parsed(out.url);
  if (!check) return std::nullopt;
  const CurlString check_scheme = Part(check.get(), CURLUPART_SCHEME);
  const CurlString check_host = Part(check.get(), CURLUPART_HOST);
  const CurlString check_port = Part(check.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!check_scheme || !check_host || !check_port || out.scheme != check_scheme.get() ||
      out.host != check_host.get() || std::string(port.get()) != check_port.get() ||
      Part(check.get(), CURLUPART_USER) != nullptr) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tovren
