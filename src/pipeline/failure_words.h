#pragma once
// Why requests failed, in the window's language. The command line and the files it writes keep
// RunFailures' English; the window's captions, tooltips and notes say the same in Chinese
// (code-page-936 program text).

#include <string>

#include "pipeline/run_failures.h"

namespace dh {

// One reason as RunFailures::Describe words it, in Chinese: "HTTP 429 from host:443" becomes
// "HTTP 429 (host:443)", "timed out" 超时. A reason it has no words for stays as it is.
std::string ChineseFailureReason(const std::string& reason);

// RunFailures::Summary in Chinese, each reason with its count: "超时 5 个; HTTP 429 2 个
// (reseller.example:443)"; empty when nothing failed.
std::string ChineseFailureSummary(const RunFailures& failures);

}  // namespace dh
