// The three sitemap writers. Each builds its set of files from a snapshot of the lists and
// writes it as one (writers/file_set.h): all files to temporary files first, then all put in
// place, or, when any file fails, none. The folder is created when it is missing. Nothing is
// written for an empty list or links_per_file <= 0, and files numbered above the new file
// count are left alone. Two calls of the same writer never overlap (a second call waits for
// the first). Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "crawler/listed_page.h"
#include "writers/file_set.h"
#include "writers/sitemap_date.h"

namespace tovren {

// A credit of the system's own: the last item of every HTML sitemap page, which is a page for
// people. The files search engines read (XML, TXT) hold only the site's own addresses.
extern const char* const kCreditAddress;  // a web address without a trailing "/"
extern const char* const kCreditText;     // GBK

struct WriteReport {
  // The files put in place, in set order: file 1 first (the XML set ends with
  // sitemap_index.xml). Empty when the set failed or there was nothing to write.
  std::vector<std::filesystem::path> written;
  // Empty, or the one file that could not be written and why; no file of the set was then
  // replaced (see writers/file_set.h for the one exception).
  std::vector<WriteFailure> failed;
  // XML only: links left out of the files because their address is longer than a <loc> may
  // hold (kMaxLocLength characters, writers/sitemap_texts.h).
  int left_out = 0;
};

// sitemap.xml, sitemap1.xml, ... (UTF-8, no byte-order mark) over the links that fit in a
// <loc>, then sitemap_index.xml listing them; dated with the local date.
WriteReport WriteXmlSitemap(const ListedSite& lists, int links_per_file,
                            const std::filesystem::path& folder);
// The same with the date of each file taken from `today` (called once per file of links; the
// index repeats their dates). A name of
// its own, so that &WriteXmlSitemap stays unambiguous.
WriteReport WriteXmlSitemapDated(const ListedSite& lists, int links_per_file,
                                 const std::filesystem::path& folder, const DateSource& today);
// index.html, sitemap1.html, ... (GBK).
WriteReport WriteHtmlSitemap(const ListedSite& lists, int links_per_file,
                             const std::filesystem::path& folder);
// urllist.txt, urllist1.txt, ... (GBK).
WriteReport WriteUrlList(const ListedSite& lists, int links_per_file,
                         const std::filesystem::path& folder);

}  // namespace tovren
