// The order of the list tool's exchange sort by length, computed without its quadratic cost.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <vector>

namespace tovren {

// The permutation that this exchange sort leaves, as a list of original positions:
//   for i in 0..n-1: for j in i..n-1: if length[i] > length[j]: exchange entries i and j
// (lengths move with their entries). Entry k of the result is the original position of the
// entry that ends at position k. Equal lengths end in exactly the order those loops leave
// them, which is not a stable order.
//
// Pass i moves the entries along the chain of strict records that follow position i (each
// the first entry shorter than the one before) one step to the right and puts the shortest
// at i; a segment tree of minimum lengths finds each record in O(log n), so the cost is
// O(n log n) times the average chain length, which is small on real lists (a chain never
// holds two entries of the same length).
std::vector<size_t> ExchangeSortOrder(const std::vector<size_t>& length);

}  // namespace tovren
