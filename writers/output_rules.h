// Rules shared by the three sitemap writers: the output folder, the split into files and the
// file names (writers/file_set.h writes the files). Pure functions except the folder functions,
// which read /proc/self/exe, the file system and the working folder; any thread.
#pragma once

#include <filesystem>
#include <string>

namespace tovren {

// The folder of the running program (the folder of /proc/self/exe); empty when the program's
// path cannot be read.
std::filesystem::path ProgramFolder();

// The folder "sitemap" beside the running program; when the program's path cannot be read,
// "sitemap" in the current folder.
std::filesystem::path SitemapFolder();

// Whether the program may keep its sitemap folder beside itself in `program_folder`: that is an
// existing folder this process may create files in (a build tree, a copy the user unpacked), and
// it does not lie under /usr. /usr holds the system's installed, read-only files (/usr/bin,
// /usr/local/bin), so a program installed there writes elsewhere even when it runs as root, who
// could write there. False for an empty path.
bool ProgramFolderTakesOutput(const std::filesystem::path& program_folder);

// The default output folder: "sitemap" in `program_folder` when ProgramFolderTakesOutput,
// otherwise "sitemap" in `elsewhere` (a relative "sitemap" when `elsewhere` is empty).
std::filesystem::path DefaultSitemapFolder(const std::filesystem::path& program_folder,
                                           const std::filesystem::path& elsewhere);

// The headless mode's default output folder: beside the program as SitemapFolder when the
// program's folder takes it, otherwise "sitemap" in the working folder.
std::filesystem::path HeadlessSitemapFolder();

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
