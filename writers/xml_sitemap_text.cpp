#include "writers/sitemap_texts.h"

#include <functional>

#include "fetch/page_decoding.h"
#include "text/text_list.h"
#include "writers/markup_escaping.h"
#include "writers/output_rules.h"
#include "writers/sitemap_writers.h"

namespace tovren {
namespace {

// The opening of both documents: the root element with the Sitemaps 0.9 namespace and the
// schema that describes it.
Text XmlHeader(const char* root, const char* schema) {
  Text out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<";
  out += root;
  out += "\r\n"
         "    xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"\r\n"
         "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n"
         "    xsi:schemaLocation=\"http://www.sitemaps.org/schemas/sitemap/0.9\r\n"
         "       http://www.sitemaps.org/schemas/sitemap/0.9/";
  out += schema;
  out += "\">\r\n";
  return out;
}

// The children in the order the schema's sequence requires.
void AppendEntry(Text& out, const Text& address, const char* priority, const char* frequency,
                 const std::string& date) {
  out += "<url>\r\n<loc>";
  out += address;
  out += "</loc>\r\n<lastmod>";
  out += date;
  out += "</lastmod>\r\n<changefreq>";
  out += frequency;
  out += "</changefreq>\r\n<priority>";
  out += priority;
  out += "</priority>\r\n</url>\r\n";
}

bool IsValidLocalText(const Text& text) {
  return !ConvertCharset(text, kLocalCharset, "UTF-8").empty();
}

// Whether `t` is plain ASCII, as every address in canonical form is: it needs neither the
// character check nor any percent-encoding of high bytes.
bool IsAscii(std::string_view t) {
  for (char c : t) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The link as it goes into <loc>.
Text XmlAddress(const Text& link, bool percent_encode_bad_gbk) {
  if (percent_encode_bad_gbk && !IsAscii(link) && !IsValidLocalText(link)) {
    return EscapeXmlLink(PercentEncodeHighBytes(link));
  }
  return EscapeXmlLink(link);
}

// The address of a file of the set once the folder is published at the root of the site.
Text PublishedAddress(const Text& site_root, const std::string& file_name) {
  return site_root + "/sitemap/" + file_name;
}

// Converts text(false) to UTF-8, or else text(true), which percent-encodes what is no text.
XmlFileBytes ToUtf8(const std::function<Text(bool)>& text) {
  Bytes utf8 = ConvertCharset(text(false), kLocalCharset, "UTF-8");
  if (!utf8.empty()) return {std::move(utf8), {}};
  // Some address holds bytes that are no character (for instance raw UTF-8 from a page that
  // was not converted). Writing nothing would lose every other link of the file, so those
  // addresses go out percent-encoded, which names the same address.
  utf8 = ConvertCharset(text(true), kLocalCharset, "UTF-8");
  if (!utf8.empty()) return {std::move(utf8), {}};
  return {{}, "the text cannot be converted from GB18030 to UTF-8"};
}

}  // namespace

std::string XmlSitemapFileName(int k) { return FileName("sitemap", ".xml", k); }

XmlPriority PriorityForLength(int link_length, int root_length) {
  if (link_length < root_length + 2) return {"1.00", "hourly"};
  if (link_length <= root_length + 7) return {"0.8", "daily"};
  return {"0.5", "weekly"};
}

XmlLinks XmlSetLinks(const ListedSite& lists, std::time_t now) {
  XmlLinks set;
  set.site_root = lists.site_root;
  for (const ListedPage& row : lists.rows) {
    const Text& link = row.address;
    // Measured in the form it is written in: a link that is no valid text goes out
    // percent-encoded.
    if (XmlTextLength(XmlAddress(link, true)) <= kMaxLocLength) {
      set.links.push_back(link);
      set.dates.push_back(LastmodOf(row, now));
    } else {
      ++set.left_out;
    }
  }
  return set;
}

Text XmlSitemapText(const XmlLinks& set, int links_per_file, int k, const std::string& date,
                    bool percent_encode_bad_gbk) {
  const int n = ListCount(set.links);
  const int file_count = FileCount(n, links_per_file);
  if (k < 1 || k > file_count) return {};
  const int root_length = TextLength(set.site_root);

  Text out = XmlHeader("urlset", "sitemap.xsd");
  if (k < file_count) {
    const Text next = PublishedAddress(set.site_root, XmlSitemapFileName(k + 1));
    AppendEntry(out, XmlAddress(next, percent_encode_bad_gbk), "1.00", "daily", date);
  }
  const int first = ShareFirst(k, links_per_file);
  const int size = ShareSize(k, file_count, n, links_per_file);
  for (int position = first; position < first + size; ++position) {
    const Text& link = ListGet(set.links, position);
    // The length counts the link as listed, before any escaping.
    const XmlPriority p = PriorityForLength(TextLength(link), root_length);
    const size_t i = static_cast<size_t>(position - 1);
    const std::string& own = i < set.dates.size() ? set.dates[i] : std::string();
    AppendEntry(out, XmlAddress(link, percent_encode_bad_gbk), p.priority, p.frequency,
                own.empty() ? date : own);
  }
  out += "</urlset>";
  return out;
}

XmlFileBytes XmlSitemapBytes(const XmlLinks& set, int links_per_file, int k,
                             const std::string& date) {
  if (k < 1 || k > FileCount(ListCount(set.links), links_per_file)) {
    return {{}, "no such file in the set"};
  }
  return ToUtf8([&](bool percent_encode_bad_gbk) {
    return XmlSitemapText(set, links_per_file, k, date, percent_encode_bad_gbk);
  });
}

std::string XmlIndexFileName() { return "sitemap_index.xml"; }

Text XmlIndexText(const Text& site_root, const std::vector<std::string>& dates,
                  bool percent_encode_bad_gbk) {
  Text out = XmlHeader("sitemapindex", "siteindex.xsd");
  for (size_t i = 0; i < dates.size(); ++i) {
    const Text address = PublishedAddress(site_root, XmlSitemapFileName(static_cast<int>(i) + 1));
    out += "<sitemap>\r\n<loc>";
    out += XmlAddress(address, percent_encode_bad_gbk);
    out += "</loc>\r\n<lastmod>";
    out += dates[i];
    out += "</lastmod>\r\n</sitemap>\r\n";
  }
  out += "</sitemapindex>";
  return out;
}

XmlFileBytes XmlIndexBytes(const Text& site_root, const std::vector<std::string>& dates) {
  return ToUtf8([&](bool percent_encode_bad_gbk) {
    return XmlIndexText(site_root, dates, percent_encode_bad_gbk);
  });
}

}  // namespace tovren
