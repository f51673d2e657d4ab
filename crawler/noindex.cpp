#include "crawler/noindex.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "fetch/request_headers.h"

namespace tovren {
namespace {

char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerChar(x) == LowerChar(y);
         });
}

std::string_view Trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated directive list holds "noindex" or "none".
bool DirectivesSayNoindex(std::string_view list) {
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view directive = Trim(list.substr(0, comma));
    if (EqualsIgnoringCase(directive, "noindex") || EqualsIgnoringCase(directive, "none")) {
      return true;
    }
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// Whether an X-Robots-Tag value starts with the name of one crawler ("otherbot: noindex").
// Directives that carry a value of their own ("max-snippet: 20") are no crawler names.
bool NamesOneCrawler(std::string_view value) {
  const std::string_view first = Trim(value.substr(0, value.find(',')));
  const size_t colon = first.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = Trim(first.substr(0, colon));
  for (std::string_view directive :
       {"max-snippet", "max-image-preview", "max-video-preview", "unavailable_after"}) {
    if (EqualsIgnoringCase(name, directive)) return false;
  }
  return true;
}

struct MetaScan {
  htmlParserCtxtPtr parser = nullptr;
  bool noindex = false;
};

std::string_view View(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

void OnStartElement(void* data, const xmlChar* name, const xmlChar** attributes) {
  auto* scan = static_cast<MetaScan*>(data);
  if (!EqualsIgnoringCase(View(name), "meta") || attributes == nullptr) return;
  bool robots = false;
  std::string_view content;
  bool has_content = false;
  for (const xmlChar** a = attributes; a[0] != nullptr; a += 2) {
    const std::string_view attribute = View(a[0]);
    if (EqualsIgnoringCase(attribute, "name")) robots = EqualsIgnoringCase(Trim(View(a[1])), "robots");
    if (EqualsIgnoringCase(attribute, "content")) {
      content = View(a[1]);
      has_content = true;
    }
  }
  if (robots && has_content && DirectivesSayNoindex(content)) {
    scan->noindex = true;
    xmlStopParser(scan->parser);
  }
}

struct ParserDeleter {
  void operator()(htmlParserCtxtPtr p) const { htmlFreeParserCtxt(p); }
};

// Bytes handed to the parser at a time: the page is never copied whole.
constexpr size_t kChunk = 64 * 1024;

}  // namespace

bool HeadersSayNoindex(std::string_view header_block) {
  for (const Text& line : HeaderLines(Text(header_block))) {
    const size_t colon = line.find(':');
    if (colon == Text::npos) continue;
    if (!EqualsIgnoringCase(Trim(std::string_view(line).substr(0, colon)), "x-robots-tag")) {
      continue;
    }
    const std::string_view value = std::string_view(line).substr(colon + 1);
    if (!NamesOneCrawler(value) && DirectivesSayNoindex(value)) return true;
  }
  return false;
}

bool MetaSaysNoindex(const Bytes& body) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  if (body.empty()) return false;

  htmlSAXHandler sax{};
  sax.startElement = OnStartElement;  // nothing else: no tree is built, no error is printed
  MetaScan scan;
  // Every byte is taken as Latin-1: the names and directives looked for are ASCII, and no
  // byte of a GBK or broken UTF-8 page can stop the parser. The page's own charset
  // declaration is ignored for the same reason.
  std::unique_ptr<htmlParserCtxt, ParserDeleter> parser(
      htmlCreatePushParserCtxt(&sax, &scan, nullptr, 0, nullptr, XML_CHAR_ENCODING_8859_1));
  if (!parser) return false;
  scan.parser = parser.get();
  htmlCtxtUseOptions(parser.get(), HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                       HTML_PARSE_IGNORE_ENC | HTML_PARSE_RECOVER);
  // The parser's own errors are no concern here: it recovers, and only the elements matter.
  for (size_t at = 0; at < body.size() && !scan.noindex; at += kChunk) {
    const size_t n = std::min(kChunk, body.size() - at);
    htmlParseChunk(parser.get(), body.data() + at, static_cast<int>(n), 0);
  }
  if (!scan.noindex) htmlParseChunk(parser.get(), nullptr, 0, 1);
  return scan.noindex;
}

bool PageAsksNoindex(const FetchResult& page) {
  return HeadersSayNoindex(page.headers) || MetaSaysNoindex(page.body);
}

}  // namespace tovren
