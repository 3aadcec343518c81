#pragma once
// Where layered windows' pictures go. The default presenter lays the picture over the
// window's widget, which becomes translucent; tests install their own to capture what a
// program showed (the picture premultiplied, as the window would compose it).

#include <QImage>
#include <QPoint>

#include "platform/ui/layered_window.h"

namespace pgr::ui {

class LayeredPresenter {
 public:
  virtual ~LayeredPresenter() = default;
  // The window's new picture (ARGB32 premultiplied, the constant alpha and colour key
  // already applied) at its screen position.
  virtual void Present(HWND hwnd, const QImage& picture, QPoint position) = 0;
  // SetLayeredWindowAttributes: the window's own painting at `opacity` (0..255).
  virtual void SetOpacity(HWND hwnd, int opacity) = 0;
  // The window no longer shows a picture (destroyed, or its layered style removed).
  virtual void Forget(HWND hwnd) = 0;
};

// Null puts the default presenter back. Returns the one replaced (null for the default).
PGR_UI_API LayeredPresenter* SetLayeredPresenter(LayeredPresenter* presenter);

}  // namespace pgr::ui
