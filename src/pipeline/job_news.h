#pragma once
// What the jobs tell the user beside their lists: the news on 画板1 and a group box's caption
// with the run's failures.

#include <string>

#include "pipeline/run_failures.h"
#include "shell/toolkit.h"

namespace dh {

// 画板1 cleared and `text` written from its left edge, in one step.
void ShowNews(Toolkit& toolkit, const std::string& text);

// `caption` on `group` with the failures' reasons as its tooltip (none when nothing failed), in
// one step.
void WriteCaption(Toolkit& toolkit, Control group, const std::string& caption,
                  const RunFailures* failures);

}  // namespace dh
