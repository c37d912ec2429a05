// The window's details as the user meets them: the number box 编辑框5, the lists' undo history
// and the pause that follows a worker's step.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "app/number_edit.h"
#include "app/qt_toolkit.h"
#include "window_fixture.h"

namespace dh {
namespace {

using std::chrono::milliseconds;

class WindowLetterTest : public WindowFixture {};

// The box of pixels that differ from `blank` by more than an anti-aliased fringe.
QRect InkBox(const QImage& image, const QImage& blank) {
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor a = image.pixelColor(x, y);
      const QColor b = blank.pixelColor(x, y);
      const int difference = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                       std::abs(a.blue() - b.blue())});
      if (difference > 96) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

// The text drawn in `font`, black on white, with room to spare on every side.
QRect ReferenceInk(const QString& text, const QFont& font) {
  QImage blank(200, 80, QImage::Format_RGB32);
  blank.fill(Qt::white);
  QImage image = blank;
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QPoint(40, 50), text);
  painter.end();
  return InkBox(image, blank);
}

// One to three digits are wholly visible in the 24x24 box, in the largest font up to the
// window's own at which "100" fits: the ink of each, as the window shows the box with its
// arrows and what lies around them, is as wide and as tall as the same text drawn in the same
// font with room to spare, and lies inside the box's border.
TEST_F(WindowLetterTest, TheLengthBoxShowsOneToThreeDigitsWhole) {
  auto* box = qobject_cast<NumberEdit*>(Window().control(Control::Edit5));
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->size(), QSize(24, 24));
  box->clearFocus();
  const QRect around =
      box->geometry().united(box->upArrow()->parentWidget()->geometry()).adjusted(-6, -6, 6, 6);
  const QRect inside = box->geometry().adjusted(1, 1, -1, -1);  // within its 1 px border
  for (const char* text : {"4", "100", "88"}) {
    SCOPED_TRACE(text);
    box->setText("");
    const QImage blank = Window().grab(around).toImage();
    Toolkit().WriteText(Control::Edit5, text);
    ASSERT_EQ(box->text(), QString::fromLatin1(text));
    const QRect shown = InkBox(Window().grab(around).toImage(), blank).translated(around.topLeft());
    const QRect whole = ReferenceInk(box->text(), box->font());
    ASSERT_FALSE(whole.isEmpty());
    // A pixel of give for where anti-aliasing falls.
    EXPECT_GE(shown.width(), whole.width() - 1) << "clipped at a side";
    EXPECT_GE(shown.height(), whole.height() - 1) << "clipped at the top or bottom";
    EXPECT_TRUE(inside.contains(shown)) << "drawn outside the box";
  }

  // As large as fits: the window's own size, or one pixel more would not leave the three digits
  // room beside the caret; and never so small it cannot be read.
  const int pixels = QFontInfo(box->font()).pixelSize();
  const int windowPixels = QFontInfo(Window().font()).pixelSize();
  EXPECT_GE(pixels, 9);
  EXPECT_LE(pixels, windowPixels);
  if (pixels < windowPixels) {
    QFont larger = box->font();
    larger.setPixelSize(pixels + 1);
    EXPECT_GT(QFontMetrics(larger).horizontalAdvance(QStringLiteral("100")), inside.width() - 1)
        << "a larger font would fit";
  }
}

// Typing goes into the box as typed: any integer, kept when out of the arrows' range, and an
// emptied box stays empty, also once the user has moved on. The program reads what is shown.
TEST_F(WindowLetterTest, TheLengthBoxKeepsWhatIsTypedAndTakesIntegerTextOnly) {
  struct Row {
    const char* typed;
    const char* kept;
  };
  const Row rows[] = {
      {"150", "150"},    // beyond the arrows' greatest
      {"-3", "-3"},      // below their least
      {"007", "007"},    // as typed, not as a number
      {"", ""},          // emptied
      {"1a2.5", "125"},  // only integer text goes in
      {"9-", "9"},
  };
  auto* box = qobject_cast<NumberEdit*>(Window().control(Control::Edit5));
  ASSERT_NE(box, nullptr);
  Window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    box->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->hasFocus(); }, 30000));
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, row.typed);
    Window().control(Control::Edit2)->setFocus();  // moving on: a spin box refills here
    ASSERT_TRUE(QTest::qWaitFor([&] { return !box->hasFocus(); }, 30000));
    EXPECT_EQ(Toolkit().ReadText(Control::Edit5), row.kept);
    EXPECT_EQ(box->text().toStdString(), row.kept);
  }

  // The program writes and reads the box's text exactly.
  for (const char* text : {"", "abc", "12345"}) {
    Toolkit().WriteText(Control::Edit5, text);
    EXPECT_EQ(Toolkit().ReadText(Control::Edit5), text);
  }
}

// The arrows, and the arrow keys in the box, step the number and stop at 0 and 100; a number out
// of range or no number is first held to the range.
TEST_F(WindowLetterTest, TheLengthBoxArrowsStepBetweenZeroAndAHundred) {
  struct Row {
    const char* before;
    bool up;
    const char* after;
  };
  const Row rows[] = {
      {"4", true, "5"},    {"4", false, "3"},    {"100", true, "100"}, {"0", false, "0"},
      {"99", true, "100"}, {"150", false, "99"}, {"150", true, "100"}, {"-3", true, "1"},
      {"", true, "1"},     {"", false, "0"},     {"abc", true, "1"},   {"007", true, "8"},
  };
  auto* box = qobject_cast<NumberEdit*>(Window().control(Control::Edit5));
  ASSERT_NE(box, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.before) + (row.up ? " up" : " down"));
    Toolkit().WriteText(Control::Edit5, row.before);
    QTest::mouseClick(row.up ? box->upArrow() : box->downArrow(), Qt::LeftButton);
    EXPECT_EQ(Toolkit().ReadText(Control::Edit5), row.after);
    Toolkit().WriteText(Control::Edit5, row.before);
    QTest::keyClick(box, row.up ? Qt::Key_Up : Qt::Key_Down);
    EXPECT_EQ(Toolkit().ReadText(Control::Edit5), row.after);
  }

  // Beside the box, within the gap before 按钮2, and with the box's state.
  QWidget* arrows = box->upArrow()->parentWidget();
  EXPECT_EQ(arrows->parentWidget(), &Window());
  EXPECT_EQ(arrows->geometry().left(), box->geometry().right() + 1);
  EXPECT_LT(arrows->geometry().right(), Window().control(Control::Button2)->geometry().left());
  EXPECT_TRUE(arrows->isVisible());
  box->setEnabled(false);
  EXPECT_FALSE(box->upArrow()->isEnabled());
  box->setEnabled(true);
  EXPECT_TRUE(box->downArrow()->isEnabled());
}

// A job's lines are no undo steps: a long run leaves the list no history to grow, and Ctrl+Z
// never takes them back. The user's own typing stays undoable, in every list the job does not
// write meanwhile and in the written one from the job's last line on.
TEST_F(WindowLetterTest, AJobsLinesLeaveNoUndoStepsAndTheUsersTypingStaysUndoable) {
  auto* collected = qobject_cast<QPlainTextEdit*>(Window().control(Control::Edit1));
  auto* free = qobject_cast<QPlainTextEdit*>(Window().control(Control::Edit3));
  const auto type = [](QPlainTextEdit* edit, const char* text) {
    edit->setFocus();
    edit->moveCursor(QTextCursor::End);
    QTest::keyClicks(edit, text);
  };
  const auto undo = [](QPlainTextEdit* edit) {
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
  };

  type(collected, "mine");
  type(free, "kept");
  ASSERT_GT(collected->document()->availableUndoSteps(), 0);
  constexpr int kNames = 2000;
  // From the interface thread: a worker's calls are carried out there through the same code.
  Toolkit().WriteText(Control::Edit1, "first.com\r\n");
  for (int k = 0; k < kNames; ++k)
    Toolkit().AppendText(Control::Edit1, "n" + std::to_string(k) + ".com\r\n");
  EXPECT_EQ(collected->document()->availableUndoSteps(), 0);
  const std::string listed = Toolkit().ReadText(Control::Edit1);

  // Typed after the job's lines: undone alone, the job's lines stay.
  type(collected, "typed");
  EXPECT_GT(collected->document()->availableUndoSteps(), 0);
  undo(collected);
  EXPECT_EQ(Toolkit().ReadText(Control::Edit1), listed);

  // The list the job did not write keeps its history.
  undo(free);
  EXPECT_EQ(Toolkit().ReadText(Control::Edit3), "");
}

// The pause a worker asks for with its step follows the step: a step that takes longer than the
// pause still leaves the whole pause after it. Only a lower bound is checked, which a busy
// machine cannot break; a worker held up past the pause by the machine hides a pause that
// overlapped the step, but never fails a right one.
TEST_F(WindowLetterTest, TheWorkersPauseStartsWhenItsStepIsCarriedOut) {
  using Clock = std::chrono::steady_clock;
  constexpr milliseconds kStep(30), kPause(20);
  Clock::time_point stepOver, returned;
  std::atomic<bool> finished{false};
  ASSERT_TRUE(Toolkit().StartWorker([&] {
    Toolkit().RunAsOneStepAndPause(
        [&](dh::Toolkit&) {
          std::this_thread::sleep_for(kStep);
          stepOver = Clock::now();
          return true;
        },
        kPause);
    returned = Clock::now();
    finished.store(true);
  }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, 30000));
  EXPECT_GE(returned - stepOver, kPause);
}

}  // namespace
}  // namespace dh
