#pragma once
// Caption pieces the jobs write, as code-page-936 bytes.

#include <string>

namespace dh::captions {

inline constexpr char kCollected[] = "\xB2\xC9\xBC\xAF";             // 采集
inline constexpr char kUnregistered[] = "\xCE\xB4\xD7\xA2\xB2\xE1";  // 未注册
inline constexpr char kFiled[] = "\xD2\xD1\xB1\xB8\xB0\xB8";         // 已备案
inline constexpr char kUnit[] = "\xB8\xF6";                          // 个
inline constexpr char kFailed[] = "\xCA\xA7\xB0\xDC";                // 失败

// What 画板1 says when a check is asked for without its host.
inline constexpr char kNoAvailabilityHost[] =  // 未设置查询未注册的主机
    "\xCE\xB4\xC9\xE8\xD6\xC3\xB2\xE9\xD1\xAF\xCE\xB4\xD7\xA2\xB2\xE1\xB5\xC4\xD6\xF7\xBB\xFA";
inline constexpr char kNoFilingHost[] =  // 未设置查询备案的主机
    "\xCE\xB4\xC9\xE8\xD6\xC3\xB2\xE9\xD1\xAF\xB1\xB8\xB0\xB8\xB5\xC4\xD6\xF7\xBB\xFA";
inline constexpr char kSetIn[] = "\xC7\xEB\xD4\xDA";            // 请在
inline constexpr char kSetting[] = "\xD6\xD0\xC9\xE8\xD6\xC3";  // 中设置
inline constexpr char kOrUse[] = "\xBB\xF2\xD3\xC3";            // 或用
// What 画板1 says while every route rests: "所有线路暂停中，等待 ROUTE N秒".
inline constexpr char kAllRoutesResting[] =  // 所有线路暂停中，等待
    "\xCB\xF9\xD3\xD0\xCF\xDF\xC2\xB7\xD4\xDD\xCD\xA3\xD6\xD0\xA3\xAC\xB5\xC8\xB4\xFD";
inline constexpr char kSeconds[] = "\xC3\xEB";  // 秒
// What 画板1 says when a run stops because every route kept refusing.
inline constexpr char kEveryRouteRefused[] =  // 所有线路连续 5 次被拒，已停止
    "\xCB\xF9\xD3\xD0\xCF\xDF\xC2\xB7\xC1\xAC\xD0\xF8 5 \xB4\xCE\xB1\xBB\xBE\xDC\xA3\xAC\xD2\xD1"
    "\xCD\xA3\xD6\xB9";

// "<prefix><count>个", the form of every group-box caption, then " 失败<failures>" when requests
// of the run failed.
inline std::string CountCaption(const char* prefix, long long count, long long failures = 0) {
  std::string caption = std::string(prefix) + std::to_string(count) + kUnit;
  if (failures > 0) caption += std::string(" ") + kFailed + std::to_string(failures);
  return caption;
}

}  // namespace dh::captions
