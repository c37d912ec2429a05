#pragma once
// Caption pieces the jobs write, as code-page-936 bytes.

#include <string>

namespace dh::captions {

inline constexpr char kCollected[] = "\xB2\xC9\xBC\xAF";             // 采集
inline constexpr char kUnregistered[] = "\xCE\xB4\xD7\xA2\xB2\xE1";  // 未注册
inline constexpr char kFiled[] = "\xD2\xD1\xB1\xB8\xB0\xB8";         // 已备案
inline constexpr char kUnit[] = "\xB8\xF6";                          // 个

// "<prefix><count>个", the form of every group-box caption.
inline std::string CountCaption(const char* prefix, long long count) {
  return std::string(prefix) + std::to_string(count) + kUnit;
}

}  // namespace dh::captions
