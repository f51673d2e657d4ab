/*
 * Checks where the window's output folder lands by running the lookups against a temporary home
 * and configuration folder set through HOME and XDG_CONFIG_HOME. The fixture records those
 * variables before changing them, then restores or unsets them and removes the temporary tree on
 * teardown. Cases cover no user-dirs file, localized documents folders, a program folder under the
 * temporary root, and a chosen folder that overrides both.
 */
#include "window/output_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovren {
namespace {

namespace fs = std::filesystem;

// A home folder and a configuration folder of their own, set in HOME and XDG_CONFIG_HOME for
// the test's span, where QStandardPaths looks for the desktop's documents folder.
class DesktopFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X's in place, so the pattern lives in a writable std::string and
    // data() hands it over.
    std::string pattern = (fs::temp_directory_path() / "tovren_output_folder.XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    home_ = root_ / "home";
    config_ = root_ / "config";
    fs::create_directories(home_);
    fs::create_directories(config_);
    program_ = root_ / "program";
    fs::create_directories(program_);
    // Both values are recorded before setenv below, so teardown restores what the test found.
    Keep("HOME");
    Keep("XDG_CONFIG_HOME");
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : kept_) {
      if (value.has_value()) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // The error_code overload keeps teardown from throwing if removal fails.
    std::error_code error;
    fs::remove_all(root_, error);
  }
  // Writes the user's user-dirs.dirs with the line `line`.
  void UserDirs(const std::string& line) {
    std::ofstream(config_ / "user-dirs.dirs") << "# written by the test\n" << line << "\n";
  }

  fs::path root_, home_, config_, program_;

 private:
  void Keep(const char* name) {
    const char* value = std::getenv(name);
    // nullopt marks an unset variable, so teardown unsets it rather than setting it to an empty
    // string.
    kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

TEST_F(DesktopFolders, InstalledProgramWritesIntoTheDesktopsDocumentsFolder) {
  struct Case {
    const char* user_dirs;  // the XDG_DOCUMENTS_DIR line, or nullptr for no user-dirs.dirs
    fs::path want_documents;
  } cases[] = {
      {nullptr, home_ / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/文档\"", home_ / "文档"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", home_ / "Dokumente"},
  };
  for (const Case& c : cases) {
    // Each case starts with no user-dirs.dirs, so the nullptr case checks the fallback and not a
    // file left by an earlier case.
    fs::remove(config_ / "user-dirs.dirs");
    if (c.user_dirs != nullptr) UserDirs(c.user_dirs);
    const fs::path want = c.want_documents / "Tovren Sitemap" / "sitemap";
    EXPECT_EQ(DocumentsFolder(), c.want_documents) << (c.user_dirs ? c.user_dirs : "none");
    // Both /usr/bin and a folder that doesn't exist are expected to take the documents-folder
    // route.
    EXPECT_EQ(WindowSitemapFolderFor("/usr/bin", {}), want) << (c.user_dirs ? c.user_dirs : "none");
    EXPECT_EQ(WindowSitemapFolderFor(root_ / "missing", {}), want)
        << (c.user_dirs ? c.user_dirs : "none");
  }
}

TEST_F(DesktopFolders, ProgramInAFolderOfItsOwnWritesBesideItself) {
  UserDirs("XDG_DOCUMENTS_DIR=\"$HOME/文档\"");
  // program_ is an empty folder under the temporary root, and is expected to take the output
  // beside itself.
  EXPECT_EQ(WindowSitemapFolderFor(program_, {}), program_ / "sitemap");
  // The test program itself runs from the build tree.
  EXPECT_EQ(WindowSitemapFolder(), fs::read_symlink("/proc/self/exe").parent_path() / "sitemap");
}

TEST_F(DesktopFolders, ChosenFolderWins) {
  const fs::path chosen = root_ / "chosen";
  // The chosen folder is never created, so the result doesn't depend on it existing.
  EXPECT_EQ(WindowSitemapFolderFor(program_, chosen), chosen);
  EXPECT_EQ(WindowSitemapFolderFor("/usr/bin", chosen), chosen);
  EXPECT_EQ(WindowSitemapFolder(chosen), chosen);
}

}  // namespace
}  // namespace tovren
