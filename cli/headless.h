// The headless mode: `tovren-sitemap --crawl ADDRESS [options]`.
#pragma once

namespace tovren {

// Parses the arguments, runs the crawl and the requested steps, and returns the exit status:
// 0 after a crawl, 2 for a usage error, 1 when a sitemap or report file, or stdout, could not
// be written, 3 when the home page could not be read (no file is written then), 128 + the
// signal after a second SIGINT or SIGTERM (which ends the process at once), or after a first
// one that came before the home page was read.
int RunHeadless(int argc, char** argv);

}  // namespace tovren
