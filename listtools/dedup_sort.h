// Duplicate removal and sorting of the listed pages (按钮_开始4 "去重复排序"). Pure; any
// thread.
#pragma once

#include <vector>

#include "crawler/listed_page.h"

namespace tovren {

// Removes every later row with an exactly equal address (its title and id go with it), then
// orders the rows by address length with the exchange sort the tool has always used (equal
// lengths are not kept stable: p, q, r of lengths 3, 3, 2 become r, q, p).
void DedupAndSortRows(std::vector<ListedPage>& rows);

}  // namespace tovren
