// The dates written into the XML sitemap's <lastmod>: the day a file is written, and the day a
// listed page last changed as far as the crawl knows. Any thread.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "crawler/listed_page.h"

namespace tovren {

// Gives the date to write, as "YYYY-MM-DD". Called once per file.
using DateSource = std::function<std::string()>;

// year-month-day with month and day in two digits: DateText(2024, 3, 5) == "2024-03-05".
std::string DateText(int year, int month, int day);

// Today's local date as DateText gives it.
std::string LocalDateText();

// The <lastmod> of a listed page, as DateText gives it:
//  - the day (UTC) of its Last-Modified header (row.last_modified), when that is not later
//    than `now`;
//  - otherwise the local day its content last changed (`row.changed`), when that is known;
//  - otherwise "": the date of the file it is written in.
std::string LastmodOf(const ListedPage& row, std::time_t now);

}  // namespace tovren
