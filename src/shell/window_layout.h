#pragma once
// The main window's controls: kind, parent, place, size and initial text (code-page-936 bytes).
// The Qt window is built from this table and the in-memory toolkit starts from its texts.

#include <array>
#include <optional>
#include <string>

#include "shell/toolkit.h"

namespace dh {

enum class ControlKind {
  GroupBox,
  MultiLineEdit,
  SingleLineEdit,
  NumberEdit,
  Panel,
  Label,
  Button
};

struct ControlLayout {
  Control control;
  ControlKind kind;
  std::optional<Control> parent;  // none: the window itself
  int left, top, width, height;   // relative to the parent
  const char* initialText;
  const char* name;  // the control's window name, e.g. 编辑框1
};

inline constexpr int kWindowLeft = 50;
inline constexpr int kWindowTop = 50;
inline constexpr int kWindowOuterWidth = 756;
inline constexpr int kWindowOuterHeight = 495;

// In creation order: a parent comes before its children.
const std::array<ControlLayout, 15>& WindowLayout();
const ControlLayout& LayoutOf(Control control);

// The window's caption, code-page-936 bytes.
std::string WindowCaption();

}  // namespace dh
