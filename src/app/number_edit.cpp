#include "app/number_edit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <algorithm>
#include <tuple>

#include "util/text.h"

namespace dh {
namespace {

constexpr int kArrowsWidth = 16;
constexpr int kSmallestFontPixels = 6;
// QLineEdit keeps 2 px of its own on each side of the text; the box draws a 1 px border of its
// own in that space and gives the text the rest.
constexpr int kLineEditMargin = 2;
constexpr int kBorder = 1;

}  // namespace

NumberEdit::NumberEdit(const QString& text, int least, int greatest, QWidget* parent)
    : QLineEdit(text, parent), least_(least), greatest_(greatest) {
  // Any integer may be typed, also one out of the arrows' range, and the box may be left empty:
  // the listing is asked with whatever the box holds.
  setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]*")), this));
  setFrame(false);
  setTextMargins(kBorder - kLineEditMargin, 0, kBorder - kLineEditMargin, 0);

  arrows_ = new QWidget(parent);
  up_ = new QToolButton(arrows_);
  down_ = new QToolButton(arrows_);
  for (auto [button, arrow, by] : {std::tuple{up_, Qt::UpArrow, 1}, {down_, Qt::DownArrow, -1}}) {
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QToolButton::clicked, this, [this, by = by] { Step(by); });
  }
  PlaceArrows();
  FitFont();
}

NumberEdit::~NumberEdit() {
  delete arrows_.data();
}

void NumberEdit::Step(int by) {
  const int now = std::clamp(ReadInteger(text().toStdString()), least_, greatest_);
  setText(QString::number(std::clamp(now + by, least_, greatest_)));
}

bool NumberEdit::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
      PlaceArrows();
      if (event->type() == QEvent::Resize) FitFont();
      break;
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
      if (arrows_) arrows_->setVisible(event->type() == QEvent::ShowToParent);
      break;
    case QEvent::EnabledChange:
      if (arrows_) arrows_->setEnabled(isEnabled());
      break;
    default:
      break;
  }
  return QLineEdit::event(event);
}

void NumberEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
    Step(event->key() == Qt::Key_Up ? 1 : -1);
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void NumberEdit::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  QPainter painter(this);
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Mid));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void NumberEdit::PlaceArrows() {
  if (!arrows_) return;
  arrows_->setGeometry(geometry().right() + 1, geometry().top(), kArrowsWidth, height());
  up_->setGeometry(0, 0, kArrowsWidth, height() / 2);
  down_->setGeometry(0, height() / 2, kArrowsWidth, height() - height() / 2);
}

void NumberEdit::FitFont() {
  QFont font = parentWidget() ? parentWidget()->font() : QLineEdit::font();
  // The text scrolls as soon as the caret behind it would leave the box: one pixel more.
  const int room = width() - 2 * kBorder - 1;
  int pixels = QFontInfo(font).pixelSize();
  font.setPixelSize(pixels);
  while (pixels > kSmallestFontPixels &&
         QFontMetrics(font).horizontalAdvance(QStringLiteral("100")) > room) {
    font.setPixelSize(--pixels);
  }
  setFont(font);
}

}  // namespace dh
