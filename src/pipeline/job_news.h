#pragma once
// What the jobs tell the user beside their lists: the news on 画板1 and a group box's caption
// with the run's failures.

#include <string>

#include "pipeline/polite_request.h"
#include "pipeline/run_failures.h"
#include "shell/toolkit.h"

namespace dh {

// 画板1 cleared and `text` written from its left edge, in one step.
void ShowNews(Toolkit& toolkit, const std::string& text);

// What 画板1 says while every route rests and the job waits for the first to come back.
std::string AllRoutesRestingNews(const RouteNotice& notice);

// `caption` on `group` with the failures' reasons as its tooltip (none when nothing failed), in
// one step.
void WriteCaption(Toolkit& toolkit, Control group, const std::string& caption,
                  const RunFailures* failures);

}  // namespace dh
