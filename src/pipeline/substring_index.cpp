#include "pipeline/substring_index.h"
#include "util/text.h"

#include <algorithm>
#include <cstring>

namespace dh {
namespace {

std::uint32_t Pack(std::string_view bytes) {
  std::uint32_t key = static_cast<std::uint32_t>(bytes.size()) << 24;
  for (std::size_t i = 0; i < bytes.size() && i < 3; ++i) {
    key |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return key;
}

std::uint32_t Gram(const char* p) {
  std::uint32_t gram;
  std::memcpy(&gram, p, sizeof gram);
  return gram;
}

}  // namespace

void SubstringIndex::Reset(std::string_view text) {
  text_.clear();
  starts_.clear();
  nextStart_ = 0;
  indexed_ = 0;
  grams_.clear();
  next_.clear();
  shorts_.clear();
  Append(text);
}

void SubstringIndex::Append(std::string_view more) {
  text_.append(more);
  starts_.resize(text_.size(), false);
  next_.resize(text_.size(), kNone);
  std::size_t pos = nextStart_;
  while (pos < text_.size()) {
    starts_[pos] = true;
    pos += IsHighByte(text_[pos]) ? 2 : 1;
  }
  nextStart_ = pos;
  IndexFrom();
}

void SubstringIndex::IndexFrom() {
  const std::size_t size = text_.size();
  bool complete = true;  // every start below p is fully indexed
  for (std::size_t p = indexed_; p < size; ++p) {
    if (!starts_[p]) {
      if (complete) indexed_ = p + 1;
      continue;
    }
    const std::size_t room = size - p;
    for (std::size_t len = 1; len < kGram && len <= room; ++len) {
      shorts_.insert(Pack(std::string_view(text_).substr(p, len)));
    }
    // A gram needs all its bytes; this start is finished by a later append.
    if (room < kGram) {
      complete = false;
      continue;
    }
    auto it = grams_.try_emplace(Gram(text_.data() + p), Postings{kNone, 0}).first;
    next_[p] = it->second.head;
    it->second.head = static_cast<std::uint32_t>(p);
    ++it->second.count;
    indexed_ = p + 1;
  }
}

bool SubstringIndex::Contains(std::string_view needle) const {
  if (needle.empty()) return !text_.empty();
  if (needle.size() > text_.size()) return false;
  if (needle.size() < kGram) return shorts_.count(Pack(needle)) > 0;

  // The needle's own character starts line up with the text's wherever it matches, so any of
  // its grams at a character start is in the table; walk the rarest one's postings.
  std::size_t bestOffset = 0;
  const Postings* best = nullptr;
  for (std::size_t o = 0; o + kGram <= needle.size(); o += IsHighByte(needle[o]) ? 2 : 1) {
    auto it = grams_.find(Gram(needle.data() + o));
    if (it == grams_.end()) return false;
    if (!best || it->second.count < best->count) {
      best = &it->second;
      bestOffset = o;
    }
  }
  for (std::uint32_t p = best->head; p != kNone; p = next_[p]) {
    if (p < bestOffset) continue;
    const std::size_t start = p - bestOffset;
    if (start + needle.size() > text_.size() || !IsStart(start)) continue;
    if (std::memcmp(text_.data() + start, needle.data(), needle.size()) == 0) return true;
  }
  return false;
}

}  // namespace dh
