/*
 * Turns the address-box text into a Site: spaces stripped, a scheme added or lower-cased, one
 * trailing "/" removed, the root canonicalised by CanonicalAddress with "/" appended, then
 * SiteOfRoot.
 */
#include "crawler/site_address.h"

#include <string_view>

#include "crawler/link_form.h"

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

Text CanonicalSiteRoot(const Text& site_root) {
  const Text home = CanonicalAddress(site_root + "/", LinkCharset::kGbk);
  // An empty result, or one without the final "/", falls back to the root as given.
  if (home.empty() || home.back() != '/') return site_root;
  return home.substr(0, home.size() - 1);
}

std::optional<Site> SiteOfTyped(const Text& address_box) {
  const Text typed = TypedAddress(address_box);
  if (typed.empty()) return std::nullopt;
  return SiteOfRoot(CanonicalSiteRoot(SiteRootOf(typed)));
}

}  // namespace tovren
