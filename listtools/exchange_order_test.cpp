/*
 * Checks ExchangeSortOrder against LiteralOrder, which runs the header's nested exchange loops
 * directly on positions in quadratic time. Fixed small cases check both the reference and the fast
 * version against hand-written permutations. A randomized test then compares the two on many lists
 * full of equal lengths, where the unstable tie order is easiest to get wrong.
 */
#include "listtools/exchange_order.h"

#include <gtest/gtest.h>

#include <random>

namespace tovren {
namespace {

// The loops as the list tool has always run them, on positions.
std::vector<size_t> LiteralOrder(std::vector<size_t> length) {
  const size_t n = length.size();
  std::vector<size_t> at(n);
  for (size_t k = 0; k < n; ++k) at[k] = k;
  // When j equals i the comparison is false, so the inner loop starting at i only costs one
  // needless step. Swapping `at` together with the lengths records where each entry came from.
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i; j < n; ++j) {
      if (length[i] > length[j]) {
        std::swap(length[i], length[j]);
        std::swap(at[i], at[j]);
      }
    }
  }
  return at;
}

// Traced case {3,3,1,3,2}: pass 0 exchanges positions 0 and 2, pass 1 exchanges positions 1 and 4,
// and the later passes change nothing. The result is {2,4,0,3,1}.
TEST(ExchangeSortOrder, SmallCases) {
  struct Case {
    const char* name;
    std::vector<size_t> length;
    std::vector<size_t> want;
  } cases[] = {
      {"empty", {}, {}},
      {"one", {4}, {0}},
      {"p q r of lengths 3 3 2 end r q p", {3, 3, 2}, {2, 1, 0}},
      {"sorted stays", {1, 2, 2, 3}, {0, 1, 2, 3}},
      {"reversed", {4, 3, 2, 1}, {3, 2, 1, 0}},
      {"all equal", {5, 5, 5, 5}, {0, 1, 2, 3}},
      {"a record moves past equal lengths", {3, 3, 1, 3, 2}, {2, 4, 0, 3, 1}},
  };
  for (const Case& c : cases) {
    // Checking the reference itself anchors it as the oracle that the random test trusts.
    EXPECT_EQ(LiteralOrder(c.length), c.want) << c.name << " (the reference itself)";
    EXPECT_EQ(ExchangeSortOrder(c.length), c.want) << c.name;
  }
}

// Many random lists with many equal lengths, compared with the literal loops.
TEST(ExchangeSortOrder, MatchesTheLiteralLoopsOnRandomLists) {
  std::mt19937 rng(20261212);
  for (int round = 0; round < 3000; ++round) {
    // 2900 rounds use at most 60 entries, which gives many tie patterns. The last 100 rounds use
    // up to 2500 entries, which gives long record chains and a deeper tree.
    const size_t n = std::uniform_int_distribution<size_t>(0, round < 2900 ? 60 : 2500)(rng);
    // Only 1 to 12 distinct lengths, starting at 20, so most lists hold many equal lengths.
    const size_t distinct = std::uniform_int_distribution<size_t>(1, 12)(rng);
    std::uniform_int_distribution<size_t> pick(20, 20 + distinct - 1);
    std::vector<size_t> length(n);
    for (size_t& l : length) l = pick(rng);
    ASSERT_EQ(ExchangeSortOrder(length), LiteralOrder(length))
        << "round " << round << ", " << n << " entries, " << distinct << " lengths";
  }
}

}  // namespace
}  // namespace tovren
