#include "cli/standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovren {
namespace {

bool g_stdout_closed = false;  // main thread only

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

void PrepareStandardStreams() {
  g_stdout_closed = !IsOpen(STDOUT_FILENO);
  for (int fd = 0; fd <= 2; ++fd) {
    if (IsOpen(fd)) continue;
    // open() returns the lowest free number, which is `fd` itself when the lower ones are open.
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
  signal(SIGPIPE, SIG_IGN);
}

std::string WriteToStdout(std::string_view bytes) {
  if (g_stdout_closed) return std::strerror(EBADF);
  while (!bytes.empty()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::strerror(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return "";
}

}  // namespace tovren
