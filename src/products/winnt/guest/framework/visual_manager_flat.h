#pragma once
// The Guest program's visual manager: the flat light background of the ribbon window and
// of the configuration dialogs, on the Windows 7 manager of the class library. The program
// installs it by class (CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(...))).

#include "platform/ui/afx_gdi.h"
#include "platform/ui/afx_visual.h"

class CMFCVisualManagerFlat : public CMFCVisualManagerWindows7 {
  DECLARE_DYNCREATE(CMFCVisualManagerFlat)

 public:
  // Red 251, green 253, blue 255.
  static constexpr COLORREF kBackgroundColor = 0xFFFDFB;
  // The two text colours the flat look uses in place of the base manager's (bar text and
  // menu text): red 24, green 48, blue 104 and red 32, green 55, blue 128.
  static constexpr COLORREF kBarTextColor = 0x683018;
  static constexpr COLORREF kMenuTextColor = 0x803720;

  CMFCVisualManagerFlat();
  ~CMFCVisualManagerFlat() override;

  COLORREF GetBackgroundColor() const { return m_clrBackground; }

  // The base refresh, then the two text colours above.
  void OnUpdateSystemColors() override;
  // The rectangle in the flat background, framed one pixel wide in the bar-shadow colour.
  void OnFillDialogBackground(CDC* dc, CRect rect) override;

 private:
  COLORREF m_clrBackground = kBackgroundColor;
  CBrush m_brBackground;
};
