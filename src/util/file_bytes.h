#pragma once
// Whole files read and bytes written whole, with the system's own words when that fails.

#include <string>
#include <string_view>

namespace dh {

// Reads all of `path` into `bytes`; returns 0 or the errno value. A folder gives EISDIR; pipes
// and devices are read like files.
int ReadFileBytes(const std::string& path, std::string& bytes);

// Reads all of an open descriptor (standard input) into `bytes`; returns 0 or the errno value.
int ReadDescriptorBytes(int descriptor, std::string& bytes);

// Writes all of `bytes` to an open descriptor, going on after a write a signal cut short;
// returns 0 or the errno value of the write that failed.
int WriteDescriptorBytes(int descriptor, std::string_view bytes);

// The system's words for an errno value: "Is a directory", "No such file or directory".
std::string SystemReason(int error);

// "" when `path` names a regular file that can be opened for reading, else why not.
std::string RegularFileProblem(const std::string& path);

}  // namespace dh
