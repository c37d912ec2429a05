#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "app/qt_toolkit.h"
#include "shell/progress_bar.h"
#include "shell/pumped_delay.h"
#include "util/charset.h"
#include "window_fixture.h"

namespace dh {
namespace {

using std::chrono::milliseconds;

QString FromUtf8(const char* text) {
  return QString::fromUtf8(text);
}

class WindowTest : public WindowFixture {};

TEST_F(WindowTest, EveryControlAtItsPlaceWithItsKindAndText) {
  struct Row {
    Control control;
    const char* kind;  // Qt class
    std::optional<Control> parent;
    QRect geometry;
    const char* text;
  };
  const Row rows[] = {
      {Control::Group1, "QGroupBox", {}, {8, 8, 224, 392}, "采集0个"},
      {Control::Edit1, "QPlainTextEdit", Control::Group1, {13, 16, 200, 368}, ""},
      {Control::Group2, "QGroupBox", {}, {240, 8, 224, 392}, "未注册0个"},
      {Control::Edit3, "QPlainTextEdit", Control::Group2, {13, 16, 200, 368}, ""},
      {Control::Group3, "QGroupBox", {}, {471, 8, 273, 392}, "已备案0个"},
      {Control::Edit4, "QPlainTextEdit", Control::Group3, {13, 16, 252, 368}, ""},
      {Control::Panel1, "QWidget", {}, {8, 400, 736, 24}, ""},
      {Control::Label1, "QLabel", {}, {16, 429, 48, 24}, "采集数量"},
      {Control::Edit2, "QLineEdit", {}, {66, 430, 39, 24}, "1000"},
      {Control::Button1, "QPushButton", {}, {113, 427, 80, 32}, "采集"},
      {Control::Edit5, "QLineEdit", {}, {208, 432, 24, 24}, "4"},
      {Control::Button2, "QPushButton", {}, {268, 428, 80, 32}, "查询未注册"},
      {Control::Button4, "QPushButton", {}, {355, 428, 80, 32}, "导出"},
      {Control::Button3, "QPushButton", {}, {522, 428, 80, 32}, "查询备案"},
      {Control::Button5, "QPushButton", {}, {610, 428, 80, 32}, "导出"},
  };
  for (const Row& row : rows) {
    QWidget* widget = Window().control(row.control);
    SCOPED_TRACE(row.text);
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->inherits(row.kind)) << widget->metaObject()->className();
    EXPECT_EQ(widget->geometry(), row.geometry);
    EXPECT_EQ(widget->parentWidget(), row.parent ? Window().control(*row.parent) : &Window());
    EXPECT_EQ(QString::fromStdU16String(AnsiToU16(Toolkit().ReadText(row.control))),
              FromUtf8(row.text));
    EXPECT_TRUE(widget->isEnabled());
  }

  for (Control box : {Control::Edit1, Control::Edit3, Control::Edit4}) {
    auto* edit = qobject_cast<QPlainTextEdit*>(Window().control(box));
    EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(edit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(edit->maximumBlockCount(), 0);
  }
}

TEST_F(WindowTest, CaptionAndOuterPlace) {
  // The title alone: no address follows it.
  EXPECT_EQ(Window().windowTitle(), FromUtf8("Quillon到期未注册备案域名采集"));
  EXPECT_EQ(Window().frameGeometry(), QRect(50, 50, 756, 495));
}

TEST_F(WindowTest, EditBoxTextsTravelWithCarriageReturnLineFeeds) {
  const std::string gbkName = "\xD6\xD0\xCE\xC4.com";  // 中文.com
  auto* edit = qobject_cast<QPlainTextEdit*>(Window().control(Control::Edit1));
  Toolkit().WriteText(Control::Edit1, "a.com\r\n" + gbkName + "\r\n");
  EXPECT_EQ(edit->toPlainText(), FromUtf8("a.com\n中文.com\n"));
  const std::uint64_t before = Toolkit().Revision(Control::Edit1);
  EXPECT_EQ(Toolkit().AppendText(Control::Edit1, "b.net\r\n\r\nc.org"), before + 1);
  EXPECT_EQ(Toolkit().ReadText(Control::Edit1), "a.com\r\n" + gbkName + "\r\nb.net\r\n\r\nc.org");

  // The caret ends behind the appended text.
  EXPECT_EQ(edit->textCursor().position(), edit->document()->characterCount() - 1);

  // The user's typing is a change as well.
  std::uint64_t revision = 0;
  Toolkit().ReadTextAndRevision(Control::Edit1, revision);
  edit->setFocus();
  QTest::keyClicks(edit, "x");
  EXPECT_GT(Toolkit().Revision(Control::Edit1), revision);
  EXPECT_EQ(Toolkit().ReadText(Control::Edit1).back(), 'x');

  // Captions and the number box take program text as it is.
  Toolkit().WriteText(Control::Group2,
                      "\xCE\xB4\xD7\xA2\xB2\xE1"
                      "12"
                      "\xB8\xF6");
  EXPECT_EQ(qobject_cast<QGroupBox*>(Window().control(Control::Group2))->title(),
            FromUtf8("未注册12个"));
  Toolkit().WriteText(Control::Edit5, "7");
  EXPECT_EQ(Toolkit().ReadText(Control::Edit5), "7");
}

// The collector appends one name at a time to a list that may reach a hundred thousand lines;
// an append that re-read or re-laid the whole box would make this take minutes, not seconds.
TEST_F(WindowTest, AHundredThousandAppendedLinesStayWhole) {
  constexpr int kLines = 100000;
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t revision = Toolkit().Revision(Control::Edit1);
  const std::uint64_t first = revision;
  for (int k = 0; k < kLines; ++k) {
    revision = Toolkit().AppendText(Control::Edit1, "name" + std::to_string(k) + ".com\r\n");
  }
  QCoreApplication::processEvents();
  const std::string text = Toolkit().ReadText(Control::Edit1);
  const auto elapsed =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("%d appends and one read: %lld ms\n", kLines,
              static_cast<long long>(elapsed.count()));
  EXPECT_EQ(revision, first + kLines);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kLines);
  EXPECT_EQ(text.substr(text.size() - 16), "\nname99999.com\r\n");
}

TEST_F(WindowTest, WorkerCallsAreCarriedOutOnTheInterfaceThread) {
  QThread* interfaceThread = QThread::currentThread();
  std::atomic<bool> stepOnInterface{false};
  std::atomic<bool> finished{false};
  std::string readBack;
  ASSERT_TRUE(Toolkit().StartWorker([&] {
    Toolkit().SetDisabled(Control::Button1, true);
    Toolkit().AppendText(Control::Edit3, "w.com\r\n");
    readBack = Toolkit().ReadText(Control::Edit3);
    Toolkit().RunAsOneStep([&](dh::Toolkit& window) {
      stepOnInterface.store(QThread::currentThread() == interfaceThread &&
                            window.IsInterfaceThread());
    });
    finished.store(true);
  }));
  EXPECT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, 30000));
  EXPECT_TRUE(stepOnInterface.load());
  EXPECT_EQ(readBack, "w.com\r\n");
  EXPECT_FALSE(Window().control(Control::Button1)->isEnabled());
}

// Counts its own paints.
class PaintCounter : public QWidget {
 public:
  using QWidget::QWidget;
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST_F(WindowTest, UpdatesInQuickSuccessionAreAllPaintedInTheEnd) {
  auto* counter = new PaintCounter(&Window());
  counter->setGeometry(0, 0, 20, 20);
  counter->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return counter->paints > 0; }, 30000));
  // Each update comes right after the last paint, sooner than the next frame: it is held back,
  // never lost.
  for (int round = 0; round < 5; ++round) {
    const int before = counter->paints;
    counter->update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter->paints > before; }, 30000)) << round;
  }
}

TEST_F(WindowTest, AStepWithAPauseFromAWorkerComesBeforeTheWorkersNextCall) {
  QThread* interfaceThread = QThread::currentThread();
  std::atomic<bool> onInterface{false};
  std::atomic<int> steps{0};
  std::atomic<bool> finished{false};
  std::atomic<bool> returned{false};
  std::atomic<bool> stepBeforeReturn{false};
  std::string readBack;
  ASSERT_TRUE(Toolkit().StartWorker([&] {
    Toolkit().RunAsOneStepAndPause(
        [&](dh::Toolkit& window) {
          onInterface.store(QThread::currentThread() == interfaceThread);
          stepBeforeReturn.store(!returned.load());  // the step may use the worker's own variables
          window.AppendText(Control::Edit3, "p.com\r\n");
          ++steps;
          return true;
        },
        milliseconds(1));
    returned.store(true);
    readBack = Toolkit().ReadText(Control::Edit3);
    Toolkit().RunAsOneStepAndPause(
        [&](dh::Toolkit&) {
          ++steps;
          return false;
        },
        milliseconds(60000));  // not asked for: no minute-long wait
    finished.store(true);
  }));
  EXPECT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, 30000));
  EXPECT_TRUE(onInterface.load());
  EXPECT_TRUE(stepBeforeReturn.load());
  EXPECT_EQ(readBack, "p.com\r\n");
  EXPECT_EQ(steps.load(), 2);
}

TEST_F(WindowTest, AStepWithAPauseThatTheWindowDropsReleasesTheWorker) {
  std::atomic<bool> ran{false};
  std::atomic<bool> released{false};
  ASSERT_TRUE(Toolkit().StartWorker([&] {
    Toolkit().RunAsOneStepAndPause(
        [&](dh::Toolkit&) {
          ran.store(true);
          return true;
        },
        milliseconds(1));
    released.store(true);
  }));
  // No event is handled here, so the step can only be dropped, as a going window drops it.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!released.load() && std::chrono::steady_clock::now() < giveUp) {
    QCoreApplication::removePostedEvents(&Window(), QEvent::MetaCall);
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_TRUE(released.load());
  EXPECT_FALSE(ran.load());
}

TEST_F(WindowTest, ProgressBarPaintsIntoAnImageThatSurvivesRepaints) {
  QWidget* panel = Window().control(Control::Panel1);
  const QColor background = panel->palette().window().color();
  DrawProgressBar(Toolkit(), Control::Panel1, 100, 29, 65280);  // 1 to 213 of 736
  panel->repaint();
  const QImage shown = panel->grab().toImage();
  EXPECT_EQ(shown.pixelColor(100, 12), QColor(0, 255, 0));
  EXPECT_EQ(shown.pixelColor(1, 12), QColor(Qt::black));  // the outline at the pen width
  EXPECT_EQ(shown.pixelColor(260, 12), background);

  // Far beyond the total: filled to the panel's edge, nothing outside it.
  DrawProgressBar(Toolkit(), Control::Panel1, 1, 2000000000, 0xFF8800);
  EXPECT_EQ(panel->grab().toImage().pixelColor(735, 12), QColor(0, 0x88, 0xFF));
}

// A pumped delay on the interface thread handles events for its whole time: a timer due shortly
// before its end fires inside it. A delay that returned early, or waited without handling
// events, would leave the timer unfired; a precise timer never fires before it is due.
TEST_F(WindowTest, APumpedDelayHandlesEventsForItsWholeTime) {
  bool fired = false;
  QTimer dueLate;
  dueLate.setSingleShot(true);
  dueLate.setTimerType(Qt::PreciseTimer);
  QObject::connect(&dueLate, &QTimer::timeout, [&fired] { fired = true; });
  dueLate.start(180);
  PumpedDelay(Toolkit(), 200);
  EXPECT_TRUE(fired);
}

// A worker that calls the window again and again; between two of its calls it is blocked on the
// interface thread nearly all the time.
class BusyWorker {
 public:
  explicit BusyWorker(QtToolkit& toolkit) {
    // Shared, as the worker may outlive this object until the toolkit waits for it.
    started_ = toolkit.StartWorker([state = state_, &toolkit] {
      while (!state->stop.load()) {
        toolkit.AppendText(Control::Edit4, "x\r\n");
        state->calls.fetch_add(1);
      }
    });
  }
  ~BusyWorker() { Stop(); }
  BusyWorker(const BusyWorker&) = delete;
  BusyWorker& operator=(const BusyWorker&) = delete;

  // True once the worker has got through to the window; then leaves it, without handling
  // events, long enough to be waiting on the interface thread again. Either way the code under
  // test must not hang, so a worker that happens not to be waiting only weakens the test.
  bool Blocked() {
    if (!started_ || !QTest::qWaitFor([this] { return state_->calls.load() > 10; }, 30000)) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
  }
  void Stop() { state_->stop.store(true); }

 private:
  struct State {
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool started_ = false;
};

TEST_F(WindowTest, DestroyingTheToolkitWhileAWorkerWaitsOnTheWindowEnds) {
  BusyWorker worker(Toolkit());
  ASSERT_TRUE(worker.Blocked());
  worker.Stop();
  toolkit_.reset();  // hangs if the worker's pending call is never answered
}

}  // namespace
}  // namespace dh
