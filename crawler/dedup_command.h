// The duplicate removal command (按钮_开始4 "去重复排序") over a crawl's rows. Any thread.
#pragma once

#include "crawler/crawl_state.h"
#include "crawler/window_port.h"

namespace tovren {

// Tidies the rows (DedupAndSortRows) as one step of the state, redraws the table from them in
// list order numbered 1..n, and sets the status "去重复后有" + n + "条有效链接". Two runs never
// overlap; the window is called with no lock of the state held. Returns n.
int RemoveDuplicatesAndSort(CrawlState& state, WindowPort& window);

}  // namespace tovren
