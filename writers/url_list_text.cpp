/*
 * Builds the text of the k-th URL list file from the links of its share, each followed by CRLF; a
 * k outside 1 through the file count gives empty text.
 */
#include "writers/sitemap_texts.h"

#include "text/text_list.h"
#include "writers/output_rules.h"

namespace tovren {

std::string UrlListFileName(int k) { return FileName("urllist", ".txt", k); }

Text UrlListText(const ListedSite& lists, int links_per_file, int k) {
  const int n = static_cast<int>(lists.rows.size());
  const int file_count = FileCount(n, links_per_file);
  if (k < 1 || k > file_count) return {};
  Text out;
  const int first = ShareFirst(k, links_per_file);
  const int size = ShareSize(k, file_count, n, links_per_file);
  for (int position = first; position < first + size; ++position) {
    // Share positions are 1-based, so each one is shifted down by one to index rows.
    out += lists.rows[static_cast<size_t>(position - 1)].address;
    out += "\r\n";
  }
  return out;
}

}  // namespace tovren
