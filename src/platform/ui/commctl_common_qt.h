#pragma once
// What the list view and the tree view share: a QTreeWidget whose selection, expansion and
// editing are ours rather than Qt's, and the pictures their image lists give the rows.

#include <QIcon>
#include <QTreeWidget>

#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_common_qt.h"

class QKeyEvent;
class QMouseEvent;

namespace pgr::ui::ctl {

// Qt's own selection, expansion and editing are off, so that no click or key changes them
// behind the control's back: the control asks its parent first and then tells Qt what to
// show. Presses and double clicks are each control's own; moves and releases stop here so
// that Qt's item view starts no drag or rubber band, and keys skip QAbstractItemView's own
// navigation: the window procedure's WM_KEYDOWN moves the caret, after the parent's say.
class OwnStateTreeWidget : public QTreeWidget {
 public:
  OwnStateTreeWidget(QWidget* parent, HWND hwnd);

  Common common;
  HWND hwnd = nullptr;
  HIMAGELIST images[3]{};

  // Windows hides the selection of an unfocused control unless its style asks to show it.
  void HideSelectionWhenInactive();
  // Sizes the rows' pictures as `list`'s (unchanged when `list` is no image list).
  void FitIconSize(HIMAGELIST list);

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
};

// Tells the parent of a key pressed in the control (LVN_KEYDOWN, TVN_KEYDOWN: their records
// share one layout); returns the parent's answer. The control may be gone afterwards.
template <class KeyDownRecord>
LRESULT NotifyKeyDown(HWND hwnd, UINT code, WPARAM virtualKey) {
  KeyDownRecord key{};
  key.hdr.code = code;
  key.wVKey = static_cast<WORD>(virtualKey);
  return NotifyParent(hwnd, &key.hdr);
}

// Picture `image` of `list`; a null icon when the list or the picture does not exist.
QIcon ImageListIcon(HIMAGELIST list, int image);

}  // namespace pgr::ui::ctl
