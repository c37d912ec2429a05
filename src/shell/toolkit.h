#pragma once
// The one seam between the jobs and the window. The pipeline talks only to this interface; the
// Qt window and the in-memory toolkit implement it, so every job also runs headless.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace dh {

// The window's controls by their window names.
enum class Control {
  Group1,   // 分组框1 "采集N个"
  Edit1,    // 编辑框1 collected names
  Group2,   // 分组框2 "未注册N个"
  Edit3,    // 编辑框3 unregistered names
  Group3,   // 分组框3 "已备案N个"
  Edit4,    // 编辑框4 filed names with titles
  Panel1,   // 画板1 progress bar
  Label1,   // 标签1 "采集数量"
  Edit2,    // 编辑框2 wanted count
  Button1,  // 按钮1 "采集"
  Edit5,    // 编辑框5 greatest name length
  Button2,  // 按钮2 "查询未注册"
  Button4,  // 按钮4 "导出" (编辑框3)
  Button3,  // 按钮3 "查询备案"
  Button5,  // 按钮5 "导出" (编辑框4)
};

// Colours are 0x00BBGGRR.
using Colour = std::uint32_t;

// Every operation may be called from any thread and is carried out on the window as one whole
// step, in the order of the calls of one thread. Texts are code-page-936 bytes; edit boxes hold
// lines ended by "\r\n".
class Toolkit {
 public:
  virtual ~Toolkit() = default;

  virtual std::string ReadText(Control control) = 0;
  virtual void WriteText(Control control, std::string text) = 0;
  virtual void SetDisabled(Control control, bool disabled) = 0;
  // The text shown when the pointer rests on the control; empty shows none.
  virtual void SetToolTip(Control control, std::string text) = 0;
  // Puts the caret at the end and inserts there; returns the box's revision after the append.
  virtual std::uint64_t AppendText(Control control, std::string text) = 0;

  // A counter raised by every change of the control's text (writes, appends, the user's edits),
  // so a reader can tell whether a copy it holds is still current.
  virtual std::uint64_t Revision(Control control) = 0;
  // The text and its revision, read in one step.
  virtual std::string ReadTextAndRevision(Control control, std::uint64_t& revision) = 0;
  // Whether an edit box's text is empty or ends in a line break, so an append starts a line of
  // its own. Toolkits answer without copying the text.
  virtual bool EndsLine(Control control) {
    const std::string text = ReadText(control);
    return text.empty() || text.back() == '\n';
  }

  // Drawing panel operations.
  virtual void ClearCanvas(Control panel) = 0;
  virtual void SetAutoRedraw(Control panel, bool on) = 0;
  virtual void SetBrushColour(Control panel, Colour colour) = 0;
  virtual int ReadWidth(Control panel) = 0;
  virtual int ReadHeight(Control panel) = 0;
  virtual int ReadPenWidth(Control panel) = 0;
  virtual void FillRectangle(Control panel, int x1, int y1, int x2, int y2) = 0;
  virtual void WriteTextAt(Control panel, int x, int y, std::string text) = 0;

  // Runs `steps` on the window as one whole step; the operations it calls on the toolkit it is
  // given run directly. Lets a painter repaint the panel without another thread cutting in.
  virtual void RunAsOneStep(const std::function<void(Toolkit&)>& steps) = 0;
  // RunAsOneStep, then PumpedDelay(pause) when `steps` returned true. The pause follows the step
  // and never overlaps it; a toolkit whose steps are round trips to another thread may count it
  // from the moment the step was carried out there, so the trip back is part of the pause. The
  // call returns once the step and any pause it asked for are over.
  virtual void RunAsOneStepAndPause(const std::function<bool(Toolkit&)>& steps,
                                    std::chrono::milliseconds pause);

  // Starts `routine` on a new thread and returns at once; false when no thread could be started.
  virtual bool StartWorker(std::function<void()> routine) = 0;

  // True on the thread that runs the window's event handlers.
  virtual bool IsInterfaceThread() = 0;
  // On the interface thread: handles events as they come, their handlers running inside, until
  // `duration` has passed; elsewhere a plain pause. Only PumpedDelay waits this way: no job runs
  // on the interface thread, so no job ever waits inside another.
  virtual void ProcessEventsFor(std::chrono::milliseconds duration) = 0;

  // Runs the exit clean-up and ends the process with `code`.
  virtual void EndProgram(int code) = 0;
};

}  // namespace dh
