// The headless mode's standard streams, set up so that no output is lost without notice.
// Main thread only.
#pragma once

#include <string>
#include <string_view>

namespace tovren {

// Call once at start, before anything opens a file or a connection. A standard descriptor
// (0, 1, 2) found closed is given /dev/null, so that no file or connection opened later gets
// its number (the table would end up in it); a stdout found closed is remembered, and every
// later WriteToStdout fails with "Bad file descriptor". SIGPIPE is ignored, so that a reader
// that went away is a write error too instead of a silent end of the process.
void PrepareStandardStreams();

// Writes all of `bytes` to stdout (unbuffered). Returns "" or the reason it failed (the
// system's error text, e.g. "No space left on device").
std::string WriteToStdout(std::string_view bytes);

}  // namespace tovren
