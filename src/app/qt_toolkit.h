#pragma once
// The toolkit over the real window. Calls from worker threads are carried out on the interface
// thread as one whole step each and return their result; interface-thread calls run directly.

#include <QColor>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/main_window.h"
#include "shell/toolkit.h"
#include "shell/worker_threads.h"

namespace dh {

class QtToolkit : public Toolkit {
 public:
  // `endsProcess`: whether EndProgram ends the process (the program's window) or only stops
  // serving the workers (a window inside a test or a benchmark).
  QtToolkit(MainWindow& window, bool endsProcess);
  // Stops serving worker calls, drops the steps they posted (which frees their waits), then
  // waits for the workers.
  ~QtToolkit() override;

  std::string ReadText(Control control) override;
  void WriteText(Control control, std::string text) override;
  void SetDisabled(Control control, bool disabled) override;
  void SetToolTip(Control control, std::string text) override;
  std::uint64_t AppendText(Control control, std::string text) override;
  std::uint64_t Revision(Control control) override;
  std::string ReadTextAndRevision(Control control, std::uint64_t& revision) override;
  bool EndsLine(Control control) override;

  void ClearCanvas(Control panel) override;
  void SetAutoRedraw(Control panel, bool on) override;
  void SetBrushColour(Control panel, Colour colour) override;
  int ReadWidth(Control panel) override;
  int ReadHeight(Control panel) override;
  int ReadPenWidth(Control panel) override;
  void FillRectangle(Control panel, int x1, int y1, int x2, int y2) override;
  void WriteTextAt(Control panel, int x, int y, std::string text) override;
  void RunAsOneStep(const std::function<void(Toolkit&)>& steps) override;
  void RunAsOneStepAndPause(const std::function<bool(Toolkit&)>& steps,
                            std::chrono::milliseconds pause) override;

  bool StartWorker(std::function<void()> routine) override;
  bool IsInterfaceThread() override;
  void ProcessEventsFor(std::chrono::milliseconds duration) override;
  void EndProgram(int code) override;

  void SetExitCleanUp(std::function<void()> cleanUp) { exitCleanUp_ = std::move(cleanUp); }
  int RunningWorkers() { return workers_.Running(); }

  // What the window says after a group box's caption and tooltip as the jobs write them (program
  // text): a word after the caption, a line after the tooltip. Asked on the interface thread.
  struct GroupNote {
    std::string caption;
    std::string toolTip;
  };
  void SetGroupNotes(std::function<GroupNote(Control group)> notes);
  // Shows `group`'s note as it now stands. Any thread; returns at once.
  void RefreshGroupNote(Control group);

 private:
  // Runs `step` on the interface thread and waits for it; neutral once the window is going.
  // How a worker learns that a step it posted to the window is over.
  struct StepCompletion {
    std::mutex mutex;
    std::condition_variable changed;
    bool over = false;    // the posted step is gone: carried out, or dropped unrun
    bool pauses = false;  // what the step asked for
    std::chrono::steady_clock::time_point carriedOut;
    void WaitOver();
  };
  void OnWindow(const std::function<void()>& step);
  // Posts `step` to the interface thread; `completion` hears when it is over.
  void PostStep(const std::shared_ptr<StepCompletion>& completion, std::function<bool()> step);
  std::string Text(Control control);  // interface thread only
  void ShowGroup(Control group);      // interface thread only
  void TouchRevision(Control control);

  MainWindow& window_;
  std::atomic<bool> closing_{false};
  std::map<Control, std::uint64_t> revisions_;  // interface thread only
  bool programmatic_ = false;                   // our own edit, not the user's
  QColor brush_;
  std::function<void()> exitCleanUp_;
  const bool endsProcess_;
  std::mutex postMutex_;  // no step is posted once closing_ is set under it
  // Each group box's caption and tooltip as the jobs wrote them, and what the window adds.
  std::map<Control, std::pair<std::string, std::string>> groups_;  // interface thread only
  std::function<GroupNote(Control group)> groupNotes_;
  WorkerThreads workers_;
};

// Runs `call` on `receiver`'s thread from its event loop, in posting order; the call is dropped
// unrun (and destroyed) if the receiver goes first. Safe from any thread.
void PostToWindowThread(QObject* receiver, std::function<void()> call);

}  // namespace dh
