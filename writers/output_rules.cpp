#include "writers/output_rules.h"

#include <system_error>

namespace tovren {

std::filesystem::path SitemapFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return std::filesystem::path("sitemap");
  return program.parent_path() / "sitemap";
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
