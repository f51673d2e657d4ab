#include "writers/sitemap_date.h"

#include <cstdio>
#include <ctime>

namespace tovren {

std::string DateText(int year, int month, int day) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d", year, month, day);
  return buffer;
}

std::string LocalDateText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);  // localtime would share one buffer between the writer threads
  return DateText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string LastmodOf(const ListedPage& row, std::time_t now) {
  // A date in the future is a wrong clock or a made-up header: it tells nothing.
  if (row.last_modified > 0 && row.last_modified <= now) {
    const auto when = static_cast<std::time_t>(row.last_modified);
    std::tm utc{};
    gmtime_r(&when, &utc);
    return DateText(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  }
  if (row.changed > 0) {
    const auto when = static_cast<std::time_t>(row.changed);
    std::tm local{};
    localtime_r(&when, &local);
    return DateText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  }
  return {};
}

}  // namespace tovren
