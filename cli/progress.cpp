// Progress output of the headless mode.
#include "cli/progress.h"

#include <cmath>
#include <cstdio>

#include "cli/terminal_text.h"
#include "fetch/page_decoding.h"

namespace tovren {
namespace {

// Length in bytes of the UTF-8 sequence that `lead` starts (1 for a stray byte), and the
// code point it gives.
size_t SequenceAt(std::string_view s, size_t i, unsigned* code_point) {
  // Classifies the lead byte by its top bits: 110xxxxx starts 2 bytes, 1110xxxx 3 and 11110xxx 4;
  // ASCII and any other byte, such as a stray continuation byte, stands alone as one byte.
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text falls back to one byte, so callers never read past
  // the end; continuation bytes are not checked.
  if (i + n > s.size()) n = 1;
  // Keeps the lead byte's payload bits, then each following byte adds its low six bits; e.g. E5 B7
  // B2 gives (5 << 12) | (0x37 << 6) | 0x32 = 0x5DF2.
  unsigned cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  *code_point = cp;
  return n;
}

// A status text as it may be shown: UTF-8, without control bytes.
std::string ShownStatus(const Text& gbk) { return SafeForTerminal(LocalToUtf8(gbk)); }

}  // namespace

std::string FormatElapsed(double seconds) {
  if (seconds < 0) seconds = 0;
  char buf[64];
  // Under a minute the value is floored to tenths before printing, so 59.99 shows as 59.9 s
  // instead of rounding up to 60.0 s.
  if (seconds < 60) {
    std::snprintf(buf, sizeof buf, "%.1f s", std::floor(seconds * 10) / 10);
  } else if (seconds < 3600) {
    // The cast truncates, so 125.7 s becomes 125, shown as 2 min 05 s; from an hour on the seconds
    // are dropped, and 3725 s gives 62 min, shown as 1 h 02 min.
    long s = static_cast<long>(seconds);
    std::snprintf(buf, sizeof buf, "%ld min %02ld s", s / 60, s % 60);
  } else {
    long m = static_cast<long>(seconds) / 60;
    std::snprintf(buf, sizeof buf, "%ld h %02ld min", m / 60, m % 60);
  }
  return buf;
}

std::string FormatProgressLine(std::string_view status_utf8, const ProgressCounts& counts) {
  return std::string(status_utf8) + "  |  " + std::to_string(counts.pages) + " pages listed, " +
         std::to_string(counts.visits) + " links visited, " + FormatElapsed(counts.seconds);
}

std::string FormatSummaryLine(const ProgressCounts& counts, bool interrupted,
                              const std::vector<std::string>& files, std::string_view folder,
                              std::string_view why_stopped) {
  // A limit named in why_stopped marks the run stopped even when it was not interrupted.
  std::string line = interrupted || !why_stopped.empty() ? "stopped: " : "done: ";
  if (!why_stopped.empty()) line.append(why_stopped).append("; ");
  line += std::to_string(counts.pages) + " pages listed, " + std::to_string(counts.visits) +
          " links visited in " + FormatElapsed(counts.seconds) + "; ";
  if (files.empty()) return line + "no files written";
  line += "wrote " + std::to_string(files.size()) + (files.size() == 1 ? " file" : " files") +
          " to " + std::string(folder) + ":";
  for (const std::string& f : files) line += " " + f;
  return line;
}

std::string FitToColumns(std::string_view utf8, int columns) {
  std::string out;
  int used = 0;
  for (size_t i = 0; i < utf8.size();) {
    unsigned cp = 0;
    size_t n = SequenceAt(utf8, i, &cp);
    // Two columns for each code point above U+10FF and one otherwise; a stray byte counts as one
    // column.
    int width = cp > 0x10FF ? 2 : 1;
    // Stops at the first character that would overflow, so a wide character never straddles the
    // limit; with columns at 0 or below, nothing is kept.
    if (used + width > columns) break;
    out.append(utf8.substr(i, n));
    used += width;
    i += n;
  }
  return out;
}

ProgressReporter::ProgressReporter(Mode mode, std::function<void(std::string_view)> write,
                                   int terminal_columns, double min_interval)
    : mode_(mode), write_(std::move(write)), columns_(terminal_columns),
      min_interval_(min_interval) {}

void ProgressReporter::SetStatus(const Text& gbk) {
  std::scoped_lock lock(mutex_);
  latest_ = gbk;
}

Text ProgressReporter::Latest() {
  std::scoped_lock lock(mutex_);
  return latest_;
}

void ProgressReporter::Poll(const ProgressCounts& counts) {
  if (mode_ == Mode::kQuiet) return;
  Text status = Latest();
  // In terminal mode the line is redrawn on every call, even with the same status, because the
  // counts and the elapsed time move; "\r" returns to the start and ESC [K erases the old text.
  if (mode_ == Mode::kTerminal) {
    // The last column stays free: writing into it makes some terminals wrap at once.
    std::string line = FitToColumns(FormatProgressLine(ShownStatus(status), counts), columns_ - 1);
    write_("\r\x1b[K" + line);
    line_drawn_ = true;
    return;
  }
  // Lines mode writes only a changed status, and no sooner than min_interval after the last
  // written line; a status replaced before its turn is never shown.
  if (status == shown_) return;
  // last_line_at_ stays -1 until the first line, so the first change is written at once whatever
  // the seconds are.
  if (last_line_at_ >= 0 && counts.seconds - last_line_at_ < min_interval_) return;
  shown_ = status;
  last_line_at_ = counts.seconds;
  write_(ShownStatus(status) + "\n");
}

void ProgressReporter::Finish() {
  if (mode_ == Mode::kTerminal) {
    ClearTerminalLine();
    return;
  }
  // In lines mode a status held back by the interval is written now without the interval check,
  // unless it was already shown; quiet mode writes nothing.
  if (mode_ != Mode::kLines) return;
  Text status = Latest();
  if (status == shown_) return;
  shown_ = status;
  write_(ShownStatus(status) + "\n");
}

void ProgressReporter::Notice(std::string_view line_utf8) {
  if (mode_ == Mode::kQuiet) return;
  // Clears a drawn progress line so the notice starts at column one; in lines mode line_drawn_
  // stays false and this writes nothing.
  ClearTerminalLine();
  write_(SafeForTerminal(line_utf8) + "\n");
}

void ProgressReporter::ClearTerminalLine() {
  // line_drawn_ makes a second clear write nothing, e.g. Finish right after a Notice has already
  // cleared the line.
  if (!line_drawn_) return;
  write_("\r\x1b[K");
  line_drawn_ = false;
}

}  // namespace tovren
