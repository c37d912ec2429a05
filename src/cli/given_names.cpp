#include "cli/given_names.h"

#include <mutex>
#include <unordered_map>

namespace dh {
namespace {

// Process-wide, as the names are: a pipe of jobs runs one job a process, and the window never
// meets these names (it carries program text). Only names code page 936 lacks are held.
struct GivenNames {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> byALabel;
};

GivenNames& Names() {
  static GivenNames names;
  return names;
}

}  // namespace

void RememberGivenName(const std::string& aLabel, std::string_view utf8) {
  GivenNames& names = Names();
  std::lock_guard<std::mutex> lock(names.mutex);
  names.byALabel.try_emplace(aLabel, utf8);
}

std::string GivenName(std::string_view aLabel) {
  GivenNames& names = Names();
  std::lock_guard<std::mutex> lock(names.mutex);
  const auto found = names.byALabel.find(std::string(aLabel));
  return found == names.byALabel.end() ? std::string(aLabel) : found->second;
}

}  // namespace dh
