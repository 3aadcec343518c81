#pragma once
// The Qt side of drag and drop (the layer's sources and tests only): what a Qt drag from
// another program carries, as the model's data, and the key state of Qt's input.

#include <memory>

#include <QMimeData>
#include <QWidget>

#include "platform/ui/ole_dragdrop.h"

namespace pgr::ui {

// "text/uri-list": the local files among the URLs (file: URLs without a host or with
// "localhost"; every other URL is no file) as CF_HDROP, when there is at least one;
// our private-format MIME types as those formats; plain text as CF_UNICODETEXT.
PGR_UI_API std::unique_ptr<DataObject> DataObjectFromMime(const QMimeData& mime);
// MK_LBUTTON, MK_RBUTTON, MK_MBUTTON, MK_SHIFT, MK_CONTROL and MK_ALT.
PGR_UI_API DWORD DragKeyState(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
// The layer's screen point of a position in a widget (a window's widget or one inside it);
// false for a widget that belongs to no window.
PGR_UI_API bool ScreenPointOfWidget(const QWidget* widget, QPoint local, POINT* screen);

}  // namespace pgr::ui
