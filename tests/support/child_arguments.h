#pragma once
// What a test hands a program it starts: its arguments and an environment whose settings are
// looked for in a folder of the test's, so the user's own settings file never reaches a test.

#include <string>
#include <vector>

extern char** environ;

namespace dh {

// Pointers into `strings`, ended by a null pointer, as exec and posix_spawn take them; valid
// while `strings` is neither changed nor gone.
inline std::vector<char*> NullEnded(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& each : strings) pointers.push_back(each.data());
  pointers.push_back(nullptr);
  return pointers;
}

// This process's environment with XDG_CONFIG_HOME set to `configHome`.
inline std::vector<std::string> EnvironmentWithConfigHome(const std::string& configHome) {
  std::vector<std::string> environment;
  for (char** each = environ; *each; ++each) {
    if (!std::string(*each).starts_with("XDG_CONFIG_HOME=")) environment.emplace_back(*each);
  }
  environment.push_back("XDG_CONFIG_HOME=" + configHome);
  return environment;
}

}  // namespace dh
