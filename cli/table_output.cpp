// The headless mode's stdout table.
#include "cli/table_output.h"

#include "cli/terminal_text.h"
#include "fetch/page_decoding.h"

namespace tovren {
namespace {

// The cell is converted from GBK before SafeCell, so the tab and line-feed replacement sees UTF-8
// bytes.
void AppendCell(std::string& out, const Text& gbk) { out += SafeCell(LocalToUtf8(gbk)); }

}  // namespace

void AppendTableLine(std::string& out, const Text& number, const Text& link, const Text& title) {
  AppendCell(out, number);
  out += '\t';
  AppendCell(out, link);
  out += '\t';
  AppendCell(out, title);
  out += '\n';
}

std::string FormatResultTable(const std::vector<ResultRow>& rows) {
  std::string out;
  // Empty `rows` give an empty string.
  for (const ResultRow& row : rows) AppendTableLine(out, row.number, row.link, row.title);
  return out;
}

}  // namespace tovren
