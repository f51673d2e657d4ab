// Rules shared by the three sitemap writers: the output folder, the split into files and the
// file names (writers/file_set.h writes the files). Pure functions except SitemapFolder; any
// thread.
#pragma once

#include <filesystem>
#include <string>

namespace tovren {

// The folder "sitemap" beside the running program (the folder of /proc/self/exe); when the
// program's path cannot be read, "sitemap" in the current folder.
std::filesystem::path SitemapFolder();

// F = ceil(n / per_file); 0 for n <= 0 or per_file <= 0.
int FileCount(int n, int per_file);
// 1-based list position of the first link of file k, and the number of links it takes
// (0 for a k outside 1..file_count).
int ShareFirst(int k, int per_file);
int ShareSize(int k, int file_count, int n, int per_file);

// File k's name: stem + extension for k = 1, else stem + (k - 1) + extension
// (e.g. FileName("sitemap", ".xml", 3) == "sitemap2.xml").
std::string FileName(const std::string& stem, const std::string& extension, int k);

}  // namespace tovren
