#include "window/readable_text.h"

#include <gumbo.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "crawler/html_page.h"

namespace tovren {

namespace {

// ---- titles --------------------------------------------------------------------------------

void CollectTitleText(const GumboNode* node, QByteArray& out) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
    out += node->v.text.text;
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    CollectTitleText(static_cast<const GumboNode*>(children.data[i]), out);
  }
}

const GumboNode* FindTitle(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return nullptr;
  if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_TITLE) return node;
  const GumboVector& children = node->type == GUMBO_NODE_DOCUMENT
                                    ? node->v.document.children
                                    : node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    if (const GumboNode* found = FindTitle(static_cast<const GumboNode*>(children.data[i]))) {
      return found;
    }
  }
  return nullptr;
}

// The text of a <title> element holding `title`, read by an HTML5 parser, so references are
// decoded exactly as browsers decode them (legacy names without ";", &#0; and out-of-range
// numbers as U+FFFD, &#150; as Windows-1252 does). Every "<" is written as "&lt;" first, so
// nothing in the text can end the element or start a tag.
QString DecodeReferences(const QString& title) {
  QString escaped = title;
  escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
  const QByteArray page = "<title>" + escaped.toUtf8() + "</title>";
  struct OutputFree {
    void operator()(GumboOutput* output) const {
      gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
  };
  std::unique_ptr<GumboOutput, OutputFree> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, page.constData(),
                               static_cast<size_t>(page.size())));
  if (!output) return title;
  const GumboNode* element = FindTitle(output->document);
  if (element == nullptr) return title;
  QByteArray text;
  CollectTitleText(element, text);
  return QString::fromUtf8(text);
}

// ---- links ---------------------------------------------------------------------------------

int HexValue(QChar c) {
  if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
  if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
  return -1;
}

// The byte of the escape "%XY" at `at`, if there is one.
std::optional<unsigned char> EscapedByte(const QString& text, qsizetype at) {
  if (at + 2 >= text.size()) return std::nullopt;
  if (text[at] != u'%') return std::nullopt;
  const int high = HexValue(text[at + 1]);
  const int low = HexValue(text[at + 2]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
}

// The code point of the strict UTF-8 sequence at the start of `bytes`, and its length; none
// for a stray continuation byte, an overlong form, a surrogate or a value past U+10FFFF.
std::optional<std::pair<char32_t, int>> DecodeUtf8(const std::vector<unsigned char>& bytes,
                                                   size_t at) {
  const unsigned char lead = bytes[at];
  int length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + static_cast<size_t>(length) > bytes.size()) return std::nullopt;
  for (int i = 1; i < length; ++i) {
    const unsigned char next = bytes[at + static_cast<size_t>(i)];
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair{value, length};
}

// Whether an address bar would show `c` as itself: a visible character, not a space, a
// control or format character (bidirectional marks among them), nor a private or unassigned
// one.
bool ShowsAsItself(char32_t c) {
  return QChar::isPrint(c) && !QChar::isSpace(c) &&
         QChar::category(c) != QChar::Other_PrivateUse;
}

// Appends the run of escaped bytes, each UTF-8 character decoded where it shows as itself and
// every other byte as its escape, written as it stood in the link.
void AppendEscapedRun(const QString& link, qsizetype run_start,
                      const std::vector<unsigned char>& bytes, QString& out) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] >= 0x80) {
      if (auto decoded = DecodeUtf8(bytes, i); decoded && ShowsAsItself(decoded->first)) {
        const char32_t c = decoded->first;
        out += QString::fromUcs4(&c, 1);
        i += static_cast<size_t>(decoded->second);
        continue;
      }
    }
    out += link.mid(run_start + static_cast<qsizetype>(i) * 3, 3);
    ++i;
  }
}

}  // namespace

QString ReadableTitle(const QString& title) {
  const QString decoded = title.contains(u'&') ? DecodeReferences(title) : title;
  return QString::fromStdString(ShownTitle(decoded.toStdString()));
}

QString ReadableLink(const QString& link) {
  if (!link.contains(u'%')) return link;
  QString out;
  out.reserve(link.size());
  qsizetype at = 0;
  while (at < link.size()) {
    std::vector<unsigned char> bytes;
    const qsizetype run_start = at;
    while (auto byte = EscapedByte(link, at)) {
      bytes.push_back(*byte);
      at += 3;
    }
    if (bytes.empty()) {
      out += link[at++];
      continue;
    }
    AppendEscapedRun(link, run_start, bytes, out);
  }
  return out;
}

}  // namespace tovren
