#include "shell/memory_toolkit.h"

#include <utility>

#include "shell/window_layout.h"

namespace dh {

// Holds the step lock for one whole call; the outermost step tells the panel observer.
class StepGuard {
 public:
  explicit StepGuard(MemoryToolkit& toolkit) : toolkit_(toolkit), lock_(toolkit.stepMutex_) {
    ++toolkit_.stepDepth_;
  }
  ~StepGuard() {
    if (--toolkit_.stepDepth_ == 0) toolkit_.EndStep();
  }
  StepGuard(const StepGuard&) = delete;
  StepGuard& operator=(const StepGuard&) = delete;

 private:
  MemoryToolkit& toolkit_;
  std::lock_guard<std::recursive_mutex> lock_;
};

MemoryToolkit::MemoryToolkit() : interfaceThread_(std::this_thread::get_id()) {
  for (const ControlLayout& layout : WindowLayout())
    controls_[layout.control].text = layout.initialText;
  drawing_.push_back({.kind = DrawOp::Kind::Clear});
}

MemoryToolkit::~MemoryToolkit() {
  workers_.WaitAll();
}

std::string MemoryToolkit::ReadText(Control control) {
  StepGuard step(*this);
  return controls_[control].text;
}

void MemoryToolkit::WriteText(Control control, std::string text) {
  StepGuard step(*this);
  ControlState& state = controls_[control];
  state.text = std::move(text);
  ++state.revision;
}

void MemoryToolkit::SetDisabled(Control control, bool disabled) {
  StepGuard step(*this);
  controls_[control].disabled = disabled;
}

void MemoryToolkit::SetToolTip(Control control, std::string text) {
  StepGuard step(*this);
  controls_[control].toolTip = std::move(text);
}

std::uint64_t MemoryToolkit::AppendText(Control control, std::string text) {
  StepGuard step(*this);
  ControlState& state = controls_[control];
  if (state.passThrough && !text.empty()) {
    state.text.assign(1, text.back());
  } else {
    state.text += text;
  }
  const std::uint64_t revision = ++state.revision;
  if (appendObserver_) appendObserver_(control, text);
  return revision;
}

std::uint64_t MemoryToolkit::Revision(Control control) {
  StepGuard step(*this);
  return controls_[control].revision;
}

bool MemoryToolkit::EndsLine(Control control) {
  StepGuard step(*this);
  const std::string& text = controls_[control].text;
  return text.empty() || text.back() == '\n';
}

std::string MemoryToolkit::ReadTextAndRevision(Control control, std::uint64_t& revision) {
  StepGuard step(*this);
  const ControlState& state = controls_[control];
  revision = state.revision;
  return state.text;
}

void MemoryToolkit::Draw(DrawOp op) {
  StepGuard step(*this);
  // Only what was drawn since the last clear is kept: the panel is repainted from scratch.
  if (op.kind == DrawOp::Kind::Clear) drawing_.clear();
  drawing_.push_back(std::move(op));
  panelChanged_ = true;
}

void MemoryToolkit::ClearCanvas(Control) {
  Draw({.kind = DrawOp::Kind::Clear});
}

void MemoryToolkit::SetAutoRedraw(Control, bool on) {
  Draw({.kind = DrawOp::Kind::AutoRedraw, .on = on});
}

void MemoryToolkit::SetBrushColour(Control, Colour colour) {
  Draw({.kind = DrawOp::Kind::Brush, .colour = colour});
}

int MemoryToolkit::ReadWidth(Control) {
  return kPanelWidth;
}
int MemoryToolkit::ReadHeight(Control) {
  return kPanelHeight;
}
int MemoryToolkit::ReadPenWidth(Control) {
  return kPenWidth;
}

void MemoryToolkit::FillRectangle(Control, int x1, int y1, int x2, int y2) {
  Draw({.kind = DrawOp::Kind::Rectangle, .x1 = x1, .y1 = y1, .x2 = x2, .y2 = y2});
}

void MemoryToolkit::WriteTextAt(Control, int x, int y, std::string text) {
  Draw({.kind = DrawOp::Kind::Text, .x1 = x, .y1 = y, .text = std::move(text)});
}

void MemoryToolkit::EndStep() {
  if (!panelChanged_) return;
  panelChanged_ = false;
  if (panelObserver_) {
    // Kept locked (the caller still holds the step lock) so observers see steps in order.
    ++stepDepth_;
    panelObserver_(drawing_);
    --stepDepth_;
  }
}

void MemoryToolkit::RunAsOneStep(const std::function<void(Toolkit&)>& steps) {
  StepGuard step(*this);
  steps(*this);
}

bool MemoryToolkit::StartWorker(std::function<void()> routine) {
  return workers_.Start(std::move(routine));
}

void MemoryToolkit::WaitForWorkers() {
  workers_.WaitAll();
}

bool MemoryToolkit::IsInterfaceThread() {
  return std::this_thread::get_id() == interfaceThread_;
}

void MemoryToolkit::ProcessEventsFor(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

void MemoryToolkit::EndProgram(int code) {
  std::function<void()> cleanUp;
  {
    StepGuard step(*this);
    if (ended_) return;
    ended_ = true;
    endCode_ = code;
    cleanUp = std::move(exitCleanUp_);
  }
  if (cleanUp) cleanUp();
}

bool MemoryToolkit::IsDisabled(Control control) {
  StepGuard step(*this);
  return controls_[control].disabled;
}

std::string MemoryToolkit::ToolTip(Control control) {
  StepGuard step(*this);
  return controls_[control].toolTip;
}

void MemoryToolkit::SetAppendObserver(AppendObserver observer) {
  StepGuard step(*this);
  appendObserver_ = std::move(observer);
}

void MemoryToolkit::SetPassThrough(Control box) {
  StepGuard step(*this);
  controls_[box].passThrough = true;
}

void MemoryToolkit::SetPanelObserver(PanelObserver observer) {
  StepGuard step(*this);
  panelObserver_ = std::move(observer);
}

std::vector<DrawOp> MemoryToolkit::PanelDrawing() {
  StepGuard step(*this);
  return drawing_;
}

void MemoryToolkit::SetExitCleanUp(std::function<void()> cleanUp) {
  StepGuard step(*this);
  exitCleanUp_ = std::move(cleanUp);
}

bool MemoryToolkit::Ended() {
  StepGuard step(*this);
  return ended_;
}

int MemoryToolkit::EndedWithCode() {
  StepGuard step(*this);
  return endCode_;
}

}  // namespace dh
