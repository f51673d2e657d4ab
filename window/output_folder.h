// The window's output folder: where its writers put the sitemap files and what 地图目录 opens.
// Reads the program's path, the file system and the desktop's folders; any thread.
#pragma once

#include <filesystem>

namespace tovren {

// The desktop's documents folder, as QStandardPaths finds it (XDG_DOCUMENTS_DIR of the user's
// user-dirs.dirs, so "文档" on a Chinese desktop; else ~/Documents).
std::filesystem::path DocumentsFolder();

// The window's output folder for a program in `program_folder`:
//  - `chosen`, when not empty: the folder the user picked in the window's settings (nothing
//    passes one yet; the settings will);
//  - "sitemap" beside the program when its folder takes the output (ProgramFolderTakesOutput in
//    writers/output_rules.h: a build tree, a copy the user unpacked);
//  - otherwise "Tovren Sitemap/sitemap" in the documents folder (an installed program).
std::filesystem::path WindowSitemapFolderFor(const std::filesystem::path& program_folder,
                                             const std::filesystem::path& chosen);

// WindowSitemapFolderFor the running program.
std::filesystem::path WindowSitemapFolder(const std::filesystem::path& chosen = {});

}  // namespace tovren
