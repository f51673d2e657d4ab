#include "crawler/site_address.h"

#include <string_view>

namespace tovren {
Text TypedAddress(const Text& address_box) { return StripSpaces(address_box); }

Text SiteKeyOf(const Text& typed) {
  const int first = FindText(typed, ".");
  const int last = FindTextReverse(typed, ".");
  return TextMid(typed, first + 1, last - first - 1);
}

Text SiteRootOf(const Text& typed) {
  Text root;
  if (TextBeginsWith(typed, "http://", true)) {
    root = "http://" + TextRight(typed, TextLength(typed) - 7);
  } else if (TextBeginsWith(typed, "https://", true)) {
    root = "https://" + TextRight(typed, TextLength(typed) - 8);
  } else {
    root = "http://" + typed;
  }
  if (FindTextReverse(root, "/") == TextLength(root)) root = TextLeft(root, TextLength(root) - 1);
  return root;
}

}  // namespace tovren
