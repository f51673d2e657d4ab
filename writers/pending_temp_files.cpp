#include "writers/pending_temp_files.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace tovren {
namespace {

constexpr size_t kPrefixCapacity = PATH_MAX;
constexpr char kSuffix[] = ".tmp";

enum SlotState : int { kFree, kFilling, kLive };

// One registered block. `prefix` is written while the slot is kFilling and only read while it
// is kLive, so a reader that saw kLive (acquire) sees the whole text.
struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<int> count{0};  // names 0..count - 1 may exist
  char prefix[kPrefixCapacity];
};
static_assert(std::atomic<int>::is_always_lock_free, "the registry is read in signal handlers");

// Process-wide by nature: a signal handler has no other way to reach the names.
Slot g_slots[kMaxPendingBlocks];
std::atomic<unsigned> g_serial{0};

// Writes the decimal digits of `k` (>= 0) at `out`; returns the number of bytes written.
size_t AppendNumber(char* out, int k) {
  char digits[16];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + k % 10);
    k /= 10;
  } while (k > 0);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

int ClaimSlot(const std::string& prefix) {
  if (prefix.size() >= kPrefixCapacity) return -1;
  for (int i = 0; i < kMaxPendingBlocks; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(g_slots[i].prefix, prefix.c_str(), prefix.size() + 1);
    g_slots[i].count.store(0);
    g_slots[i].state.store(kLive, std::memory_order_release);
    return i;
  }
  return -1;
}

}  // namespace

TempNameBlock::TempNameBlock(const std::filesystem::path& folder) {
  // pid, a serial and the clock make the names unique among this program's runs and blocks;
  // the files are still created with O_EXCL.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string leaf = ".tovren-" + std::to_string(::getpid()) + "-" +
                           std::to_string(g_serial.fetch_add(1)) + "-" +
                           std::to_string(stamp % 1000000007) + ".";
  prefix_ = (folder / leaf).string();
  slot_ = ClaimSlot(prefix_);
}

TempNameBlock::~TempNameBlock() {
  for (int k = 0; k < announced_; ++k) ::unlink(Name(k).c_str());
  if (slot_ >= 0) g_slots[slot_].state.store(kFree, std::memory_order_release);
}

void TempNameBlock::Announce(int k) {
  if (k + 1 <= announced_) return;
  announced_ = k + 1;
  if (slot_ >= 0) g_slots[slot_].count.store(announced_, std::memory_order_release);
}

std::filesystem::path TempNameBlock::Name(int k) const {
  return prefix_ + std::to_string(k) + kSuffix;
}

void RemovePendingTempFiles() {
  char path[kPrefixCapacity + 24];
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) != kLive) continue;
    const int count = slot.count.load(std::memory_order_acquire);
    size_t length = 0;
    while (length < kPrefixCapacity && slot.prefix[length] != '\0') {
      path[length] = slot.prefix[length];
      ++length;
    }
    for (int k = 0; k < count; ++k) {
      size_t end = length + AppendNumber(path + length, k);
      for (const char c : kSuffix) path[end++] = c;  // with the terminating zero
      ::unlink(path);
    }
  }
}

}  // namespace tovren
