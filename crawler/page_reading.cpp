#include "crawler/page_reading.h"

#include "crawler/link_form.h"
#include "crawler/link_rules.h"
#include "crawler/page_verdict.h"
#include "fetch/page_decoding.h"

namespace tovren {

PageReading::PageReading(ReadingMode mode, const FetchResult& page, TitleCut cut)
    : page_(page), mode_(mode), has_links_(!page.cut_short && BodyHoldsLinks(page)) {
  if (mode_ == ReadingMode::kDefault) {
    const Text text = DecodePageText(page.body);
    title_ = cut == TitleCut::kHome ? HomePageTitle(text) : PageTitle(text);
    return;
  }
  // One parse gives the title, the links and the canonical address. A body that is not HTML
  // has no title a browser would show, and no links.
  if (!has_links_) return;
  html_ = ReadHtmlPage(PageTextAsUtf8(page.body));
  title_ = Utf8ToLocal(html_->title);
}

TitleRules PageReading::Rules(TitleRules rules) const {
  return mode_ == ReadingMode::kComplete ? TitleRules::kBrowser : rules;
}

Text PageReading::InPageCharset(const std::string& href) const {
  // A browser writes the query of a GBK page's link in GBK: the link is given back its page's
  // bytes, which the resolver reads as the default mode reads raw links.
  return LinkCharsetOf(page_.body) == LinkCharset::kGbk ? Utf8ToLocal(href) : Text(href);
}

Text PageReading::BaseAddress(const Text& read_from) const {
  if (!html_ || !html_->base) return read_from;
  const LinkResolver document(read_from, LinkCharsetOf(page_.body));
  return document.Resolve(TrimUrlSpace(InPageCharset(*html_->base))).value_or(read_from);
}

bool PageReading::ForEachLink(const Text& read_from, const Site& site,
                              const std::function<bool(Text&&)>& link) const {
  if (!has_links_) return true;
  const LinkCharset charset = LinkCharsetOf(page_.body);
  if (mode_ == ReadingMode::kDefault) {
    const LinkResolver resolver(read_from, charset);
    return ForEachLinkCandidate(page_.body, [&](std::string_view candidate) {
      std::optional<Text> address = AcceptPageLink(candidate, resolver, site);
      return !address || link(std::move(*address));
    });
  }
  if (!html_) return true;
  const LinkResolver resolver(BaseAddress(read_from), charset);
  for (const std::string& href : html_->links) {
    std::optional<Text> address = AcceptBrowserLink(InPageCharset(href), resolver, site);
    if (address && !link(std::move(*address))) return false;
  }
  return true;
}

std::optional<Text> PageReading::CanonicalElsewhere(const Text& read_from, const Text& own,
                                                    const Site& site) const {
  if (!html_ || !html_->canonical) return std::nullopt;
  const LinkResolver resolver(BaseAddress(read_from), LinkCharsetOf(page_.body));
  std::optional<Text> address = AcceptBrowserLink(InPageCharset(*html_->canonical), resolver, site);
  if (!address || CompareText(*address, own, true) == 0) return std::nullopt;
  return address;
}

Text ReadFromAddress(const FetchResult& page, const Text& fetched) {
  return page.final_url.empty() ? fetched : CanonicalAddress(page.final_url, LinkCharset::kUtf8);
}

}  // namespace tovren
