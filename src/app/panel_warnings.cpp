#include "app/panel_warnings.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMouseEvent>
#include <QStringList>

#include "app/main_window.h"

namespace dh {
namespace {

class WarningLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    hide();
  }
};

// A path has no blank to wrap at: a zero-width space after each slash gives it places to.
QString Breakable(const std::string& warning) {
  QString text = QString::fromStdString(warning);
  text.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
  return text;
}

}  // namespace

QLabel* ShowPanelWarnings(MainWindow& window, const std::vector<std::string>& warnings) {
  if (warnings.empty()) return nullptr;
  QWidget* panel = window.control(Control::Panel1);
  QStringList paragraphs;
  for (const std::string& warning : warnings) paragraphs << Breakable(warning);
  auto* label = new WarningLabel(paragraphs.join('\n'), panel->parentWidget());
  label->setWordWrap(true);
  label->setFrameShape(QFrame::Box);
  label->setMargin(2);
  label->setAutoFillBackground(true);
  label->setBackgroundRole(QPalette::ToolTipBase);
  label->setForegroundRole(QPalette::ToolTipText);
  label->setFont(panel->font());
  const QRect under = panel->geometry();
  const int height = std::max(under.height(), label->heightForWidth(under.width()));
  // Its bottom on the panel's, so the lists above give up only what the text needs.
  label->setGeometry(under.left(), std::max(0, under.bottom() + 1 - height), under.width(), height);
  for (Control button : {Control::Button1, Control::Button2, Control::Button3}) {
    auto* job = qobject_cast<QAbstractButton*>(window.control(button));
    QObject::connect(job, &QAbstractButton::clicked, label, &QWidget::hide);
  }
  label->raise();
  label->show();
  return label;
}

}  // namespace dh
