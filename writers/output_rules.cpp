#include "writers/output_rules.h"

#include <unistd.h>

#include <system_error>

namespace tovren {

namespace fs = std::filesystem;

namespace {

// Whether `folder` is /usr or lies below it, by its spelling (the program's path from
// /proc/self/exe is absolute and has its links resolved).
bool UnderUsr(const fs::path& folder) {
  const fs::path normal = folder.lexically_normal();
  auto part = normal.begin();
  if (part == normal.end() || *part != "/") return false;
  ++part;
  return part != normal.end() && *part == "usr";
}

}  // namespace

fs::path ProgramFolder() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return {};
  return program.parent_path();
}

fs::path SitemapFolder() {
  const fs::path folder = ProgramFolder();
  if (folder.empty()) return fs::path("sitemap");
  return folder / "sitemap";
}

bool ProgramFolderTakesOutput(const fs::path& program_folder) {
  if (program_folder.empty() || UnderUsr(program_folder)) return false;
  std::error_code error;
  if (!fs::is_directory(program_folder, error)) return false;
  // access() asks the kernel with this process's rights, so a read-only mount counts as well.
  return access(program_folder.c_str(), W_OK | X_OK) == 0;
}

fs::path DefaultSitemapFolder(const fs::path& program_folder, const fs::path& elsewhere) {
  if (ProgramFolderTakesOutput(program_folder)) return program_folder / "sitemap";
  return elsewhere / "sitemap";
}

fs::path HeadlessSitemapFolder() {
  std::error_code error;
  fs::path working = fs::current_path(error);
  if (error) working.clear();
  return DefaultSitemapFolder(ProgramFolder(), working);
}

int FileCount(int n, int per_file) {
  if (n <= 0 || per_file <= 0) return 0;
  return n / per_file + (n % per_file != 0 ? 1 : 0);
}

int ShareFirst(int k, int per_file) { return (k - 1) * per_file + 1; }

int ShareSize(int k, int file_count, int n, int per_file) {
  if (k < 1 || k > file_count) return 0;
  if (file_count == 1) return n;
  if (k < file_count) return per_file;
  return n - (file_count - 1) * per_file;
}

std::string FileName(const std::string& stem, const std::string& extension, int k) {
  if (k <= 1) return stem + extension;
  return stem + std::to_string(k - 1) + extension;
}

}  // namespace tovren
