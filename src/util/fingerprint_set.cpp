#include "util/fingerprint_set.h"

#include <sys/mman.h>
#include <sys/random.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace dh {
namespace {

// A table is grown by half again once it is this full.
constexpr std::size_t kFullNumerator = 85;
constexpr std::size_t kFullDenominator = 100;
constexpr std::size_t kSmallestTable = 16;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

inline void SipRound(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

std::uint64_t LoadLittleEndian(const char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < count; ++k) {
    value |= std::uint64_t{static_cast<unsigned char>(bytes[k])} << (8 * k);
  }
  return value;
}

std::size_t SlotsFor(std::size_t texts) {
  return std::max(kSmallestTable, texts * kFullDenominator / kFullNumerator + 1);
}

}  // namespace

FingerprintSet::Slots::Slots(std::size_t count) {
  const std::size_t bytes = count * sizeof(std::uint64_t);
  if (bytes < kHugePage) {
    block_ = std::calloc(count, sizeof(std::uint64_t));
    if (!block_) std::abort();  // as std::vector would end on bad_alloc: nothing to go on with
    data_ = static_cast<std::uint64_t*>(block_);
    return;
  }
  blockBytes_ = bytes + kHugePage;
  block_ = ::mmap(nullptr, blockBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block_ == MAP_FAILED) std::abort();
  const auto aligned =
      (reinterpret_cast<std::uintptr_t>(block_) + kHugePage - 1) & ~(kHugePage - 1);
  data_ = reinterpret_cast<std::uint64_t*>(aligned);
  // Only advice: without huge pages the set works the same, more slowly.
  ::madvise(data_, bytes, MADV_HUGEPAGE);
}

FingerprintSet::Slots::~Slots() {
  if (blockBytes_ > 0) {
    ::munmap(block_, blockBytes_);
  } else {
    std::free(block_);
  }
}

FingerprintSet::Slots::Slots(Slots&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      blockBytes_(std::exchange(other.blockBytes_, 0)),
      data_(std::exchange(other.data_, nullptr)) {}

FingerprintSet::Slots& FingerprintSet::Slots::operator=(Slots&& other) noexcept {
  if (this != &other) {
    Slots gone(std::move(*this));
    block_ = std::exchange(other.block_, nullptr);
    blockBytes_ = std::exchange(other.blockBytes_, 0);
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

std::uint64_t SipHash13(SipKey key, std::string_view bytes) {
  std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = key.k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = key.k0 ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = key.k1 ^ 0x7465646279746573ULL;
  const std::size_t whole = bytes.size() & ~std::size_t{7};
  for (std::size_t at = 0; at < whole; at += 8) {
    const std::uint64_t m = LoadLittleEndian(bytes.data() + at, 8);
    v3 ^= m;
    SipRound(v0, v1, v2, v3);
    v0 ^= m;
  }
  const std::uint64_t last = (std::uint64_t{bytes.size()} << 56) |
                             LoadLittleEndian(bytes.data() + whole, bytes.size() - whole);
  v3 ^= last;
  SipRound(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int round = 0; round < 3; ++round) SipRound(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

SipKey RandomSipKey() {
  SipKey key;
  std::uint64_t words[2] = {0, 0};
  if (::getrandom(words, sizeof words, 0) != static_cast<ssize_t>(sizeof words)) {
    // Without the random source the set still works; only a crafted listing could then
    // make two names share a fingerprint.
    words[0] =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    words[1] = reinterpret_cast<std::uintptr_t>(&key) * 0x9E3779B97F4A7C15ULL;
  }
  key.k0 = words[0];
  key.k1 = words[1];
  return key;
}

std::uint64_t FingerprintSet::Fingerprint(std::string_view text) const {
  const std::uint64_t hash = SipHash13(key_, text);
  return hash == 0 ? 1 : hash;  // 0 marks an empty slot
}

std::size_t FingerprintSet::Home(const Table& table, std::uint64_t fingerprint) {
  // The bits below the table's byte, scaled onto the table's length.
  const auto scaled = static_cast<unsigned __int128>(fingerprint << kTableBits) * table.length;
  return static_cast<std::size_t>(scaled >> 64);
}

void FingerprintSet::Prefetch(std::uint64_t fingerprint) const {
  const Table& table = TableOf(fingerprint);
  if (table.length > 0) __builtin_prefetch(&table.slots[Home(table, fingerprint)], 1);
}

bool FingerprintSet::Put(Table& table, std::uint64_t fingerprint) {
  const std::size_t length = table.length;
  for (std::size_t at = Home(table, fingerprint);; at = at + 1 == length ? 0 : at + 1) {
    std::uint64_t& slot = table.slots[at];
    if (slot == fingerprint) return false;
    if (slot == 0) {
      slot = fingerprint;
      ++table.used;
      return true;
    }
  }
}

void FingerprintSet::Resize(Table& table, std::size_t slots) {
  Slots fresh(slots);
  const std::uint64_t* const old = table.slots;
  const std::size_t oldLength = std::exchange(table.length, slots);
  table.slots = fresh.data();
  table.used = 0;
  for (std::size_t k = 0; k < oldLength; ++k) {
    if (old[k] != 0) Put(table, old[k]);
  }
  table.own = std::move(fresh);
}

void FingerprintSet::Reserve(std::size_t texts) {
  // Each table gets its share and a margin for the share's spread.
  const std::size_t share = texts / tables_.size();
  const std::size_t wanted = SlotsFor(share + 4 * static_cast<std::size_t>(std::sqrt(share)) + 8);
  if (size_ == 0 && !shared_.data()) {
    // One block for all: large enough for huge pages.
    shared_ = Slots(wanted * tables_.size());
    for (std::size_t k = 0; k < tables_.size(); ++k) {
      tables_[k] = {.slots = shared_.data() + k * wanted, .length = wanted};
    }
    return;
  }
  for (Table& table : tables_) {
    if (table.length < wanted) Resize(table, wanted);
  }
}

bool FingerprintSet::Insert(std::uint64_t fingerprint) {
  Table& table = tables_[fingerprint >> (64 - kTableBits)];
  if ((table.used + 1) * kFullDenominator > table.length * kFullNumerator) {
    Resize(table, std::max(SlotsFor(table.used + 1), table.length + table.length / 2));
  }
  if (!Put(table, fingerprint)) return false;
  ++size_;
  return true;
}

bool FingerprintSet::Contains(std::string_view text) const {
  const std::uint64_t fingerprint = Fingerprint(text);
  const Table& table = TableOf(fingerprint);
  const std::size_t length = table.length;
  if (length == 0) return false;
  for (std::size_t at = Home(table, fingerprint);; at = at + 1 == length ? 0 : at + 1) {
    if (table.slots[at] == fingerprint) return true;
    if (table.slots[at] == 0) return false;
  }
}

std::size_t FingerprintSet::bytes() const {
  std::size_t total = sizeof(*this);
  for (const Table& table : tables_) total += table.length * sizeof(std::uint64_t);
  return total;
}

}  // namespace dh
