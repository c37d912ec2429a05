#include "app/qt_toolkit.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "json/qt_text.h"
#include "util/text.h"

namespace dh {
namespace {

// An edit box's text has "\r\n" line ends; the widget keeps "\n".
QString ToWidget(const std::string& text) {
  return AnsiToQString(ReplaceText(text, "\r\n", "\n"));
}
std::string FromWidget(const QString& text) {
  return ReplaceText(QStringToAnsi(text), "\n", "\r\n");
}

// A job's write is not the user's to undo: with undo off while it is made, it leaves no step and
// clears the steps before it, whose positions it may have moved. A long run thus keeps no
// history (one step per name would grow without bound) and Ctrl+Z never takes back a job's
// lines; what the user types afterwards is undoable again.
template <typename Edit>
void WriteWithoutUndo(QPlainTextEdit* edit, Edit write) {
  QTextDocument* document = edit->document();
  document->setUndoRedoEnabled(false);
  write();
  document->setUndoRedoEnabled(true);
}

}  // namespace

namespace {

// Held while a call is posted, and taken for a moment before the call runs or is destroyed.
// Qt's event queue orders the same things, but through futexes inside an uninstrumented library
// that the thread sanitizer cannot see; without this it would take every read of a posted call's
// captures for a race. Recursive, because moving the call into the queue destroys temporaries
// while the poster holds it.
std::recursive_mutex& HandOver() {
  static std::recursive_mutex handOver;
  return handOver;
}

struct HandedOverCall {
  std::function<void()> call;
  explicit HandedOverCall(std::function<void()> c) : call(std::move(c)) {}
  HandedOverCall(const HandedOverCall&) = default;
  HandedOverCall(HandedOverCall&&) = default;
  ~HandedOverCall() { std::lock_guard<std::recursive_mutex> seen(HandOver()); }
  void operator()() {
    { std::lock_guard<std::recursive_mutex> seen(HandOver()); }
    call();
  }
};

}  // namespace

void PostToWindowThread(QObject* receiver, std::function<void()> call) {
  std::lock_guard<std::recursive_mutex> posting(HandOver());
  QMetaObject::invokeMethod(receiver, HandedOverCall(std::move(call)), Qt::QueuedConnection);
}

QtToolkit::QtToolkit(MainWindow& window, bool endsProcess)
    : window_(window), endsProcess_(endsProcess) {
  for (Control group : {Control::Group1, Control::Group2, Control::Group3}) {
    QWidget* box = window_.control(group);
    groups_[group] = {QStringToAnsi(static_cast<QGroupBox*>(box)->title()),
                      QStringToAnsi(box->toolTip())};
  }
  for (Control box : {Control::Edit1, Control::Edit3, Control::Edit4}) {
    auto* edit = static_cast<QPlainTextEdit*>(window_.control(box));
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [this, box] {
      if (!programmatic_) TouchRevision(box);
    });
  }
  for (Control line : {Control::Edit2}) {
    auto* edit = static_cast<QLineEdit*>(window_.control(line));
    QObject::connect(edit, &QLineEdit::textChanged, edit, [this, line] { TouchRevision(line); });
  }
}

QtToolkit::~QtToolkit() {
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    closing_.store(true);
  }
  // A worker may be blocked in a step only this thread can carry out. Dropped unrun, each step
  // tells its worker it is over; later calls return at once, so every worker can end.
  QCoreApplication::removePostedEvents(&window_, QEvent::MetaCall);
  workers_.WaitAll();
}

void QtToolkit::OnWindow(const std::function<void()>& step) {
  if (IsInterfaceThread()) {
    step();
    return;
  }
  // Not Qt's blocking connection: its hand-back goes through a futex the thread sanitizer cannot
  // see, so every read of the worker's stack by the window would look like a race. The wait is
  // the same; the hand-back is a standard mutex.
  auto completion = std::make_shared<StepCompletion>();
  PostStep(completion, [&step] {
    step();
    return false;
  });
  completion->WaitOver();
}

void QtToolkit::TouchRevision(Control control) {
  ++revisions_[control];
}

std::string QtToolkit::Text(Control control) {
  QWidget* widget = window_.control(control);
  if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) return FromWidget(edit->toPlainText());
  if (auto* line = qobject_cast<QLineEdit*>(widget)) return QStringToAnsi(line->text());
  if (qobject_cast<QGroupBox*>(widget)) return groups_[control].first;
  if (auto* label = qobject_cast<QLabel*>(widget)) return QStringToAnsi(label->text());
  if (auto* button = qobject_cast<QPushButton*>(widget)) return QStringToAnsi(button->text());
  return {};
}

std::string QtToolkit::ReadText(Control control) {
  std::string text;
  OnWindow([&] { text = Text(control); });
  return text;
}

std::string QtToolkit::ReadTextAndRevision(Control control, std::uint64_t& revision) {
  std::string text;
  OnWindow([&] {
    text = Text(control);
    revision = revisions_[control];
  });
  return text;
}

bool QtToolkit::EndsLine(Control control) {
  bool ends = true;
  OnWindow([&] {
    // A text ending in a line break has an empty last block, and so has an empty one.
    if (auto* edit = qobject_cast<QPlainTextEdit*>(window_.control(control)))
      ends = edit->document()->lastBlock().text().isEmpty();
  });
  return ends;
}

std::uint64_t QtToolkit::Revision(Control control) {
  std::uint64_t revision = 0;
  OnWindow([&] { revision = revisions_[control]; });
  return revision;
}

void QtToolkit::WriteText(Control control, std::string text) {
  OnWindow([&] {
    QWidget* widget = window_.control(control);
    programmatic_ = true;
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
      WriteWithoutUndo(edit, [&] { edit->setPlainText(ToWidget(text)); });
    else if (auto* line = qobject_cast<QLineEdit*>(widget))
      line->setText(AnsiToQString(text));
    else if (qobject_cast<QGroupBox*>(widget)) {
      groups_[control].first = text;
      ShowGroup(control);
    } else if (auto* label = qobject_cast<QLabel*>(widget))
      label->setText(AnsiToQString(text));
    else if (auto* button = qobject_cast<QPushButton*>(widget))
      button->setText(AnsiToQString(text));
    programmatic_ = false;
    TouchRevision(control);
  });
}

std::uint64_t QtToolkit::AppendText(Control control, std::string text) {
  std::uint64_t revision = 0;
  OnWindow([&] {
    auto* edit = qobject_cast<QPlainTextEdit*>(window_.control(control));
    if (edit) {
      programmatic_ = true;
      // Inserting at the end through a cursor keeps a long list fast: nothing re-reads the text.
      WriteWithoutUndo(edit, [&] {
        QTextCursor cursor(edit->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(ToWidget(text));
        edit->setTextCursor(cursor);
      });
      edit->ensureCursorVisible();
      programmatic_ = false;
      TouchRevision(control);
    }
    revision = revisions_[control];
  });
  return revision;
}

void QtToolkit::SetDisabled(Control control, bool disabled) {
  OnWindow([&] { window_.control(control)->setEnabled(!disabled); });
}

void QtToolkit::SetToolTip(Control control, std::string text) {
  OnWindow([&] {
    const auto group = groups_.find(control);
    if (group == groups_.end()) {
      window_.control(control)->setToolTip(AnsiToQString(text));
      return;
    }
    group->second.second = text;
    ShowGroup(control);
  });
}

void QtToolkit::SetGroupNotes(std::function<GroupNote(Control group)> notes) {
  groupNotes_ = std::move(notes);
  for (const auto& [group, texts] : groups_) ShowGroup(group);
}

void QtToolkit::RefreshGroupNote(Control group) {
  if (IsInterfaceThread()) {
    ShowGroup(group);
    return;
  }
  std::lock_guard<std::mutex> lock(postMutex_);
  if (closing_.load()) return;
  PostToWindowThread(&window_, [this, group] { ShowGroup(group); });
}

void QtToolkit::ShowGroup(Control group) {
  auto [caption, toolTip] = groups_[group];
  const GroupNote note = groupNotes_ ? groupNotes_(group) : GroupNote{};
  if (!note.caption.empty()) caption += " " + note.caption;
  if (!note.toolTip.empty()) toolTip += (toolTip.empty() ? "" : "\n") + note.toolTip;
  QWidget* box = window_.control(group);
  static_cast<QGroupBox*>(box)->setTitle(AnsiToQString(caption));
  box->setToolTip(AnsiToQString(toolTip));
}

void QtToolkit::ClearCanvas(Control panel) {
  OnWindow([&] {
    auto* widget = static_cast<PanelWidget*>(window_.control(panel));
    widget->image().fill(widget->palette().window().color());
    widget->update();
  });
}

void QtToolkit::SetAutoRedraw(Control, bool) {}  // the backing image always survives repaints

void QtToolkit::SetBrushColour(Control, Colour colour) {
  OnWindow([&] { brush_ = QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF); });
}

int QtToolkit::ReadWidth(Control panel) {
  int width = 0;
  OnWindow([&] { width = window_.control(panel)->width(); });
  return width;
}

int QtToolkit::ReadHeight(Control panel) {
  int height = 0;
  OnWindow([&] { height = window_.control(panel)->height(); });
  return height;
}

int QtToolkit::ReadPenWidth(Control) {
  return 1;
}

void QtToolkit::FillRectangle(Control panel, int x1, int y1, int x2, int y2) {
  OnWindow([&] {
    auto* widget = static_cast<PanelWidget*>(window_.control(panel));
    QImage& image = widget->image();
    const int pen = ReadPenWidth(panel);
    // Corners far outside are held just beyond the panel, so the arithmetic cannot overflow
    // and the outline of a clipped side stays out of sight.
    const auto clampX = [&](int x) { return std::clamp(x, -pen, image.width() + pen); };
    const auto clampY = [&](int y) { return std::clamp(y, -pen, image.height() + pen); };
    const int left = clampX(std::min(x1, x2));
    const int right = clampX(std::max(x1, x2));
    const int top = clampY(std::min(y1, y2));
    const int bottom = clampY(std::max(y1, y2));
    if (right <= left || bottom <= top) return;
    // As the platform draws a rectangle: right and bottom edges excluded, the outline inside.
    const QRect area(left, top, right - left, bottom - top);
    const int edge = std::min({pen, area.width(), area.height()});
    QPainter painter(&image);
    painter.fillRect(area, brush_);
    painter.fillRect(QRect(area.left(), area.top(), area.width(), edge), Qt::black);
    painter.fillRect(QRect(area.left(), area.bottom() - edge + 1, area.width(), edge), Qt::black);
    painter.fillRect(QRect(area.left(), area.top(), edge, area.height()), Qt::black);
    painter.fillRect(QRect(area.right() - edge + 1, area.top(), edge, area.height()), Qt::black);
    widget->update();
  });
}

void QtToolkit::WriteTextAt(Control panel, int x, int y, std::string text) {
  OnWindow([&] {
    auto* widget = static_cast<PanelWidget*>(window_.control(panel));
    QPainter painter(&widget->image());
    painter.setPen(Qt::black);
    painter.setFont(widget->font());
    painter.drawText(QPoint(x, y + painter.fontMetrics().ascent()), AnsiToQString(text));
    widget->update();
  });
}

void QtToolkit::RunAsOneStep(const std::function<void(Toolkit&)>& steps) {
  OnWindow([&] { steps(*this); });
}

void QtToolkit::RunAsOneStepAndPause(const std::function<bool(Toolkit&)>& steps,
                                     std::chrono::milliseconds pause) {
  if (IsInterfaceThread()) {
    Toolkit::RunAsOneStepAndPause(steps, pause);
    return;
  }
  auto completion = std::make_shared<StepCompletion>();
  PostStep(completion, [this, &steps] { return steps(*this); });
  std::unique_lock<std::mutex> lock(completion->mutex);
  completion->changed.wait(lock, [&] { return completion->over; });
  if (!completion->pauses) return;
  // The pause follows the step whole: it runs from the moment the window carried the step out,
  // and the worker's own hearing of it counts toward the pause.
  const auto due = completion->carriedOut + pause;
  lock.unlock();
  std::this_thread::sleep_until(due);
}

void QtToolkit::PostStep(const std::shared_ptr<StepCompletion>& completion,
                         std::function<bool()> step) {
  // Owned by the posted call, so the worker hears of its end however it ends: carried out, or
  // dropped unrun with the window.
  struct Signal {
    std::shared_ptr<StepCompletion> completion;
    ~Signal() {
      {
        std::lock_guard<std::mutex> lock(completion->mutex);
        completion->over = true;
      }
      completion->changed.notify_all();
    }
  };
  auto signal = std::make_shared<Signal>();  // made in place: a copy's end would signal too
  signal->completion = completion;
  std::lock_guard<std::mutex> lock(postMutex_);
  // Once the window is going, a step is over unrun: the signal ends with this call.
  if (closing_.load()) return;
  PostToWindowThread(&window_, [step = std::move(step), signal] {
    const bool pauses = step();
    std::lock_guard<std::mutex> lock(signal->completion->mutex);
    signal->completion->pauses = pauses;
    signal->completion->carriedOut = std::chrono::steady_clock::now();
  });
}

void QtToolkit::StepCompletion::WaitOver() {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [this] { return over; });
}

bool QtToolkit::StartWorker(std::function<void()> routine) {
  return workers_.Start(std::move(routine));
}

bool QtToolkit::IsInterfaceThread() {
  return QThread::currentThread() == window_.thread();
}

void QtToolkit::ProcessEventsFor(std::chrono::milliseconds duration) {
  if (!IsInterfaceThread()) {
    std::this_thread::sleep_for(duration);
    return;
  }
  // A nested loop, as the platform's message wait is: handlers run inside it.
  QEventLoop loop;
  QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

void QtToolkit::EndProgram(int code) {
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    closing_.store(true);
  }
  if (exitCleanUp_) exitCleanUp_();
  if (!endsProcess_) return;
  std::fflush(stdout);
  std::fflush(stderr);
  // The process ends at once, workers and all: they may be blocked on this very thread, and
  // nothing they hold needs saving.
  ::_exit(code);
}

}  // namespace dh
