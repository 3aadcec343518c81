// The one fixed table of system colours. Windows 7's defaults are pinned here instead of
// following a desktop theme, so dialogs and pictures look the same on every machine.

#include <array>

#include "platform/gdi/gdi_internal.h"
#include "platform/sys/error.h"

namespace {

constexpr int kCount = COLOR_MENUBAR + 1;

// Index 25 has no colour on Windows: GetSysColor gives 0 and there is no brush.
constexpr int kUnused = 25;

constexpr std::array<COLORREF, kCount> kColors = {
    RGB(200, 200, 200),  // COLOR_SCROLLBAR
    RGB(0, 0, 0),        // COLOR_BACKGROUND
    RGB(153, 180, 209),  // COLOR_ACTIVECAPTION
    RGB(191, 205, 219),  // COLOR_INACTIVECAPTION
    RGB(240, 240, 240),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(100, 100, 100),  // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(0, 0, 0),        // COLOR_CAPTIONTEXT
    RGB(180, 180, 180),  // COLOR_ACTIVEBORDER
    RGB(244, 247, 252),  // COLOR_INACTIVEBORDER
    RGB(171, 171, 171),  // COLOR_APPWORKSPACE
    RGB(51, 153, 255),   // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(240, 240, 240),  // COLOR_BTNFACE
    RGB(160, 160, 160),  // COLOR_BTNSHADOW
    RGB(109, 109, 109),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(67, 78, 84),     // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(105, 105, 105),  // COLOR_3DDKSHADOW
    RGB(227, 227, 227),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(0, 0, 0),        // 25: none
    RGB(0, 102, 204),    // COLOR_HOTLIGHT
    RGB(185, 209, 234),  // COLOR_GRADIENTACTIVECAPTION
    RGB(215, 228, 242),  // COLOR_GRADIENTINACTIVECAPTION
    RGB(51, 153, 255),   // COLOR_MENUHILIGHT
    RGB(240, 240, 240),  // COLOR_MENUBAR
};

}  // namespace

namespace pgr::gdi::detail {

HBRUSH SysColorBrushHandle(int index) {
  static const std::array<HBRUSH, kCount>* brushes = [] {
    auto* table = new std::array<HBRUSH, kCount>{};
    for (int i = 0; i < kCount; ++i) {
      if (i == kUnused) continue;
      auto brush = std::make_shared<BrushObj>();
      brush->stock = true;
      brush->style = BS_SOLID;
      brush->color = kColors[static_cast<size_t>(i)];
      (*table)[static_cast<size_t>(i)] = static_cast<HBRUSH>(Insert(brush));
    }
    return table;
  }();
  if (index < 0 || index >= kCount) return nullptr;
  return (*brushes)[static_cast<size_t>(index)];
}

}  // namespace pgr::gdi::detail

DWORD GetSysColor(int index) {
  if (index < 0 || index >= kCount) return 0;
  return kColors[static_cast<size_t>(index)];
}

HBRUSH GetSysColorBrush(int index) { return pgr::gdi::detail::SysColorBrushHandle(index); }
