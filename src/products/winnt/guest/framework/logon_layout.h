#pragma once
// What the logon, two-factor and confirm-access dialogs share of their layout: distances
// in the dialog's own units, the banner across the top at its picture's proportions, the
// frame round the fields, the buttons under it at the right, and the window's height
// made to end below them. Every position is in the dialog's client pixels.
//
// A control counts as shown when its own WS_VISIBLE style is set, so that the layout
// can be worked out before the dialog itself is visible.
//
// Only the GUI thread uses it.

#include <initializer_list>
#include <string>

#include "platform/gdi/gdi_types.h"
#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"

class CDialog;
class CDlgBase;
class CStaticPng;

namespace logon_layout {

class Grid {
 public:
  // The dialog's window must exist.
  explicit Grid(CDlgBase& dialog);

  // Dialog units in pixels.
  int X(int units) const;
  int Y(int units) const;

  int ClientWidth() const;
  bool Shown(int id) const;
  void Show(int id, bool shown) const;
  void Place(int id, int x, int y, int cx, int cy) const;
  // The control's width for its text in its own font, plus `extra`.
  int TextWidth(int id, int extra = 0) const;
  // The height the control's text needs, wrapped to `width`, at least one line.
  int TextHeight(int id, int width) const;

  // The banner across the whole width at the top, as high as its picture's proportions
  // make it (31 dialog units without a picture); returns its bottom.
  int PlaceBanner(CStaticPng& banner, int id) const;
  // The frame `groupId` from `top` to `bottom` with the dialog's side margins; then the
  // buttons, given right to left, under it at the right edge; then the client height
  // made to end a margin below them.
  void PlaceFrameAndButtons(int groupId, int top, int bottom, std::initializer_list<int> buttons) const;

  // The frame's inside: the first x a field may use and the last.
  int InsideLeft() const { return X(14); }
  int InsideRight() const { return ClientWidth() - X(14); }

 private:
  CDlgBase& owner_;
  HWND dialog_;
};

// Appends ": " and the Host's name to the frame's text when the name is not empty; a text
// that ends so already (its record did not replace it) is left as it is.
void ShowHostInFrame(HWND frame, const std::u16string& hostName);

// Ends a logon-side dialog: tells the notify window (when one is set) the result in
// wParam, then destroys a modeless window or ends a modal one with the result.
void CloseNotifying(CDialog& dialog, HWND notifyWindow, UINT notifyMessage, bool modeless,
                    int result);

}  // namespace logon_layout
