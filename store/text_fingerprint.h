// The fingerprint of a page's text content: what a reader of the page sees of it. A new ad
// script, a CSRF token in an attribute or a reformatted page is no change; a changed word is.
// Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovren {

// The text content of an HTML body, read as a browser's tokenizer reads it: tags with their
// attributes, comments, doctype and processing instructions, and the contents of script and
// style elements are dropped, a tag counting as white space; every run of white space (space,
// tab, CR, LF, form feed) becomes one space, none at either end. Character references stay as written, and bytes that are no
// markup are kept as they are, whatever the page's charset.
std::string TextContent(std::string_view body);

// A 64-bit hash (XXH3) of TextContent(body); never 0, which stands for "not known".
std::uint64_t TextFingerprint(std::string_view body);

}  // namespace tovren
