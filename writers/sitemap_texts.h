// The text of one file of each sitemap set, built from a snapshot of the lists. The writers
// (writers/sitemap_writers.h) write these; tests compare them byte for byte. Pure functions;
// any thread.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "crawler/listed_page.h"
#include "text/text.h"

namespace tovren {

// File names of file k (1-based) of each set.
std::string XmlSitemapFileName(int k);  // sitemap.xml, sitemap1.xml, ...
std::string HtmlSitemapFileName(int k); // index.html, sitemap1.html, ...
std::string UrlListFileName(int k);     // urllist.txt, urllist1.txt, ...

// Priority and change frequency of a link of `link_length` bytes on a site whose root address
// is `root_length` bytes long: below root + 2 "1.00"/"hourly", up to root + 7 "0.8"/"daily",
// from root + 8 on "0.5"/"weekly".
struct XmlPriority {
  const char* priority;
  const char* frequency;
};
XmlPriority PriorityForLength(int link_length, int root_length);

// The longest address, in characters, that a <loc> may hold.
inline constexpr int kMaxLocLength = 2048;

// The links that go into the XML set: those whose address, as written in <loc> and read back
// (an entity counts one character, so does a Chinese character), is at most kMaxLocLength
// characters long. The XML set's file count and shares are taken over these links, so no
// file is short for the ones left out.
// Each link carries its own <lastmod> (LastmodOf, writers/sitemap_date.h), judged against
// `now`; "" stands for the date of the file.
struct XmlLinks {
  TextList links;                  // as listed, in list order
  std::vector<std::string> dates;  // dates[i]: the <lastmod> of links[i], or ""
  Text site_root;
  int left_out = 0;  // links left out for their length
};
XmlLinks XmlSetLinks(const ListedSite& lists, std::time_t now = std::time(nullptr));

// File k of the XML set as text: the urlset header, the chain entry to the next file when
// k < F, one entry per link of the share and "</urlset>" (no entry for another host: a
// search engine rejects it). Each entry is <url>, <loc>, <lastmod>, <changefreq>,
// <priority>, </url>, one a line; a link's <lastmod> is its own date when it has one, else
// `date` (as for the chain entry). With `percent_encode_bad_gbk`, every link (and the site
// root in the chain entry) that holds bytes that are no GB18030 character has its bytes of
// 0x80 and above percent-encoded. "" for k outside 1..F.
Text XmlSitemapText(const XmlLinks& set, int links_per_file, int k, const std::string& date,
                    bool percent_encode_bad_gbk = false);

// UTF-8 bytes of an XML file. When the text cannot be converted from GB18030, the addresses
// that are no valid text are percent-encoded and the text is converted again. Only if even that
// fails are `bytes` empty and `failure` the reason.
struct XmlFileBytes {
  Bytes bytes;
  std::string failure;
};
// File k of the XML set.
XmlFileBytes XmlSitemapBytes(const XmlLinks& set, int links_per_file, int k,
                             const std::string& date);

// The sitemap index: a sitemapindex document with one <sitemap> for each file of the set,
// <loc> site_root + "/sitemap/" + the file's name and <lastmod> its date (dates[k - 1] for
// file k), then "</sitemapindex>". Same header style, line breaks and escaping as the files.
std::string XmlIndexFileName();  // sitemap_index.xml
Text XmlIndexText(const Text& site_root, const std::vector<std::string>& dates,
                  bool percent_encode_bad_gbk = false);
XmlFileBytes XmlIndexBytes(const Text& site_root, const std::vector<std::string>& dates);

// Page k of the HTML set, in GBK: titles and links as held, but a character GBK lacks is
// written as a numeric character reference (&#xD55C;), so a browser shows every character.
// "" for k outside 1..F.
Text HtmlSitemapText(const ListedSite& lists, int links_per_file, int k);

// File k of the address lists (the addresses as held, plain ASCII in their canonical form).
// "" for k outside 1..F.
Text UrlListText(const ListedSite& lists, int links_per_file, int k);

}  // namespace tovren
