#include "platform/ui/commctl_common_qt.h"

#include <QImage>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>

#include "platform/gdi/gdi_qt.h"
#include "platform/ui/imagelist.h"

namespace pgr::ui::ctl {

OwnStateTreeWidget::OwnStateTreeWidget(QWidget* parent, HWND window)
    : QTreeWidget(parent), hwnd(window) {
  common.hwnd = window;
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setItemsExpandable(false);
  setUniformRowHeights(true);
}

void OwnStateTreeWidget::HideSelectionWhenInactive() {
  QPalette p = palette();
  p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Inactive, QPalette::Base));
  p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Inactive, QPalette::Text));
  setPalette(p);
}

void OwnStateTreeWidget::FitIconSize(HIMAGELIST list) {
  int cx = 16;
  int cy = 16;
  if (ImageList_GetIconSize(list, &cx, &cy)) setIconSize(QSize(cx, cy));
}

void OwnStateTreeWidget::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
void OwnStateTreeWidget::mouseMoveEvent(QMouseEvent* e) { e->accept(); }
void OwnStateTreeWidget::keyPressEvent(QKeyEvent* e) { QWidget::keyPressEvent(e); }

QIcon ImageListIcon(HIMAGELIST list, int image) {
  if (list == nullptr || image < 0 || image >= ImageList_GetImageCount(list)) return {};
  HICON icon = ImageList_GetIcon(list, image, ILD_NORMAL);
  if (icon == nullptr) return {};
  const QImage picture = gdi::IconImage(icon);
  DestroyIcon(icon);
  return QIcon(QPixmap::fromImage(picture));
}

}  // namespace pgr::ui::ctl
