#include "shell/window_layout.h"

namespace dh {
namespace {

using K = ControlKind;
using C = Control;

// Texts are code-page-936 bytes; a hex escape is closed by a literal break before a digit.
// clang-format off
constexpr std::array<ControlLayout, 15> kLayout{{
    {C::Group1, K::GroupBox, std::nullopt, 8, 8, 224, 392, "\xB2\xC9\xBC\xAF" "0" "\xB8\xF6",
     "\xB7\xD6\xD7\xE9\xBF\xF2" "1"},
    {C::Edit1, K::MultiLineEdit, C::Group1, 13, 16, 200, 368, "", "\xB1\xE0\xBC\xAD\xBF\xF2" "1"},
    {C::Group2, K::GroupBox, std::nullopt, 240, 8, 224, 392,
     "\xCE\xB4\xD7\xA2\xB2\xE1" "0" "\xB8\xF6", "\xB7\xD6\xD7\xE9\xBF\xF2" "2"},
    {C::Edit3, K::MultiLineEdit, C::Group2, 13, 16, 200, 368, "", "\xB1\xE0\xBC\xAD\xBF\xF2" "3"},
    {C::Group3, K::GroupBox, std::nullopt, 471, 8, 273, 392,
     "\xD2\xD1\xB1\xB8\xB0\xB8" "0" "\xB8\xF6", "\xB7\xD6\xD7\xE9\xBF\xF2" "3"},
    {C::Edit4, K::MultiLineEdit, C::Group3, 13, 16, 252, 368, "", "\xB1\xE0\xBC\xAD\xBF\xF2" "4"},
    {C::Panel1, K::Panel, std::nullopt, 8, 400, 736, 24, "", "\xBB\xAD\xB0\xE5" "1"},
    {C::Label1, K::Label, std::nullopt, 16, 429, 48, 24, "\xB2\xC9\xBC\xAF\xCA\xFD\xC1\xBF",
     "\xB1\xEA\xC7\xA9" "1"},
    {C::Edit2, K::SingleLineEdit, std::nullopt, 66, 430, 39, 24, "1000",
     "\xB1\xE0\xBC\xAD\xBF\xF2" "2"},
    {C::Button1, K::Button, std::nullopt, 113, 427, 80, 32, "\xB2\xC9\xBC\xAF", "\xB0\xB4\xC5\xA5" "1"},
    {C::Edit5, K::NumberEdit, std::nullopt, 208, 432, 24, 24, "4", "\xB1\xE0\xBC\xAD\xBF\xF2" "5"},
    {C::Button2, K::Button, std::nullopt, 268, 428, 80, 32, "\xB2\xE9\xD1\xAF\xCE\xB4\xD7\xA2\xB2\xE1",
     "\xB0\xB4\xC5\xA5" "2"},
    {C::Button4, K::Button, std::nullopt, 355, 428, 80, 32, "\xB5\xBC\xB3\xF6", "\xB0\xB4\xC5\xA5" "4"},
    {C::Button3, K::Button, std::nullopt, 522, 428, 80, 32, "\xB2\xE9\xD1\xAF\xB1\xB8\xB0\xB8",
     "\xB0\xB4\xC5\xA5" "3"},
    {C::Button5, K::Button, std::nullopt, 610, 428, 80, 32, "\xB5\xBC\xB3\xF6", "\xB0\xB4\xC5\xA5" "5"},
}};
// clang-format on

}  // namespace

const std::array<ControlLayout, 15>& WindowLayout() {
  return kLayout;
}

const ControlLayout& LayoutOf(Control control) {
  for (const ControlLayout& layout : kLayout) {
    if (layout.control == control) return layout;
  }
  return kLayout.front();  // every Control has a row
}

std::string WindowCaption() {
  // "Quillon到期未注册备案域名采集" alone: the project has no web address of its own.
  return "Quillon\xB5\xBD\xC6\xDA\xCE\xB4\xD7\xA2\xB2\xE1\xB1\xB8\xB0\xB8\xD3\xF2\xC3\xFB\xB2\xC9"
         "\xBC\xAF";
}

}  // namespace dh
