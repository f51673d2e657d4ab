// The temporary files of the sitemap sets being written, kept where a signal handler can
// find and remove them. TempNameBlock is used by one thread at a time; blocks of different
// threads may live at once. RemovePendingTempFiles is async-signal-safe.
#pragma once

#include <filesystem>
#include <string>

namespace tovren {

// A block of temporary names "<folder>/.tovren-<pid>-<serial>-<stamp>.<k>.tmp", k = 0, 1, ...,
// unique to this object. While it lives, every name announced so far is removed by
// RemovePendingTempFiles; its destructor removes them itself. The block only names files:
// whoever creates one must announce its number first, so that no created file goes
// unannounced. When the fixed registry is full (more than kMaxPendingBlocks blocks at once),
// the block still works but a signal handler does not know its names.
class TempNameBlock {
 public:
  explicit TempNameBlock(const std::filesystem::path& folder);
  ~TempNameBlock();
  TempNameBlock(const TempNameBlock&) = delete;
  TempNameBlock& operator=(const TempNameBlock&) = delete;

  // Makes names 0..k pending; call before creating the file named `k`.
  void Announce(int k);
  // The path of name k.
  std::filesystem::path Name(int k) const;

 private:
  std::string prefix_;  // everything before the number
  int announced_ = 0;   // names 0..announced_ - 1 may exist
  int slot_ = -1;       // the registry slot, -1 for none
};

inline constexpr int kMaxPendingBlocks = 16;

// Removes every temporary file announced by a TempNameBlock that is still alive, as far as
// unlink() can. Async-signal-safe: it reads the registry with atomic loads and calls nothing
// but unlink(), so it may be called from a signal handler just before _exit(). Any thread.
void RemovePendingTempFiles();

}  // namespace tovren
