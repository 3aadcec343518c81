#pragma once
// The drawing window of a control's remote-control session. It draws the Host's screen
// through the drawing layer like its base, but the view is the control's: repaints go to
// the control (through its device skin), the drawing area is the control's client area
// less the skin's offset, and the Host's pointer moves the local one only where the skin
// shows the screen in this window.

#include "lib/remotecontrol/screen/kx_window.h"

class CQRavixCtrl;

class KxWindowX : public KxWindow {
 public:
  explicit KxWindowX(CQRavixCtrl* control);

  // Copies the whole tile onto the screen copy at the origin and has that part repainted.
  // Without either bitmap nothing is drawn (a debug line says which is missing).
  void BitbltSmallToLarge();

  // The drawing area: from the origin to the control's client size less the skin offset.
  BOOL GetClientRect(RECT* rect) override;
  // Hands the part to the control's repaint; a null part is ignored by the control.
  BOOL InvalidateRect(const RECT* rect, BOOL erase) override;
  // Moves the local pointer to the Host's (x, y) when the skin maps it inside this window
  // and this window (or its frame, where the window is not hit) is the one under it; not
  // when it is there already.
  BOOL MovePointer(int x, int y, int hostWidth, int hostHeight) override;
  // The control's own view decides the scale: the stretch request stays cleared.
  void SetStretch(bool on) override;

  CQRavixCtrl* GetControl() const { return control_; }

 private:
  CQRavixCtrl* control_;
};
