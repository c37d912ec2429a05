#pragma once
// The program's one window, built from the layout table. It knows nothing of the jobs: its
// owner gives each button a handler.

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>

#include "shell/toolkit.h"

namespace dh {

// 画板1: draws into a backing image that survives every repaint.
class PanelWidget : public QWidget {
  Q_OBJECT
 public:
  explicit PanelWidget(QWidget* parent);
  QImage& image() { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage image_;
};

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  MainWindow();

  QWidget* control(Control control) const { return controls_.at(control); }
  void SetButtonHandler(Control button, std::function<void()> handler);
  // Called when the user closes the window; the close is never refused.
  void SetCloseHandler(std::function<void()> handler) { onClose_ = std::move(handler); }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // 50,50 with an outer size of 756x495, frame included once the platform has given one.
  void PlaceWindow();

  std::map<Control, QWidget*> controls_;
  bool placed_ = false;
  std::map<Control, std::function<void()>> handlers_;
  std::function<void()> onClose_;
  // Repaints come at most once a frame: a job changes the window hundreds of times a second,
  // and painting each change would keep the interface thread, and every worker waiting on it,
  // busy painting pictures nobody can see.
  QElapsedTimer lastRepaint_;
  QTimer repaintLater_;
};

}  // namespace dh
