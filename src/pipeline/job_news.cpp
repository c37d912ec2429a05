#include "pipeline/job_news.h"

#include "pipeline/captions.h"
#include "pipeline/failure_words.h"
#include "pipeline/jobs.h"
#include "util/charset.h"

namespace dh {
namespace {

constexpr int kNewsLeft = 4;
constexpr int kNewsTop = 4;  // where the bar writes its counts

std::string Hint(const char* news, const char* option, const std::string& settingsFile) {
  // "未设置…的主机: 请在 FILE 中设置 KEY 或用 --KEY"
  std::string hint = std::string(news) + ": ";
  if (!settingsFile.empty()) {
    hint += std::string(captions::kSetIn) + " " + Utf8ToAnsi(settingsFile) + " " +
            captions::kSetting + " " + option + " " + captions::kOrUse + " ";
  }
  return hint + "--" + option;
}

// Which source 按钮2 asks, and where.
std::string AvailabilityAddress(const Settings& settings, const std::string& settingsFile) {
  if (AvailabilityByRdap(settings)) {
    const std::string bootstrap =
        !settings.RdapBootstrap.empty() ? settings.RdapBootstrap
        : settings.RdapCacheFile.empty()
            ? settings.RdapIanaUrl
            : settings.RdapIanaUrl + " (cached in " + settings.RdapCacheFile + ")";
    return "RDAP: <base>/domain/NAME, bases from " + Utf8ToAnsi(bootstrap);
  }
  if (settings.AvailabilityCheckHost.empty()) {
    return Hint(captions::kNoAvailabilityHost, "availability-host", settingsFile);
  }
  return "https://" + settings.AvailabilityCheckHost + "/shop/domain-search.php";
}

}  // namespace

void ShowNews(Toolkit& toolkit, const std::string& text) {
  toolkit.RunAsOneStep([&](Toolkit& window) {
    window.ClearCanvas(Control::Panel1);
    window.SetAutoRedraw(Control::Panel1, true);
    window.WriteTextAt(Control::Panel1, kNewsLeft, kNewsTop, text);
  });
}

std::string AllRoutesRestingNews(const RouteNotice& notice) {
  const long long seconds = (notice.rest.count() + 999) / 1000;
  return std::string(captions::kAllRoutesResting) + " " + notice.route + " " +
         std::to_string(seconds) + captions::kSeconds;
}

void WriteCaption(Toolkit& toolkit, Control group, const std::string& caption,
                  const RunFailures* failures) {
  const std::string reasons = failures ? ChineseFailureSummary(*failures) : std::string();
  toolkit.RunAsOneStep([&](Toolkit& window) {
    window.WriteText(group, caption);
    window.SetToolTip(group, reasons);
  });
}

void ShowJobAddresses(Toolkit& toolkit, const Settings& settings, const std::string& settingsFile) {
  toolkit.SetToolTip(Control::Button1,
                     "https://" + settings.ExpiredListHost + "/ajax/yuming/guoqi.ashx");
  toolkit.SetToolTip(Control::Button2, AvailabilityAddress(settings, settingsFile));
  toolkit.SetToolTip(Control::Button3,
                     settings.FilingSearchHost.empty()
                         ? Hint(captions::kNoFilingHost, "filing-host", settingsFile)
                         : "https://" + settings.FilingSearchHost + "/search/");
}

}  // namespace dh
