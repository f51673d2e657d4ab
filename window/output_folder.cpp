/*
 * Picks the folder the window writes its sitemap into: the caller's chosen folder when given, else
 * whatever DefaultSitemapFolder returns for the program's folder with a fallback under the
 * desktop's documents folder.
 */
#include "window/output_folder.h"

#include <QDir>
#include <QStandardPaths>

#include "writers/output_rules.h"

namespace tovren {

namespace fs = std::filesystem;

fs::path DocumentsFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Empty only when not even the home folder is known.
  if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/Documents");
  return fs::path(folder.toStdString());
}

fs::path WindowSitemapFolderFor(const fs::path& program_folder, const fs::path& chosen) {
  // An empty path means nothing was chosen, so the default route applies.
  if (!chosen.empty()) return chosen;
  return DefaultSitemapFolder(program_folder, DocumentsFolder() / "Tovren Sitemap");
}

fs::path WindowSitemapFolder(const fs::path& chosen) {
  return WindowSitemapFolderFor(ProgramFolder(), chosen);
}

}  // namespace tovren
