#include "writers/output_rules.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace tovren {
namespace {

TEST(OutputRulesTest, FileCountAndShares) {
  struct Case {
    int n, per_file;
    int want_files;
    std::vector<std::pair<int, int>> want_shares;  // first position, size of files 1..F
  } cases[] = {
      {0, 500, 0, {}},
      {-3, 500, 0, {}},
      {10, 0, 0, {}},
      {10, -1, 0, {}},
      {1, 500, 1, {{1, 1}}},
      {499, 500, 1, {{1, 499}}},
      {500, 500, 1, {{1, 500}}},
      {501, 500, 2, {{1, 500}, {501, 1}}},
      {1000, 500, 2, {{1, 500}, {501, 500}}},
      {1001, 500, 3, {{1, 500}, {501, 500}, {1001, 1}}},
      {1200, 500, 3, {{1, 500}, {501, 500}, {1001, 200}}},
      {1200, 1000, 2, {{1, 1000}, {1001, 200}}},
  };
  for (const Case& c : cases) {
    const int files = FileCount(c.n, c.per_file);
    EXPECT_EQ(files, c.want_files) << "n=" << c.n << " per_file=" << c.per_file;
    std::vector<std::pair<int, int>> shares;
    for (int k = 1; k <= files; ++k) {
      shares.emplace_back(ShareFirst(k, c.per_file), ShareSize(k, files, c.n, c.per_file));
    }
    EXPECT_EQ(shares, c.want_shares) << "n=" << c.n << " per_file=" << c.per_file;
    EXPECT_EQ(ShareSize(files + 1, files, c.n, c.per_file), 0) << "n=" << c.n;
    EXPECT_EQ(ShareSize(0, files, c.n, c.per_file), 0) << "n=" << c.n;
  }
}

TEST(OutputRulesTest, FileNames) {
  struct Case {
    const char* stem;
    const char* extension;
    int k;
    const char* want;
  } cases[] = {
      {"sitemap", ".xml", 1, "sitemap.xml"},
      {"sitemap", ".xml", 2, "sitemap1.xml"},
      {"sitemap", ".xml", 3, "sitemap2.xml"},
      {"urllist", ".txt", 11, "urllist10.txt"},
      {"sitemap", ".html", 101, "sitemap100.html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileName(c.stem, c.extension, c.k), c.want) << c.want;
  }
}

TEST(OutputRulesTest, SitemapFolderIsBesideTheProgram) {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(SitemapFolder(), program.parent_path() / "sitemap");
}

namespace fs = std::filesystem;

// A folder of its own under /tmp, removed with what it holds; others may enter it, so that a
// child process running as "nobody" can reach the folders made inside it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tovren_output_rules.XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    chmod(path_.c_str(), 0755);
  }
  ~TempFolder() {
    std::error_code error;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    for (const auto& entry : fs::recursive_directory_iterator(path_, error)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(path_, error);
  }
  // Makes the folder `name` inside with the permission bits `mode`.
  fs::path Folder(const char* name, mode_t mode) const {
    const fs::path folder = path_ / name;
    fs::create_directory(folder);
    chmod(folder.c_str(), mode);
    return folder;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs `check` in a child process as an ordinary user: as "nobody" (65534) when this process
// is root, which may write into any folder whatever its permission bits; as this user
// otherwise. Returns what `check` returned; fails the test when the child could not run it.
bool AsOrdinaryUser(const std::function<bool()>& check) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(3);
    }
    _exit(check() ? 1 : 0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "the child failed: " << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// Whether the program's folder takes the output: a folder the user may write in does, one the
// user may not write in, a missing one, a file and any folder under /usr do not.
TEST(OutputRulesTest, ProgramFolderTakesOutputWhenTheUserMayWriteThere) {
  TempFolder temp;
  const fs::path open = temp.Folder("open", 0777);
  const fs::path read_only = temp.Folder("read-only", 0555);
  const fs::path file = temp.path() / "a-file";
  std::ofstream(file) << "x";
  chmod(file.c_str(), 0777);
  struct Case {
    fs::path folder;
    bool want;
  } cases[] = {
      {open, true},
      {read_only, false},
      {temp.path() / "missing", false},
      {file, false},
      {"", false},
      // Under /usr even for root, who may write there: an installed program's folder.
      {"/usr/bin", false},
      {"/usr/local/bin", false},
      {"/usr", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsOrdinaryUser([&] { return ProgramFolderTakesOutput(c.folder); }), c.want)
        << "'" << c.folder.string() << "'";
  }
  // Root may write into the read-only folder and takes it; /usr it still does not take.
  if (geteuid() == 0) {
    EXPECT_TRUE(ProgramFolderTakesOutput(read_only));
    EXPECT_FALSE(ProgramFolderTakesOutput("/usr/bin"));
  }
}

TEST(OutputRulesTest, DefaultSitemapFolderBesideTheProgramOrElsewhere) {
  TempFolder temp;
  const fs::path program = temp.Folder("bin", 0777);
  const fs::path locked = temp.Folder("locked", 0555);
  const fs::path elsewhere = temp.Folder("work", 0777);
  struct Case {
    fs::path program_folder, elsewhere, want;
  } cases[] = {
      {program, elsewhere, program / "sitemap"},
      {locked, elsewhere, elsewhere / "sitemap"},
      {"/usr/bin", elsewhere, elsewhere / "sitemap"},
      {"", elsewhere, elsewhere / "sitemap"},
      {"/usr/bin", "", "sitemap"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsOrdinaryUser([&] {
                return DefaultSitemapFolder(c.program_folder, c.elsewhere) == c.want;
              }),
              true)
        << "'" << c.program_folder.string() << "' -> " << c.want.string();
  }
}

// The test program runs from the build tree, which it may write in: the headless mode's
// default stays beside the program there, whatever the working folder.
TEST(OutputRulesTest, HeadlessSitemapFolderInTheBuildTreeIsBesideTheProgram) {
  TempFolder temp;
  const fs::path before = fs::current_path();
  fs::current_path(temp.path());
  const fs::path folder = HeadlessSitemapFolder();
  fs::current_path(before);
  EXPECT_EQ(folder, SitemapFolder());
}

}  // namespace
}  // namespace tovren
