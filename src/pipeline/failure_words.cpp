#include "pipeline/failure_words.h"

#include <cctype>
#include <string_view>

#include "util/text.h"

namespace dh {
namespace {

struct Words {
  std::string_view english;
  const char* chinese;
};

// Longer phrases before the shorter ones they begin with.
constexpr Words kReasons[] = {
    {"could not resolve",
     "\xCE\xDE\xB7\xA8\xBD\xE2\xCE\xF6\xD6\xF7\xBB\xFA\xC3\xFB"},  // 无法解析主机名
    {"could not connect to the proxy",
     "\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3\xB4\xFA\xC0\xED"},  // 无法连接代理
    {"could not connect through the proxy",
     "\xCE\xDE\xB7\xA8\xBE\xAD\xB4\xFA\xC0\xED\xC1\xAC\xBD\xD3"},  // 无法经代理连接
    {"could not connect", "\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3"},     // 无法连接
    {"proxy refused", "\xB4\xFA\xC0\xED\xBE\xDC\xBE\xF8"},         // 代理拒绝
    {"certificate refused", "\xD6\xA4\xCA\xE9\xCE\xB4\xB1\xBB\xBD\xD3\xCA\xDC"},  // 证书未被接受
    {"TLS failed", "TLS \xCE\xD5\xCA\xD6\xCA\xA7\xB0\xDC"},                    // TLS 握手失败
    {"timed out", "\xB3\xAC\xCA\xB1"},                                         // 超时
    {"stalled", "\xB4\xAB\xCA\xE4\xCD\xA3\xD6\xCD"},                           // 传输停滞
    {"reply too large", "\xBB\xD8\xB8\xB4\xB9\xFD\xB4\xF3"},                   // 回复过大
    {"redirect refused", "\xD6\xD8\xB6\xA8\xCF\xF2\xB1\xBB\xBE\xDC\xBE\xF8"},  // 重定向被拒绝
    {"connection reset", "\xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF"},                  // 连接中断
    {"unreadable RDAP reply",
     "RDAP \xBB\xD8\xB8\xB4\xCE\xDE\xB7\xA8\xB6\xC1\xC8\xA1"},  // RDAP 回复无法读取
    {"no RDAP service for", "\xCE\xDE RDAP \xB7\xFE\xCE\xF1"},  // 无 RDAP 服务
    {"not asked", "\xCE\xB4\xB2\xE9\xD1\xAF"},                  // 未查询
    {"failed", "\xCA\xA7\xB0\xDC"},                             // 失败
};
// What a reason asks the user to do, after what it names.
constexpr std::string_view kSetHost = ": set an availability host";
constexpr char kSetHostChinese[] =
    ": \xC7\xEB\xC9\xE8\xD6\xC3\xB2\xE9\xD1\xAF\xCE\xB4\xD7\xA2\xB2\xE1\xB5\xC4\xD6\xF7"
    "\xBB\xFA";                               // 请设置查询未注册的主机
constexpr char kUnit[] = "\xB8\xF6";          // 个
constexpr char kFrom[] = "\xC0\xB4\xD7\xD4";  // 来自

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// "HTTP 429 from host:443" as its status and where it came from; false for anything else.
bool SplitHttp(std::string_view reason, std::string& status, std::string& where) {
  if (!StartsWith(reason, "HTTP ")) return false;
  size_t end = 5;
  while (end < reason.size() && std::isdigit(static_cast<unsigned char>(reason[end]))) ++end;
  if (end == 5) return false;
  status = std::string(reason.substr(0, end));
  std::string_view rest = reason.substr(end);
  if (StartsWith(rest, " from ")) rest.remove_prefix(6);
  where = std::string(rest);
  return true;
}

// A reason's words and, apart, what it names (a host, a proxy's answer), in Chinese.
void Translate(std::string_view reason, std::string& words, std::string& where) {
  std::string status;
  if (SplitHttp(reason, status, where)) {
    words = status;
    return;
  }
  for (const Words& known : kReasons) {
    if (!StartsWith(reason, known.english)) continue;
    std::string_view rest = reason.substr(known.english.size());
    if (!rest.empty() && rest.front() != ' ' && rest.front() != '(') continue;  // a longer word
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')')
      rest = rest.substr(1, rest.size() - 2);
    words = known.chinese;
    std::string innerWords, innerWhere;
    if (SplitHttp(rest, innerWords, innerWhere)) {
      // "through the proxy (HTTP 502 from proxy:3128)"
      where = innerWords + (innerWhere.empty() ? "" : " " + std::string(kFrom) + " " + innerWhere);
    } else {
      where = std::string(rest);
      if (where.ends_with(kSetHost)) {
        where.resize(where.size() - kSetHost.size());
        where += kSetHostChinese;
      }
    }
    return;
  }
  words = std::string(reason);
  where.clear();
}

}  // namespace

std::string ChineseFailureReason(const std::string& reason) {
  std::string words, where;
  Translate(reason, words, where);
  return where.empty() ? words : words + " (" + where + ")";
}

std::string ChineseFailureSummary(const RunFailures& failures) {
  std::string text;
  for (const std::string& item : SplitText(failures.Summary(), "; ")) {
    // "<count> <reason>"
    const size_t space = item.find(' ');
    if (space == std::string::npos) continue;
    std::string words, where;
    Translate(std::string_view(item).substr(space + 1), words, where);
    if (!text.empty()) text += "; ";
    text += words + " " + item.substr(0, space) + " " + kUnit;
    if (!where.empty()) text += " (" + where + ")";
  }
  return text;
}

}  // namespace dh
