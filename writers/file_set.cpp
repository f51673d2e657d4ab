#include "writers/file_set.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "writers/pending_temp_files.h"

namespace tovren {
namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int error) {
  char buffer[256];
  // GNU strerror_r: returns a pointer to the message, which may or may not be `buffer`.
  return strerror_r(error, buffer, sizeof buffer);
}

std::string EnsureFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (fs::is_directory(folder)) return {};
  if (!error) error = std::make_error_code(std::errc::not_a_directory);
  return error.message();
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Closes now; returns "" or the reason (a delayed write error shows up here).
  std::string Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return ErrnoText(errno);
    return {};
  }

 private:
  int fd_;
};

std::string WriteAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoText(errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// Writes `bytes` to the new file `temp`, with the mode that `target` has or, for a new
// target, 0644 (a sitemap is meant to be published). Returns "" or the reason.
std::string WriteTemp(const fs::path& temp, const fs::path& target, const Bytes& bytes) {
  FileDescriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.get() < 0) return ErrnoText(errno);
  if (std::string reason = WriteAll(file.get(), bytes); !reason.empty()) return reason;
  struct stat old_file;
  const mode_t mode = (::stat(target.c_str(), &old_file) == 0 && S_ISREG(old_file.st_mode))
                          ? (old_file.st_mode & 07777)
                          : 0644;
  if (::fchmod(file.get(), mode) != 0) return ErrnoText(errno);
  return file.Close();
}

// How a file was put in place, so that it can be undone.
enum class Placed {
  kExchanged,  // the old file now has the temporary name
  kCreated,    // there was no old file
  kReplaced,   // the old file is gone (no exchange on this file system)
};

// Puts `temp` in place of `target`. An existing target is exchanged with the temporary file
// rather than overwritten, so the old file survives under the temporary name until the whole
// set is in place.
std::string PutInPlace(const fs::path& temp, const fs::path& target, Placed& how) {
  struct stat info;
  how = Placed::kCreated;
  if (::lstat(target.c_str(), &info) == 0) {
    // An exchange would move a folder in that place aside; a rename would refuse it.
    if (S_ISDIR(info.st_mode)) return ErrnoText(EISDIR);
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      how = Placed::kExchanged;
      return {};
    }
    if (errno == EINVAL || errno == ENOSYS) {
      how = Placed::kReplaced;
    } else if (errno != ENOENT) {  // ENOENT: the target went away meanwhile
      return ErrnoText(errno);
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return ErrnoText(errno);
  return {};
}

// Undoes PutInPlace; returns whether the old state is back.
bool Undo(const fs::path& temp, const fs::path& target, Placed how) {
  switch (how) {
    case Placed::kExchanged:
      return ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
    case Placed::kCreated:
      return ::unlink(target.c_str()) == 0;
    case Placed::kReplaced:
      break;
  }
  return false;
}

void PauseForTests() {
  static const long pause_ms = [] {
    const char* value = std::getenv("TOVREN_TEST_PAUSE_BEFORE_COMMIT_MS");
    return value == nullptr ? 0L : std::strtol(value, nullptr, 10);
  }();
  if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
}

}  // namespace

FileSetOutcome WriteFileSet(const fs::path& folder, const std::vector<std::string>& names,
                            const std::function<BuiltFile(size_t)>& build) {
  FileSetOutcome outcome;
  if (names.empty()) return outcome;
  auto fail = [&](size_t i, std::string reason) {
    outcome.failure = WriteFailure{folder / names[i], std::move(reason)};
    return outcome;
  };
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  if (std::string reason = EnsureFolder(dir); !reason.empty()) return fail(0, reason);

  // Removes every temporary file on the way out: unwritten new files after a failure, the
  // old files that the exchanges left under the temporary names after success.
  TempNameBlock temps(dir);
  for (size_t i = 0; i < names.size(); ++i) {
    BuiltFile file = build(i);
    if (!file.failure.empty()) return fail(i, std::move(file.failure));
    temps.Announce(static_cast<int>(i));
    std::string reason = WriteTemp(temps.Name(static_cast<int>(i)), folder / names[i], file.bytes);
    if (!reason.empty()) return fail(i, std::move(reason));
  }
  PauseForTests();

  std::vector<Placed> placed;
  for (size_t i = 0; i < names.size(); ++i) {
    Placed how;
    std::string reason = PutInPlace(temps.Name(static_cast<int>(i)), folder / names[i], how);
    if (reason.empty()) {
      placed.push_back(how);
      continue;
    }
    std::vector<bool> kept(placed.size(), false);
    for (size_t j = placed.size(); j-- > 0;) {
      kept[j] = !Undo(temps.Name(static_cast<int>(j)), folder / names[j], placed[j]);
    }
    for (size_t j = 0; j < placed.size(); ++j) {
      if (kept[j]) outcome.written.push_back(folder / names[j]);
    }
    return fail(i, std::move(reason));
  }
  for (const std::string& name : names) outcome.written.push_back(folder / name);
  return outcome;
}

}  // namespace tovren
