// Text bound for a terminal: page titles, status texts and messages lose every byte that a
// terminal would act on. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tovren {

// `utf8` with every C0 control byte (0x00-0x1F) and DEL (0x7F) replaced by U+FFFD, so that a
// hostile page cannot move the cursor, recolour or retitle the terminal or reach the
// clipboard through escape sequences (ESC, BEL, the OSC introducers...). Other bytes pass
// unchanged; the caller adds its own separators and line ends afterwards.
std::string SafeForTerminal(std::string_view utf8);

// Like SafeForTerminal, but a tab, carriage return or line feed (the white space a title may
// keep from its <title> element) becomes a single space, so the text stays one cell of one
// line.
std::string SafeCell(std::string_view utf8);

}  // namespace tovren
