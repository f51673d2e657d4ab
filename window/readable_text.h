// How the result table shows the texts the crawl holds: titles as a browser shows them, links
// with percent-encoded UTF-8 turned into the characters it stands for. Display only: the
// lists, the files and the headless output keep the texts as held. Pure functions; safe from
// any thread.
#pragma once

#include <QString>

namespace tovren {

// `title` as a browser shows it: character references (named and numeric) decoded by an
// HTML5 parser, every run of spaces, tabs and line breaks shown as one space, none at either
// end. A text without references or such runs comes back unchanged.
QString ReadableTitle(const QString& title);

// `link` with each percent-encoded UTF-8 character (%E5%85%B3) shown as that character when
// the bytes are valid UTF-8 and the character is printable and no space, as address bars
// show addresses. Escapes of ASCII bytes (%20, %2F, %25, ...) and escapes that are not valid
// UTF-8 (percent-encoded GBK, say) stay as they are.
QString ReadableLink(const QString& link);

}  // namespace tovren
