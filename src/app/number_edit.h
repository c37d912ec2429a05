#pragma once
// 编辑框5: a single-line box that takes integer text only, with up-down arrows beside it that
// step its number between a least and a greatest value. The arrows sit outside the box, as the
// platform's buddy arrows do, so the box's whole width stays for the digits.

#include <QLineEdit>
#include <QPointer>

class QToolButton;

namespace dh {

class NumberEdit : public QLineEdit {
  Q_OBJECT
 public:
  NumberEdit(const QString& text, int least, int greatest, QWidget* parent);
  ~NumberEdit() override;

  QToolButton* upArrow() const { return up_; }
  QToolButton* downArrow() const { return down_; }
  // What the arrows do: the box's number, held to the range, moved by `by` within it.
  void Step(int by);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void PlaceArrows();
  // The largest size of the window's font up to its own at which three digits fit the box.
  void FitFont();

  int least_;
  int greatest_;
  QPointer<QWidget> arrows_;  // a sibling, so it is not clipped to the box
  QToolButton* up_ = nullptr;
  QToolButton* down_ = nullptr;
};

}  // namespace dh
