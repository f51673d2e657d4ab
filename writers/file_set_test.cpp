/*
 * Tests WriteFileSet and TempNameBlock against real temporary folders. Each test writes through
 * the set writer, then reads the folder back to check contents, modes, the reported outcome and
 * that no temporary file is left. Failures are forced from outside the writer: a regular file
 * where a folder should be, a file-size limit, a directory on a target name, a read-only folder,
 * or pending temporary files removed while the set is built. Each failure case compares the folder
 * listing with one taken before the call.
 */
#include "writers/file_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "writers/pending_temp_files.h"
#include "writers/writers_test_support.h"

namespace tovren {
namespace {

namespace fs = std::filesystem;
using testing::FilesIn;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// A set whose file i holds texts[i].
FileSetOutcome WriteTexts(const fs::path& folder, const std::vector<std::string>& names,
                          const std::vector<std::string>& texts) {
  // texts.at(i) throws for an index past the end, so names and texts must be the same length; the
  // empty second member marks the file as built.
  return WriteFileSet(folder, names, [&](size_t i) { return BuiltFile{texts.at(i), {}}; });
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The 0777 mask keeps only the permission bits and drops the file-type bits of st_mode, so the
  // result compares directly with 0644.
  return info.st_mode & 0777;
}

TEST(FileSetTest, CreatesAndReplacesWithoutLeavingTemporaries) {
  TempFolder folder;
  // Seventeen bytes with an embedded NUL and a CR LF, built with an explicit length so the NUL
  // survives; reading them back unchanged shows that neither a C-string cut nor line-ending
  // translation took place.
  const std::string bytes("first\0with zero\r\n", 17);
  // The empty text checks that a zero-length file is still created and listed in `written`, in set
  // order.
  FileSetOutcome outcome = WriteTexts(folder.path(), {"sitemap.xml", "empty.txt"}, {bytes, ""});
  EXPECT_FALSE(outcome.failure);
  EXPECT_EQ(outcome.written, (std::vector<fs::path>{folder / "sitemap.xml", folder / "empty.txt"}));
  EXPECT_EQ(ReadFile(folder / "sitemap.xml"), bytes);
  EXPECT_EQ(ReadFile(folder / "empty.txt"), "");
  EXPECT_EQ(ModeOf(folder / "sitemap.xml"), 0644u) << "a sitemap must be readable by the web server";

  // A shorter text replaces the longer one completely; the file's mode is kept.
  ASSERT_EQ(::chmod((folder / "sitemap.xml").c_str(), 0640), 0);
  // This set names only sitemap.xml, so empty.txt from the first set must survive untouched.
  outcome = WriteTexts(folder.path(), {"sitemap.xml"}, {"2nd"});
  EXPECT_FALSE(outcome.failure);
  EXPECT_EQ(ReadFile(folder / "sitemap.xml"), "2nd");
  EXPECT_EQ(ModeOf(folder / "sitemap.xml"), 0640u);
  // Exactly two names remain, so neither write left a hidden temporary file behind.
  EXPECT_EQ(FilesIn(folder.path()), (std::set<std::string>{"empty.txt", "sitemap.xml"}));

  // An empty set is no failure and puts nothing in place.
  outcome = WriteTexts(folder.path(), {}, {});
  EXPECT_FALSE(outcome.failure);
  EXPECT_TRUE(outcome.written.empty());
}

TEST(FileSetTest, CreatesTheFolderOrReportsWhyItCannot) {
  TempFolder folder;
  WriteFile(folder / "plain-file", "not a folder");
  struct Case {
    const char* name;
    fs::path folder;
    const char* want;  // "" for success
  } cases[] = {
      {"missing folder", folder / "missing", ""},
      {"missing folder and parent", folder / "a" / "b", ""},
      {"folder is a regular file", folder / "plain-file", "Not a directory"},
      {"parent is a regular file", folder / "plain-file" / "sub", "Not a directory"},
  };
  for (const Case& c : cases) {
    const FileSetOutcome outcome = WriteTexts(c.folder, {"one.txt", "two.txt"}, {"1", "2"});
    // An empty `want` string marks a case that must succeed.
    if (*c.want == '\0') {
      EXPECT_FALSE(outcome.failure) << c.name;
      EXPECT_EQ(ReadFile(c.folder / "two.txt"), "2") << c.name;
      continue;
    }
    ASSERT_TRUE(outcome.failure) << c.name;
    // A folder that cannot be created is reported against the first name of the set.
    EXPECT_EQ(outcome.failure->file, c.folder / "one.txt") << c.name;
    EXPECT_EQ(outcome.failure->reason, c.want) << c.name;
    EXPECT_TRUE(outcome.written.empty()) << c.name;
  }
  // The regular file that blocked the folder is neither replaced nor removed.
  EXPECT_EQ(ReadFile(folder / "plain-file"), "not a folder");
}

// Whatever fails, and wherever in the set, the old files stay as they were, files that did
// not exist are not created, and no temporary file is left.
TEST(FileSetTest, AnyFailureLeavesTheOldSetWhole) {
  enum Cause { kBuild, kFileSize, kFolderInTheWay, kReadOnlyFolder };
  struct Case {
    const char* name;
    Cause cause;
    const char* failed_file;
    const char* reason;
  } cases[] = {
      {"third file cannot be built", kBuild, "c.txt", "cannot build"},
      {"file-size limit on the second file", kFileSize, "b.txt", "File too large"},
      // a.txt is exchanged and b.txt created before c.txt fails: both are undone.
      {"folder in place of the third file", kFolderInTheWay, "c.txt", "Is a directory"},
      {"read-only folder", kReadOnlyFolder, "a.txt", "Permission denied"},
  };
  for (const Case& c : cases) {
    // With effective user id 0 the read-only folder does not stop the write, so that case cannot
    // fail and is skipped.
    if (c.cause == kReadOnlyFolder && ::geteuid() == 0) {
      std::cout << "skipped \"" << c.name << "\": root writes into read-only folders\n";
      continue;
    }
    TempFolder folder;
    // a.txt exists beforehand, b.txt does not, and c.txt is either an old file or a directory, so
    // both replacing and creating a file must be undone.
    WriteFile(folder / "a.txt", "old a");  // b.txt is new to the set
    if (c.cause == kFolderInTheWay) {
      fs::create_directories(folder / "c.txt" / "inside");
    } else {
      WriteFile(folder / "c.txt", "old c");
    }
    // The listing taken before the call; after any failure the folder must hold exactly these
    // names again.
    const std::set<std::string> before = FilesIn(folder.path());
    std::vector<size_t> built;
    auto build = [&](size_t i) {
      built.push_back(i);
      if (c.cause == kBuild && i == 2) return BuiltFile{{}, "cannot build"};
      // File 1 is 5000 bytes and the others 10, so under the 1000-byte limit b.txt is the first
      // file that cannot be written ("File too large").
      return BuiltFile{std::string(i == 1 ? 5000 : 10, 'x'), {}};
    };
    FileSetOutcome outcome;
    if (c.cause == kFileSize) {
      // The limit object lives only in this branch, so only this call runs under it.
      testing::FileSizeLimit limit(1000);
      outcome = WriteFileSet(folder.path(), {"a.txt", "b.txt", "c.txt"}, build);
    } else if (c.cause == kReadOnlyFolder) {
      // Mode 0555 takes away write permission on the folder, so even the first temporary file
      // cannot be created and a.txt is the failure; the mode is set back right after the call.
      ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
      outcome = WriteFileSet(folder.path(), {"a.txt", "b.txt", "c.txt"}, build);
      ::chmod(folder.path().c_str(), 0755);
    } else {
      outcome = WriteFileSet(folder.path(), {"a.txt", "b.txt", "c.txt"}, build);
    }
    ASSERT_TRUE(outcome.failure) << c.name;
    EXPECT_EQ(outcome.failure->file, folder / c.failed_file) << c.name;
    EXPECT_EQ(outcome.failure->reason, c.reason) << c.name;
    EXPECT_TRUE(outcome.written.empty()) << c.name;
    EXPECT_EQ(FilesIn(folder.path()), before) << c.name;
    EXPECT_EQ(ReadFile(folder / "a.txt"), "old a") << c.name;
    // In that case c.txt is a directory and has no text to compare.
    if (c.cause != kFolderInTheWay) {
      EXPECT_EQ(ReadFile(folder / "c.txt"), "old c") << c.name;
    }
    // The recorded indices must come in ascending order; in the build case they stop at 2, the
    // file that failed.
    EXPECT_TRUE(std::is_sorted(built.begin(), built.end())) << c.name << ": files are built in order";
  }
}

// Announce(1) covers names 0 and 1, as the next test shows. Both written temporary names go when
// the block is destroyed, while keep.txt, not named by the block, stays.
TEST(TempNameBlockTest, NamesAreUniqueAndRemovedWithTheBlock) {
  TempFolder folder;
  {
    TempNameBlock first(folder.path());
    TempNameBlock second(folder.path());
    EXPECT_NE(first.Name(0), second.Name(0));
    EXPECT_NE(first.Name(0), first.Name(1));
    EXPECT_EQ(first.Name(3).parent_path(), folder.path());
    EXPECT_EQ(first.Name(3).filename().string().front(), '.') << "a hidden name";
    first.Announce(1);
    WriteFile(first.Name(0), "temp");
    WriteFile(first.Name(1), "temp");
    WriteFile(folder / "keep.txt", "not ours");
  }
  EXPECT_EQ(FilesIn(folder.path()), std::set<std::string>{"keep.txt"});
}

// What a signal handler calls before _exit: the announced temporary files of the live blocks
// go, everything else stays.
TEST(TempNameBlockTest, RemovePendingTempFilesRemovesOnlyAnnouncedNames) {
  TempFolder folder;
  TempNameBlock block(folder.path());
  block.Announce(1);
  WriteFile(block.Name(0), "temp");
  WriteFile(block.Name(1), "temp");
  WriteFile(block.Name(2), "not announced yet");
  WriteFile(folder / "sitemap.xml", "old");
  // Only names 0 and 1 were announced, so name 2 and the unrelated sitemap.xml survive.
  RemovePendingTempFiles();
  EXPECT_EQ(FilesIn(folder.path()),
            (std::set<std::string>{block.Name(2).filename().string(), "sitemap.xml"}));

  // A set whose temporary files are removed under it fails instead of putting anything in
  // place.
  const FileSetOutcome outcome = WriteFileSet(folder.path(), {"sitemap.xml", "sitemap1.xml"},
                                              [](size_t i) {
                                                // By the time file 1 is built, file 0's temporary
                                                // file has been written, so this call deletes it.
                                                // The rename of sitemap.xml then fails with "No such
                                                // file or directory", the old sitemap.xml stays, and
                                                // sitemap1.xml never appears.
                                                if (i == 1) RemovePendingTempFiles();
                                                return BuiltFile{"new", {}};
                                              });
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->file, folder / "sitemap.xml");
  EXPECT_EQ(outcome.failure->reason, "No such file or directory");
  EXPECT_EQ(ReadFile(folder / "sitemap.xml"), "old");
  EXPECT_FALSE(fs::exists(folder / "sitemap1.xml"));
}

}  // namespace
}  // namespace tovren
