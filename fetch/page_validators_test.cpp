// Validators of a response, the conditional request lines made of them, and HTTP dates.
#include "fetch/page_validators.h"

#include <gtest/gtest.h>

namespace tovren {
namespace {

// Each block is read by ValidatorsOf; the cases cover name case, no space after ':', bare line
// feeds, lookalike names, a control byte that empties only the ETag, and an empty block.
TEST(PageValidatorsTest, TakesTheLastETagAndLastModifiedLines) {
  struct Case {
    const char* block;
    const char* etag;
    const char* last_modified;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nETag: \"5f-1a\"\r\nLast-Modified: Tue, 05 Mar 2024 12:00:00 GMT\r\n\r\n",
       "\"5f-1a\"", "Tue, 05 Mar 2024 12:00:00 GMT"},
      {"HTTP/1.1 200 OK\r\netag:W/\"x\"\r\n\r\n", "W/\"x\"", ""},
      {"HTTP/1.1 200 OK\nEtag: \"a\"\nETAG: \"b\" \n\n", "\"b\"", ""},
      {"HTTP/1.1 200 OK\r\nX-ETag: \"a\"\r\nETagged: 1\r\n\r\n", "", ""},
      {"HTTP/1.1 200 OK\r\nETag: \"a\x01\"\r\nLast-Modified: \tMon, 01 Jan 2024 00:00:00 GMT\t\r\n",
       "", "Mon, 01 Jan 2024 00:00:00 GMT"},
      {"", "", ""},
  };
  // The third case expects "\"b\"": the later ETAG line wins and its trailing blank is trimmed.
  for (const Case& c : cases) {
    const PageValidators v = ValidatorsOf(c.block);
    EXPECT_EQ(v.etag, c.etag) << c.block;
    EXPECT_EQ(v.last_modified, c.last_modified) << c.block;
  }
}

// Lines appear in a fixed order, If-None-Match first, and an empty field adds none; {} gives "".
TEST(PageValidatorsTest, ConditionalLinesOnlyForTheValidatorsThereAre) {
  EXPECT_EQ(ConditionalHeaderLines({}), "");
  EXPECT_EQ(ConditionalHeaderLines({"\"e1\"", ""}), "If-None-Match: \"e1\"\r\n");
  EXPECT_EQ(ConditionalHeaderLines({"", "Tue, 05 Mar 2024 12:00:00 GMT"}),
            "If-Modified-Since: Tue, 05 Mar 2024 12:00:00 GMT\r\n");
  EXPECT_EQ(ConditionalHeaderLines({"\"e1\"", "Tue, 05 Mar 2024 12:00:00 GMT"}),
            "If-None-Match: \"e1\"\r\nIf-Modified-Since: Tue, 05 Mar 2024 12:00:00 GMT\r\n");
}

// Three forms of the same instant are accepted, with blanks trimmed; a bare number lacks ':' and
// is refused before curl_getdate, while impossible fields reach curl_getdate, which must fail.
TEST(PageValidatorsTest, ReadsTheThreeFormsOfAnHttpDateAndNothingElse) {
  // 2024-03-05 12:00:00 UTC
  constexpr std::time_t kNoon = 1709640000;
  struct Case {
    const char* text;
    std::optional<std::time_t> want;
  } cases[] = {
      {"Tue, 05 Mar 2024 12:00:00 GMT", kNoon},
      {"Tuesday, 05-Mar-24 12:00:00 GMT", kNoon},
      {"Tue Mar  5 12:00:00 2024", kNoon},
      {" Tue, 05 Mar 2024 12:00:00 GMT ", kNoon},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"1709640000", std::nullopt},
      {"Tue, 45 Foo 2024 99:00:00 GMT", std::nullopt},
  };
  // << c.text labels which case failed.
  for (const Case& c : cases) EXPECT_EQ(HttpDateOf(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tovren
