// Escaping of links and titles for the XML and HTML sitemaps. Pure functions; any thread.
// Texts are GB18030: no byte of a two- or four-byte character is one of the marks handled
// here (its trail bytes are 0x40 and above, or digits), so none stands inside a character.
#pragma once

#include "text/text.h"

namespace tovren {

// A link as the content of an XML element: every "&amp;" already there stays, every other
// "&" becomes "&amp;", "<" becomes "&lt;", the ">" of "]]>" becomes "&gt;", and a control byte
// (below 0x20) becomes %XX, its address form. Nothing else changes.
Text EscapeXmlLink(const Text& link);

// The number of characters that XML text in GBK stands for once read: an entity ("&amp;",
// "&lt;", ...) counts one, so does a two-byte character. For the output of EscapeXmlLink.
int XmlTextLength(const Text& escaped);

// Every byte of 0x80 or above as %XX (upper-case hex of the byte as held); the rest unchanged.
// Used for links whose bytes are not valid GBK, so that the address can still be written.
Text PercentEncodeHighBytes(const Text& link);

// A title as the text of an HTML link in a GBK page: "<" and ">" become "&lt;" and "&gt;";
// entities such as "&amp;" stay as held; a character GBK lacks becomes a numeric character
// reference ("&#xD55C;"), and the euro sign its GBK byte. Bytes that are no character stay.
Text EscapeHtmlTitle(const Text& title);

// A link inside a double-quoted HTML attribute of a GBK page: '"' becomes "&quot;"; characters
// GBK lacks as in EscapeHtmlTitle; the rest as held.
Text EscapeHtmlLink(const Text& link);

}  // namespace tovren
