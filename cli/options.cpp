// Parsing of the headless mode's arguments.
#include "cli/options.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "crawler/site_address.h"
#include "fetch/page_decoding.h"

namespace tovren {
namespace {

// These options need a value. It is given either as "--name=value" or as the next argument.
// ParseHeadlessOptions reports any name that is neither here nor in IsFlag as an error.
bool TakesValue(std::string_view name) {
  return name == "--crawl" || name == "--per-file" || name == "--write" || name == "--out" ||
         name == "--report" || name == "--state" || name == "--max-pages" ||
         name == "--max-depth" || name == "--delay" || name == "--max-memory" ||
         name == "--connections";
}

// A whole decimal number from `least` to `most`, digits only; nullopt for anything else.
std::optional<long long> WholeNumber(std::string_view text, long long least, long long most) {
  // With digits only and at most 12 of them, the value is at most 999999999999, so stoll can
  // neither overflow nor throw. Signs and spaces are refused, so "+5" and "-1" give nullopt.
  if (text.empty() || text.size() > 12 ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const long long n = std::stoll(std::string(text));
  if (n < least || n > most) return std::nullopt;
  return n;
}

// A --max-memory size in bytes: a number of MiB, or of the unit K, M or G that follows it.
std::optional<size_t> MemorySize(std::string_view text) {
  // A trailing B or b is dropped first, so "512MB" and "512M" mean the same. Then at most one unit
  // letter is taken off.
  if (!text.empty() && (text.back() == 'B' || text.back() == 'b')) text.remove_suffix(1);
  int shift = 20;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      // Any other last character, such as a digit, means no unit was given; -1 marks that nothing
      // is removed.
      default: shift = -1;
    }
    if (shift >= 0) text.remove_suffix(1);
  }
  // Without a unit the number counts MiB: "64" becomes 64 << 20 bytes.
  if (shift < 0) shift = 20;
  // Up to a pebibyte; at least one MiB.
  const std::optional<long long> n = WholeNumber(text, 1, (1ll << 50) >> shift);
  if (!n) return std::nullopt;
  const size_t bytes = static_cast<size_t>(*n) << shift;
  // Small K values pass the number check but not this one. "512K" is 524288 bytes and is refused,
  // while "1024K" is exactly 1 MiB and passes.
  if (bytes < (size_t{1} << 20)) return std::nullopt;
  return bytes;
}

// Options that take no value; ParseHeadlessOptions refuses a form such as "--all=yes".
bool IsFlag(std::string_view name) {
  return name == "--all" || name == "--dedup" || name == "--quiet" || name == "--robots" ||
         name == "--noindex" || name == "--resume" || name == "--complete" || name == "--help" ||
         name == "--version";
}

// Applies "--write LIST"; returns an error text, or "" when the list is good.
std::string ApplyWriteList(const std::string& list, HeadlessOptions& o) {
  // "none" counts only as the whole list, so "xml,none" is an error.
  if (list == "none") {
    o.write_xml = o.write_html = o.write_txt = false;
    return "";
  }
  // The choices are gathered locally, so a bad item leaves `o` unchanged, and a later --write
  // replaces an earlier one entirely. An empty item, as in "" or "xml,", fails; a repeated item
  // such as "xml,xml" is allowed.
  bool xml = false, html = false, txt = false;
  std::string_view rest = list;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    if (item == "xml") {
      xml = true;
    } else if (item == "html") {
      html = true;
    } else if (item == "txt") {
      txt = true;
    } else {
      return "bad --write item '" + std::string(item) + "' (use xml, html, txt or none)";
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  o.write_xml = xml;
  o.write_html = html;
  o.write_txt = txt;
  return "";
}

ParseResult UsageError(std::string message) {
  ParseResult r;
  r.outcome = ParseOutcome::kUsageError;
  r.error = std::move(message);
  return r;
}

}  // namespace

// Walks the arguments once, in order. A repeated option overwrites the earlier value. --help and
// --version return as soon as they are met, so an error in an earlier argument still wins, while
// later arguments and the final checks are skipped.
ParseResult ParseHeadlessOptions(const std::vector<std::string>& args) {
  HeadlessOptions o;
  bool have_crawl = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // Only arguments starting with "--" are split, and only at the first '=': "--out=a=b" gives
    // the value "a=b". Arguments with a single dash are never split.
    if (name.rfind("--", 0) == 0) {
      size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
    }
    if (IsFlag(name)) {
      if (value) return UsageError("option " + name + " takes no value");
      if (name == "--help") return ParseResult{ParseOutcome::kHelp, o, ""};
      if (name == "--version") return ParseResult{ParseOutcome::kVersion, o, ""};
      if (name == "--all") o.all_links = true;
      if (name == "--dedup") o.dedup = true;
      if (name == "--quiet") o.quiet = true;
      if (name == "--robots") o.robots = true;
      if (name == "--noindex") o.noindex = true;
      if (name == "--resume") o.resume = true;
      if (name == "--complete") o.complete = true;
      continue;
    }
    if (!TakesValue(name)) {
      // A leading dash marks a misspelled or unknown option; anything else is a stray positional
      // argument.
      if (name.rfind("-", 0) == 0) return UsageError("unknown option " + name);
      return UsageError("unexpected argument '" + name + "'");
    }
    if (!value) {
      if (i + 1 >= args.size()) return UsageError("option " + name + " needs a value");
      // The next argument is taken as the value even if it looks like an option: "--out --quiet"
      // sets the folder to "--quiet".
      value = args[++i];
    }
    if (name == "--crawl") {
      o.address = *value;
      have_crawl = true;
    } else if (name == "--per-file") {
      // Only these exact texts are accepted, so "0500" or "500 " is refused.
      if (*value == "500") {
        o.per_file = 500;
      } else if (*value == "1000") {
        o.per_file = 1000;
      } else {
        return UsageError("bad --per-file value '" + *value + "' (use 500 or 1000)");
      }
    } else if (name == "--write") {
      std::string error = ApplyWriteList(*value, o);
      if (!error.empty()) return UsageError(error);
    } else if (name == "--out") {
      if (value->empty()) return UsageError("option --out needs a folder");
      o.out_dir = *value;
    } else if (name == "--report") {
      // A name ending in '/' names a folder, not a file, and is refused.
      if (value->empty() || value->back() == '/') {
        return UsageError("option --report needs a file name");
      }
      o.report = *value;
    } else if (name == "--state") {
      if (value->empty() || value->back() == '/') {
        return UsageError("option --state needs a file name");
      }
      o.state = *value;
    } else if (name == "--max-pages") {
      const std::optional<long long> n = WholeNumber(*value, 1, INT32_MAX);
      if (!n) return UsageError("bad --max-pages value '" + *value + "' (use a number of pages, 1 or more)");
      o.max_pages = static_cast<int>(*n);
    } else if (name == "--max-depth") {
      const std::optional<long long> n = WholeNumber(*value, 0, INT32_MAX);
      if (!n) return UsageError("bad --max-depth value '" + *value + "' (use a number of links, 0 or more)");
      o.max_depth = static_cast<int>(*n);
    } else if (name == "--delay") {
      // The delay is capped at kMostDelay's count, and the error message quotes that same bound.
      const std::optional<long long> n = WholeNumber(*value, 0, kMostDelay.count());
      if (!n) {
        return UsageError("bad --delay value '" + *value + "' (use milliseconds, 0 to " +
                          std::to_string(kMostDelay.count()) + ")");
      }
      o.delay_ms = static_cast<int>(*n);
    } else if (name == "--max-memory") {
      const std::optional<size_t> bytes = MemorySize(*value);
      if (!bytes) {
        return UsageError("bad --max-memory value '" + *value + "' (use a size such as 512M or 2G, at least 1M)");
      }
      o.max_memory = *bytes;
    } else if (name == "--connections") {
      const std::optional<long long> n = WholeNumber(*value, kMinConnections, kMaxConnections);
      if (!n) return UsageError("bad --connections value '" + *value + "' (use 1 to 16)");
      o.connections = static_cast<int>(*n);
    }
  }
  // These checks run only after every argument has been read, so their order decides which error
  // is shown: a missing --crawl first, then --resume without --state, then the address.
  if (!have_crawl) return UsageError("missing --crawl ADDRESS");
  if (o.resume && o.state.empty()) return UsageError("option --resume needs --state FILE");
  // The address is converted from UTF-8 to the local form before both checks: an empty
  // TypedAddress result means no address was given, and a failing SiteOfTyped means the text is
  // not a usable host.
  if (TypedAddress(Utf8ToLocal(o.address)).empty()) return UsageError("option --crawl needs an address");
  if (!SiteOfTyped(Utf8ToLocal(o.address))) {
    return UsageError("not a web address: '" + o.address +
                      "' (a host name or IP address, and a port in 1-65535 if any)");
  }
  return ParseResult{ParseOutcome::kRun, o, ""};
}

// The program name goes into the first line. The option lines are written by hand, so they must be
// kept in step with TakesValue, IsFlag and the checks in ParseHeadlessOptions.
std::string UsageText(const std::string& program) {
  return "Usage: " + program +
         " --crawl ADDRESS [options]\n"
         "Crawls a web site without the window and writes its sitemap files.\n"
         "\n"
         "  --crawl ADDRESS  the site's address, as typed into the address box\n"
         "  --all            follow same-site links to any depth (\xE7\xBD\x91\xE7\xAB\x99"
         "\xE5\x85\xA8\xE9\x83\xA8\xE9\x93\xBE\xE6\x8E\xA5);\n"
         "                   default: the home page and two levels below it\n"
         "                   (\xE9\xA6\x96\xE9\xA1\xB5\xE5\x8F\x8A\xE4\xBA\x8C\xE7\xBA\xA7"
         "\xE7\x9B\xAE\xE5\xBD\x95)\n"
         "  --per-file N     links per sitemap file: 500 (default) or 1000\n"
         "  --dedup          remove duplicate links and sort by link length after the crawl\n"
         "  --write LIST     files to write: comma-separated subset of xml,html,txt, or none\n"
         "                   (default: xml,html,txt)\n"
         "  --out DIR        folder for the sitemap files (created if missing; default: the\n"
         "                   folder 'sitemap' beside the program, or ./sitemap once the\n"
         "                   program is installed)\n"
         "  --report FILE    write a crawl report (CSV): every address taken in, its status,\n"
         "                   and why it is not listed; broken links go to FILE with\n"
         "                   .broken.csv in place of .csv\n"
         "  --robots         obey /robots.txt (group 'Tovren', else '*')\n"
         "  --noindex        leave out pages marked noindex (robots meta or X-Robots-Tag)\n"
         "  --state FILE     keep the site's crawls in FILE (SQLite): pages fetched before are\n"
         "                   asked for conditionally, <lastmod> tells when a page last\n"
         "                   changed, and --report gains the column 'change'\n"
         "  --resume         with --state: continue the site's last unfinished crawl\n"
         "  --complete       complete mode: find links as a browser does (HTML5 parser, <a> and\n"
         "                   <area> in any quoting, <base>, fragments cut off) and list every\n"
         "                   HTML page with a 2xx answer under the address its\n"
         "                   <link rel=\"canonical\"> names\n"
         "  --max-pages N    read at most N pages, then stop and write what was collected\n"
         "  --max-depth N    read no page more than N links away from the home page\n"
         "  --delay MS       leave at least MS milliseconds between the starts of two\n"
         "                   requests (default 0; with --robots, a larger Crawl-delay counts)\n"
         "  --max-memory SIZE  memory for the addresses and the queues, e.g. 512M or 2G;\n"
         "                   past it the crawl stops and writes what was collected (default 1G)\n"
         "  --connections N  pages in flight and connections open at once, 1 to 16\n"
         "                   (default 4); connections are kept open between pages\n"
         "  --quiet          no progress output, only errors\n"
         "  --help           show this text\n"
         "  --version        show the version\n"
         "\n"
         "stdout receives the result table, one row a line: number, link and title separated\n"
         "by tabs (UTF-8). Progress goes to stderr. Ctrl-C or SIGTERM stops the crawl and\n"
         "still writes what was collected; a second one exits at once.\n"
         "Exit status: 0 after a crawl, 1 when a file, stdout or the --state file could not be\n"
         "written, 2 for a usage error or a --state file that cannot be used, 3 when the home\n"
         "page could not be read (no file is written), 130 (143) after a second Ctrl-C\n"
         "(SIGTERM).\n";
}

}  // namespace tovren
