// The headless mode's stdout table.
#include "cli/table_output.h"

#include "cli/terminal_text.h"
#include "fetch/page_decoding.h"

namespace tovren {
namespace {

void AppendCell(std::string& out, const Text& gbk) { out += SafeCell(LocalToUtf8(gbk)); }

}  // namespace

std::string FormatResultTable(const std::vector<ResultRow>& rows) {
  std::string out;
  for (const ResultRow& row : rows) {
    AppendCell(out, row.number);
    out += '\t';
    AppendCell(out, row.link);
    out += '\t';
    AppendCell(out, row.title);
    out += '\n';
  }
  return out;
}

}  // namespace tovren
