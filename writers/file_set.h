// Writing a set of files as one: every file goes to a temporary file first, and only when all
// of them are written are they put in place, so a failed write never leaves a mix of old and
// new files. Any thread; two calls for the same names must not overlap (the writers keep
// their runs apart).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "text/text.h"

namespace tovren {

struct WriteFailure {
  std::filesystem::path file;
  std::string reason;  // e.g. "No space left on device"
};

// What build(i) gives for file i: its bytes, or a non-empty `failure` when it cannot be built.
struct BuiltFile {
  Bytes bytes;
  std::string failure;
};

struct FileSetOutcome {
  std::vector<std::filesystem::path> written;  // put in place, in set order
  std::optional<WriteFailure> failure;         // the first file that failed, and why
};

// Writes the files `names` (in this order) into `folder`, creating the folder (and its
// parents) when it is missing. Files are built one at a time by build(i), i = 0 .. size - 1,
// and each is written to a temporary file in the folder; only when every one has been built
// and written are they renamed over the old files, in order. A new file gets mode 0644, a
// replaced file keeps its mode.
//
// On failure (the folder cannot be created, a file cannot be built, created or written, or
// a rename fails) no file of the set is replaced: renames already done are undone, every
// temporary file is removed, `written` is empty and `failure` names the file and the reason.
// The one exception is a file system that cannot exchange two names atomically (the undo
// needs it); there a rename that fails after others leaves those in place, and `written`
// lists them. Nothing happens for an empty `names`.
//
// While the set is being written its temporary files are known to RemovePendingTempFiles
// (writers/pending_temp_files.h). Test hook: when the environment variable
// TOVREN_TEST_PAUSE_BEFORE_COMMIT_MS holds a number, the call sleeps that many milliseconds
// between writing the temporary files and renaming them.
FileSetOutcome WriteFileSet(const std::filesystem::path& folder,
                            const std::vector<std::string>& names,
                            const std::function<BuiltFile(size_t)>& build);

}  // namespace tovren
