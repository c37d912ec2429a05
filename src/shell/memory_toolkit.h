#pragma once
// The window kept in memory: every control's text, enabled state and revision, and the panel's
// drawing. The command line and the tests run the jobs on it. Each call is one whole step under
// one lock; the thread that constructs the toolkit is its interface thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/toolkit.h"
#include "shell/worker_threads.h"

namespace dh {

// One drawing operation on a panel.
struct DrawOp {
  enum class Kind { Clear, AutoRedraw, Brush, Rectangle, Text };
  Kind kind = Kind::Clear;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // Rectangle's corners; Text's top-left in x1,y1
  Colour colour = 0;                   // Brush
  bool on = false;                     // AutoRedraw
  std::string text;                    // Text
};

class MemoryToolkit : public Toolkit {
 public:
  static constexpr int kPanelWidth = 736;
  static constexpr int kPanelHeight = 24;
  static constexpr int kPenWidth = 1;

  // Controls start with the window's initial texts, all enabled.
  MemoryToolkit();
  ~MemoryToolkit() override;  // waits for every worker
  MemoryToolkit(const MemoryToolkit&) = delete;
  MemoryToolkit& operator=(const MemoryToolkit&) = delete;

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

  bool StartWorker(std::function<void()> routine) override;
  bool IsInterfaceThread() override;
  // A plain pause on every thread: nothing here handles events.
  void ProcessEventsFor(std::chrono::milliseconds duration) override;
  // Runs the exit clean-up and records the code; the process goes on (see Ended, EndedWithCode).
  void EndProgram(int code) override;

  // --- Beyond the toolkit: for the command line and tests. ---

  // Returns once every worker has ended, also those started meanwhile.
  void WaitForWorkers();
  bool IsDisabled(Control control);
  std::string ToolTip(Control control);

  // Called after each append to an edit box, inside the append's step (so calls come in the
  // order of the appends), on the appending thread. It may call this toolkit but must not wait
  // for another thread that does.
  using AppendObserver = std::function<void(Control box, const std::string& text)>;
  void SetAppendObserver(AppendObserver observer);

  // A box whose appended text only passes through (to the observer): it keeps just its last
  // character, so a long run's results do not pile up in memory.
  void SetPassThrough(Control box);

  // Called at the end of every step that drew on the panel (one call per DrawProgressBar) with
  // the panel's operations since its last ClearCanvas; same rules as the append observer.
  using PanelObserver = std::function<void(const std::vector<DrawOp>& sinceClear)>;
  void SetPanelObserver(PanelObserver observer);

  // The panel's operations since its last ClearCanvas (ClearCanvas itself first).
  std::vector<DrawOp> PanelDrawing();

  // Registered at start-up; run by EndProgram.
  void SetExitCleanUp(std::function<void()> cleanUp);
  bool Ended();
  int EndedWithCode();

 private:
  friend class StepGuard;
  struct ControlState {
    std::string text;
    bool disabled = false;
    std::string toolTip;
    std::uint64_t revision = 0;
    bool passThrough = false;
  };
  void Draw(DrawOp op);
  void EndStep();  // closes a step: tells the panel observer when the step drew

  std::recursive_mutex stepMutex_;  // recursive: RunAsOneStep's steps call back in
  int stepDepth_ = 0;
  bool panelChanged_ = false;
  std::map<Control, ControlState> controls_;
  std::vector<DrawOp> drawing_;
  AppendObserver appendObserver_;
  PanelObserver panelObserver_;
  std::function<void()> exitCleanUp_;
  bool ended_ = false;
  int endCode_ = 0;

  const std::thread::id interfaceThread_;

  WorkerThreads workers_;  // last: joined before the rest goes away
};

}  // namespace dh
