#pragma once
// Answers "does this text occur in the box?" as the duplicate test asks it (a substring,
// case-sensitive, matched only where a code-page-936 character starts) without rescanning the
// whole box for every name. Appends are indexed incrementally.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dh {

class SubstringIndex {
 public:
  void Reset(std::string_view text);
  void Append(std::string_view more);
  bool Contains(std::string_view needle) const;
  const std::string& text() const { return text_; }

 private:
  static constexpr std::size_t kGram = 4;
  struct Postings {
    std::uint32_t head;  // last position holding the gram; earlier ones chain through next_
    std::uint32_t count;
  };
  static constexpr std::uint32_t kNone = UINT32_MAX;

  void IndexFrom();
  bool IsStart(std::size_t pos) const { return pos < starts_.size() && starts_[pos]; }

  std::string text_;
  std::vector<bool> starts_;   // starts_[p]: a character starts at byte p
  std::size_t nextStart_ = 0;  // where the character after the text's end would start
  std::size_t indexed_ = 0;    // character starts below this are in the tables
  std::unordered_map<std::uint32_t, Postings> grams_;
  std::vector<std::uint32_t> next_;           // per position: the previous posting of its gram
  std::unordered_set<std::uint32_t> shorts_;  // every 1..3-byte piece at a character start
};

}  // namespace dh
