#include "app/window_hints.h"

#include <QString>
#include <QWidget>

#include "app/main_window.h"

namespace dh {

void ShowControlHints(MainWindow& window) {
  const QString count = QStringLiteral("采集到这么多个域名后停止");
  const QString exported =
      QStringLiteral("导出到文件：文件名以 .csv 结尾时写成 CSV 表格，否则写成文本，一行一个");
  const struct {
    Control control;
    QString tip;
  } hints[] = {
      {Control::Edit5, QStringLiteral("向过期域名列表要的域名最大长度（0-100）")},
      {Control::Label1, count},
      {Control::Edit2, count},
      {Control::Button4, QStringLiteral("把未注册的域名") + exported},
      {Control::Button5, QStringLiteral("把已备案的域名和标题") + exported},
  };
  for (const auto& hint : hints) window.control(hint.control)->setToolTip(hint.tip);

  const struct {
    Control control;
    QString job;
  } jobs[] = {
      {Control::Button1, QStringLiteral("从过期域名列表采集域名")},
      {Control::Button2, QStringLiteral("查询采集到的域名是否未注册")},
      {Control::Button3, QStringLiteral("查询未注册域名的 ICP 备案")},
  };
  for (const auto& job : jobs) {
    QWidget* button = window.control(job.control);
    button->setToolTip(job.job + "\n" + button->toolTip());
  }
}

}  // namespace dh
