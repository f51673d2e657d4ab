/*
 * Connects the sitemap text builders to WriteFileSet. Each writer holds its own static mutex,
 * counts its files with FileCount, and names them. It then hands WriteFileSet a callback that
 * builds file i (0-based) as file number i + 1. ReportOf turns the outcome into a WriteReport. The
 * XML writer builds its link set once, and its last file is an index built from the dates
 * collected for the link files.
 */
#include "writers/sitemap_writers.h"

#include <functional>
#include <mutex>

#include "text/text_list.h"
#include "writers/output_rules.h"
#include "writers/sitemap_texts.h"

namespace tovren {
namespace {

// The names of files 1..file_count.
std::vector<std::string> SetNames(int file_count, std::string (*name)(int)) {
  std::vector<std::string> names;
  for (int k = 1; k <= file_count; ++k) names.push_back(name(k));
  return names;
}

// The optional failure becomes at most one entry in `failed`.
WriteReport ReportOf(FileSetOutcome outcome) {
  WriteReport report;
  report.written = std::move(outcome.written);
  if (outcome.failure) report.failed.push_back(std::move(*outcome.failure));
  return report;
}

// Writes files 1..F of a set whose file k holds text(k), written as it stands.
WriteReport WriteGbkSet(const ListedSite& lists, int links_per_file,
                        const std::filesystem::path& folder, std::string (*name)(int),
                        const std::function<Text(int)>& text) {
  // The HTML and TXT sets count every row: 1200 rows at 500 per file give 3 files.
  const int file_count = FileCount(static_cast<int>(lists.rows.size()), links_per_file);
  return ReportOf(WriteFileSet(folder, SetNames(file_count, name), [&](size_t i) {
    return BuiltFile{text(static_cast<int>(i) + 1), {}};
  }));
}

}  // namespace

WriteReport WriteXmlSitemap(const ListedSite& lists, int links_per_file,
                            const std::filesystem::path& folder) {
  return WriteXmlSitemapDated(lists, links_per_file, folder, LocalDateText);
}

WriteReport WriteXmlSitemapDated(const ListedSite& lists, int links_per_file,
                                 const std::filesystem::path& folder, const DateSource& today) {
  // Each writer has its own static mutex. Two XML calls queue, but an XML call and an HTML call
  // may run at once.
  static std::mutex run_mutex;
  std::scoped_lock run_lock(run_mutex);
  const XmlLinks set = XmlSetLinks(lists);
  // Files are counted over the links that fit a <loc>, not over every row, so dropped links leave
  // no file short.
  const int file_count = FileCount(ListCount(set.links), links_per_file);
  std::vector<std::string> names = SetNames(file_count, XmlSitemapFileName);
  // The index is added only when there is at least one file of links, so an empty set writes
  // nothing.
  if (file_count > 0) names.push_back(XmlIndexFileName());
  std::vector<std::string> dates;  // of the files built so far
  WriteReport report = ReportOf(WriteFileSet(folder, names, [&](size_t i) {
    XmlFileBytes file;
    if (i < static_cast<size_t>(file_count)) {
      // The date is taken anew for every file; the index repeats it.
      dates.push_back(today());
      file = XmlSitemapBytes(set, links_per_file, static_cast<int>(i) + 1, dates.back());
    } else {
      // The index takes whatever dates the file builds have pushed into `dates` so far, one per
      // link file.
      file = XmlIndexBytes(set.site_root, dates);
    }
    return BuiltFile{std::move(file.bytes), std::move(file.failure)};
  }));
  // Set even when the write failed, since it depends only on the lists.
  report.left_out = set.left_out;
  return report;
}

WriteReport WriteHtmlSitemap(const ListedSite& lists, int links_per_file,
                             const std::filesystem::path& folder) {
  static std::mutex run_mutex;
  std::scoped_lock run_lock(run_mutex);
  return WriteGbkSet(lists, links_per_file, folder, HtmlSitemapFileName,
                     [&](int k) { return HtmlSitemapText(lists, links_per_file, k); });
}

WriteReport WriteUrlList(const ListedSite& lists, int links_per_file,
                         const std::filesystem::path& folder) {
  static std::mutex run_mutex;
  std::scoped_lock run_lock(run_mutex);
  return WriteGbkSet(lists, links_per_file, folder, UrlListFileName,
                     [&](int k) { return UrlListText(lists, links_per_file, k); });
}

}  // namespace tovren
