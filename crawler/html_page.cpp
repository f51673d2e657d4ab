#include "crawler/html_page.h"

#include <gumbo.h>

#include <algorithm>
#include <memory>

namespace tovren {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the space-separated token list `rel` holds `token` (ASCII case ignored).
bool HasToken(std::string_view rel, std::string_view token) {
  size_t i = 0;
  while (i < rel.size()) {
    while (i < rel.size() && IsHtmlSpace(rel[i])) ++i;
    const size_t start = i;
    while (i < rel.size() && !IsHtmlSpace(rel[i])) ++i;
    const std::string_view word = rel.substr(start, i - start);
    if (word.size() != token.size()) continue;
    bool same = true;
    for (size_t k = 0; k < word.size() && same; ++k) same = LowerAscii(word[k]) == token[k];
    if (same) return true;
  }
  return false;
}

const char* AttributeOf(const GumboElement& element, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
  return attribute == nullptr ? nullptr : attribute->value;
}

// The text of an element's text children: a <title> holds nothing else.
std::string TextOf(const GumboElement& element) {
  std::string text;
  for (unsigned i = 0; i < element.children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) {
      text += child->v.text.text;
    }
  }
  return text;
}

void Take(const GumboElement& element, HtmlPage& page, bool& have_title) {
  if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return;
  switch (element.tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_AREA:
      if (const char* href = AttributeOf(element, "href")) page.links.emplace_back(href);
      break;
    case GUMBO_TAG_TITLE:
      if (!have_title) {
        page.title = ShownTitle(TextOf(element));
        have_title = true;
      }
      break;
    case GUMBO_TAG_BASE:
      if (const char* href = AttributeOf(element, "href"); href != nullptr && !page.base) {
        page.base = href;
      }
      break;
    case GUMBO_TAG_LINK: {
      const char* rel = AttributeOf(element, "rel");
      const char* href = AttributeOf(element, "href");
      if (rel != nullptr && href != nullptr && !page.canonical && HasToken(rel, "canonical")) {
        page.canonical = href;
      }
      break;
    }
    default:
      break;
  }
}

// The parser's memory for one page. gumbo makes many small allocations (a node, a string, a
// vector for each), and with malloc and free half of a parse went to them; here they are cut
// from large blocks and given back all at once. The blocks stay with the thread for its next
// page. Pages larger than kArenaPageLimit use malloc, so that a huge page's tree (about
// fourteen times its size) is not held twice over by the memory of its temporary buffers.
class ParseArena {
 public:
  static constexpr size_t kBlock = 256 * 1024;
  static constexpr size_t kKeptBlocks = 8;

  void* Allocate(size_t n) {
    n = (n + 15) & ~size_t{15};
    if (n > left_) NextBlock(n);
    void* p = next_;
    next_ += n;
    left_ -= n;
    return p;
  }
  // Forgets every allocation; keeps the first kKeptBlocks blocks for the next parse.
  void Reset() {
    if (blocks_.size() > kKeptBlocks) blocks_.resize(kKeptBlocks);
    sizes_.resize(blocks_.size());
    used_ = 0;
    next_ = nullptr;
    left_ = 0;
  }

 private:
  void NextBlock(size_t n) {
    // A block kept from an earlier page is used again when the request fits.
    while (used_ < blocks_.size() && sizes_[used_] < n) ++used_;
    if (used_ == blocks_.size()) {
      const size_t size = std::max(n, kBlock);
      blocks_.emplace_back(new char[size]);
      sizes_.push_back(size);
    }
    next_ = blocks_[used_].get();
    left_ = sizes_[used_];
    ++used_;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<size_t> sizes_;
  size_t used_ = 0;  // blocks handed out in this parse
  char* next_ = nullptr;
  size_t left_ = 0;
};

constexpr size_t kArenaPageLimit = 2 * 1024 * 1024;

void* ArenaAllocate(void* arena, size_t n) { return static_cast<ParseArena*>(arena)->Allocate(n); }
void ArenaFree(void*, void*) {}

// The parse of one page with its memory: the arena's, or malloc's, freed with the output.
class ParsedPage {
 public:
  explicit ParsedPage(std::string_view utf8) : options_(kGumboDefaultOptions) {
    options_.max_errors = 0;  // the page's markup errors are no concern: do not collect them
    if (utf8.size() <= kArenaPageLimit) {
      thread_local ParseArena arena;
      arena.Reset();
      arena_ = &arena;
      options_.allocator = ArenaAllocate;
      options_.deallocator = ArenaFree;
      options_.userdata = arena_;
    }
    output_ = gumbo_parse_with_options(&options_, utf8.data(), utf8.size());
  }
  ~ParsedPage() {
    // The arena's memory is taken back by the next parse on this thread.
    if (output_ != nullptr && arena_ == nullptr) gumbo_destroy_output(&options_, output_);
  }
  ParsedPage(const ParsedPage&) = delete;
  ParsedPage& operator=(const ParsedPage&) = delete;

  const GumboOutput* output() const { return output_; }

 private:
  GumboOptions options_;
  ParseArena* arena_ = nullptr;
  GumboOutput* output_ = nullptr;
};

}  // namespace

std::string ShownTitle(std::string_view text) {
  CollapsedText out(text.size());
  for (char c : text) out.Add(c);
  return out.Take();
}

HtmlPage ReadHtmlPage(std::string_view utf8) {
  HtmlPage page;
  const ParsedPage parsed(utf8);
  const GumboOutput* output = parsed.output();
  if (output == nullptr) return page;
  bool have_title = false;
  // Document order without recursion: a page may nest elements thousands deep.
  std::vector<const GumboNode*> stack{output->document};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else if (node->type == GUMBO_NODE_ELEMENT) {
      Take(node->v.element, page, have_title);
      children = &node->v.element.children;
    }
    // A <template>'s content is inert (GUMBO_NODE_TEMPLATE): nothing in it is followed.
    if (children == nullptr) continue;
    for (unsigned i = children->length; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
  return page;
}

}  // namespace tovren
