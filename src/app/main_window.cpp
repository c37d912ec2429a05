#include "app/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWindow>
#include <algorithm>

#include "app/number_edit.h"
#include "json/qt_text.h"
#include "shell/window_layout.h"

namespace dh {
PanelWidget::PanelWidget(QWidget* parent) : QWidget(parent) {}

void PanelWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  if (!image_.isNull()) painter.drawImage(0, 0, image_);
}

void PanelWidget::resizeEvent(QResizeEvent*) {
  if (image_.size() == size()) return;
  QImage grown(size(), QImage::Format_ARGB32_Premultiplied);
  grown.fill(palette().window().color());
  if (!image_.isNull()) QPainter(&grown).drawImage(0, 0, image_);
  image_ = std::move(grown);
}

MainWindow::MainWindow() {
  setWindowTitle(AnsiToQString(WindowCaption()));
  repaintLater_.setSingleShot(true);
  connect(&repaintLater_, &QTimer::timeout, this, [this] {
    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
  });
  for (const ControlLayout& layout : WindowLayout()) {
    QWidget* parent = layout.parent ? controls_.at(*layout.parent) : this;
    QWidget* widget = nullptr;
    const QString text = AnsiToQString(layout.initialText);
    switch (layout.kind) {
      case ControlKind::GroupBox:
        widget = new QGroupBox(text, parent);
        break;
      case ControlKind::MultiLineEdit: {
        auto* edit = new QPlainTextEdit(parent);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        edit->setPlainText(text);
        widget = edit;
        break;
      }
      case ControlKind::SingleLineEdit:
        widget = new QLineEdit(text, parent);
        break;
      case ControlKind::NumberEdit:
        widget = new NumberEdit(text, 0, 100, parent);
        break;
      case ControlKind::Panel:
        widget = new PanelWidget(parent);
        break;
      case ControlKind::Label:
        widget = new QLabel(text, parent);
        break;
      case ControlKind::Button: {
        auto* button = new QPushButton(text, parent);
        const Control id = layout.control;
        connect(button, &QPushButton::clicked, this, [this, id] {
          auto it = handlers_.find(id);
          if (it != handlers_.end() && it->second) it->second();
        });
        widget = button;
        break;
      }
    }
    widget->setObjectName(AnsiToQString(layout.name));
    widget->setGeometry(layout.left, layout.top, layout.width, layout.height);
    controls_[layout.control] = widget;
  }
  PlaceWindow();
}

bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::UpdateRequest) {
    constexpr qint64 kFrameMs = 16;
    if (lastRepaint_.isValid() && !lastRepaint_.hasExpired(kFrameMs)) {
      // Swallowed: the dirty regions stay recorded and no further request is posted until one
      // is handled, so the repaint that the timer asks for paints them all.
      if (!repaintLater_.isActive())
        repaintLater_.start(
            static_cast<int>(std::max<qint64>(0, kFrameMs - lastRepaint_.elapsed())));
      return true;
    }
    lastRepaint_.start();
  }
  return QWidget::event(event);
}

void MainWindow::PlaceWindow() {
  QMargins frame;
  if (QWindow* window = windowHandle()) frame = window->frameMargins();
  resize(kWindowOuterWidth - frame.left() - frame.right(),
         kWindowOuterHeight - frame.top() - frame.bottom());
  move(kWindowLeft, kWindowTop);  // a window's position includes its frame
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (placed_) return;
  placed_ = true;
  PlaceWindow();  // the frame is known by now, where the platform draws one
}

void MainWindow::SetButtonHandler(Control button, std::function<void()> handler) {
  handlers_[button] = std::move(handler);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (onClose_) onClose_();
}

}  // namespace dh
