#pragma once
// Which texts were met before, at any scale: each text is kept only as a 64-bit fingerprint of a
// keyed hash (SipHash-1-3 with a key drawn for each set, so no input can make two texts collide
// on purpose) in flat open-addressing tables, about 8 to 14 bytes a text. Two different texts
// share a fingerprint with odds of about n²/2⁶⁵ for n texts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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
  bool Insert(std::string_view text) { return Insert(Fingerprint(text)); }
  bool Contains(std::string_view text) const;

  // The same in two steps, for callers with many texts at hand: fingerprint each and tell the
  // memory where it will be looked for, then insert them; the look-ups then overlap.
  std::uint64_t Fingerprint(std::string_view text) const;
  void Prefetch(std::uint64_t fingerprint) const;
  bool Insert(std::uint64_t fingerprint);

  std::size_t size() const { return size_; }
  // The bytes its tables take.
  std::size_t bytes() const;

 private:
  // The set is cut into many tables by the fingerprint's top byte; each grows alone, so growing
  // adds a little at a time and the peak never nears twice the set.
  // Zeroed slots from the system; large blocks in huge pages, so that look-ups spread over a
  // large set do not each miss the address cache as well.
  class Slots {
   public:
    Slots() = default;
    explicit Slots(std::size_t count);
    ~Slots();
    Slots(Slots&& other) noexcept;
    Slots& operator=(Slots&& other) noexcept;
    std::uint64_t* data() const { return data_; }

   private:
    void* block_ = nullptr;
    std::size_t blockBytes_ = 0;  // 0: from calloc
    std::uint64_t* data_ = nullptr;
  };
  struct Table {
    std::uint64_t* slots = nullptr;  // 0: empty
    std::size_t length = 0;
    std::size_t used = 0;
    Slots own;  // unless the slots lie in the shared block
  };
  static constexpr int kTableBits = 8;

  const Table& TableOf(std::uint64_t fingerprint) const {
    return tables_[fingerprint >> (64 - kTableBits)];
  }
  static std::size_t Home(const Table& table, std::uint64_t fingerprint);
  static bool Put(Table& table, std::uint64_t fingerprint);
  static void Resize(Table& table, std::size_t slots);

  SipKey key_;
  Slots shared_;  // every table's slots, when the set was sized up front
  std::array<Table, std::size_t{1} << kTableBits> tables_{};
  std::size_t size_ = 0;
};

}  // namespace dh
