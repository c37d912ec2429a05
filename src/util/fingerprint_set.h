#pragma once
// Which texts were met before, at any scale: each text is kept only as a 64-bit fingerprint of a
// keyed hash (SipHash-1-3 with a key drawn for each set, so no input can make two texts collide
// on purpose) in flat open-addressing tables, about 8 to 14 bytes a text. Two different texts
// share a fingerprint with odds of about n²/2⁶⁵ for n texts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dh {

struct SipKey {
  std::uint64_t k0 = 0, k1 = 0;
};

// SipHash-1-3 of `bytes` under `key`.
std::uint64_t SipHash13(SipKey key, std::string_view bytes);
// A key from the system's random source.
SipKey RandomSipKey();

class FingerprintSet {
 public:
  FingerprintSet() : FingerprintSet(RandomSipKey()) {}
  explicit FingerprintSet(SipKey key) : key_(key) {}

  // Makes room for `texts` in all, so that a set sized up front never grows.
  void Reserve(std::size_t texts);
  // True when `text` was not in the set (it is now).
  bool Insert(std::string_view text);
  bool Contains(std::string_view text) const;

  std::size_t size() const { return size_; }
  // The bytes its tables take.
  std::size_t bytes() const;

 private:
  // The set is cut into many tables by the fingerprint's top byte; each grows alone, so growing
  // adds a little at a time and the peak never nears twice the set.
  struct Table {
    std::vector<std::uint64_t> slots;  // 0: empty
    std::size_t used = 0;
  };
  static constexpr int kTableBits = 8;

  std::uint64_t Fingerprint(std::string_view text) const;
  static std::size_t Home(const Table& table, std::uint64_t fingerprint);
  static bool Put(Table& table, std::uint64_t fingerprint);
  static void Resize(Table& table, std::size_t slots);

  SipKey key_;
  std::array<Table, std::size_t{1} << kTableBits> tables_{};
  std::size_t size_ = 0;
};

}  // namespace dh
