// Layered windows. The picture is cut from the source DC's image, its alpha bytes taken as
// premultiplied coverage (as a 32-bit DIB section holds them), and handed to the presenter.
// The default presenter lays a child widget over the window's widget that paints the
// picture with its transparency, and makes the top-level widget translucent, so the
// window's own painting underneath never shows through the picture's clear parts.

#include "platform/ui/layered_window_qt.h"

#include <map>

#include <QPainter>
#include <QWidget>

#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

namespace {

// The default values are what GetLayeredWindowAttributes reports for a layered window whose
// attributes were never set: no key, full opacity, no flags.
struct Attributes {
  COLORREF key = 0;
  BYTE alpha = 255;
  DWORD flags = 0;
};

// Keyed by window handle and filled only by SetLayeredWindowAttributes, which also sweeps out
// entries of destroyed windows before it adds one.
std::map<HWND, Attributes>& AttributesTable() {
  static std::map<HWND, Attributes> table;
  return table;
}

// The guard the three API functions share. A dead handle is refused before its styles are read,
// and a child is refused even when it has WS_EX_LAYERED.
bool IsLayeredTopLevel(HWND hwnd) {
  if (!IsWindow(hwnd)) return false;
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  return (exStyle & WS_EX_LAYERED) != 0 && (style & WS_CHILD) == 0;
}

// The picture over the window's widget; mouse input passes to the window beneath.
class LayeredPicture : public QWidget {
 public:
  explicit LayeredPicture(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pgr_layered_picture"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  QImage picture;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Source mode replaces what the parent has already painted, alpha included. With the usual
    // blending, a clear pixel of the picture would leave the window's own painting visible.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.drawImage(0, 0, picture);
  }
};

class OverlayPresenter : public pgr::ui::LayeredPresenter {
 public:
  void Present(HWND hwnd, const QImage& picture, QPoint) override {
    QWidget* w = pgr::ui::WidgetOf(hwnd);
    if (w == nullptr) return;
    if (!w->testAttribute(Qt::WA_TranslucentBackground)) w->setAttribute(Qt::WA_TranslucentBackground);
    auto* overlay = w->findChild<LayeredPicture*>(QString(), Qt::FindDirectChildrenOnly);
    if (overlay == nullptr) overlay = new LayeredPicture(w);
    overlay->picture = picture;
    overlay->setGeometry(0, 0, picture.width(), picture.height());
    // Child widgets added since the last picture may lie above the overlay, so it is put on top
    // again for each picture.
    overlay->raise();
    overlay->show();
    overlay->update();
  }
  void SetOpacity(HWND hwnd, int opacity) override {
    if (QWidget* w = pgr::ui::WidgetOf(hwnd)) w->setWindowOpacity(opacity / 255.0);
  }
  void Forget(HWND hwnd) override {
    QWidget* w = pgr::ui::WidgetOf(hwnd);
    if (w == nullptr) return;
    delete w->findChild<LayeredPicture*>(QString(), Qt::FindDirectChildrenOnly);
  }
};

OverlayPresenter& DefaultPresenter() {
  static OverlayPresenter presenter;
  return presenter;
}

// Null stands for the default presenter. The pointer is not owned: whoever installs a presenter
// keeps it alive until it is replaced.
pgr::ui::LayeredPresenter* g_presenter = nullptr;

// Looked up at each call, so a newly installed presenter gets the very next picture or opacity.
pgr::ui::LayeredPresenter& Presenter() { return g_presenter != nullptr ? *g_presenter : DefaultPresenter(); }

}  // namespace

namespace pgr::ui {

LayeredPresenter* SetLayeredPresenter(LayeredPresenter* presenter) {
  LayeredPresenter* old = g_presenter;
  g_presenter = presenter;
  return old;
}

}  // namespace pgr::ui

// Arguments are checked and the picture is built before the window is touched, so each FALSE
// returned here leaves position, size and shown picture as they were.
BOOL UpdateLayeredWindow(HWND hwnd, HDC, const POINT* position, const SIZE* size, HDC source,
                         const POINT* sourcePoint, COLORREF key, const BLENDFUNCTION* blend, DWORD flags) {
  if (!IsLayeredTopLevel(hwnd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT window{};
  GetWindowRect(hwnd, &window);
  const int cx = size != nullptr ? size->cx : window.right - window.left;
  const int cy = size != nullptr ? size->cy : window.bottom - window.top;
  if (cx <= 0 || cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  QImage picture;
  if (source != nullptr) {
    const QImage* image = pgr::gdi::ImageOfDC(source);
    const QPoint from = sourcePoint != nullptr ? QPoint(sourcePoint->x, sourcePoint->y) : QPoint(0, 0);
    // The whole requested part must lie inside the image, since the loop below reads scan lines
    // without checking. From x = 10, a 100 pixel wide part of a 100 pixel wide image is refused.
    if (image == nullptr || !image->rect().contains(QRect(from, QSize(cx, cy)))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const bool perPixel = (flags & ULW_ALPHA) && blend != nullptr && (blend->AlphaFormat & AC_SRC_ALPHA);
    picture = QImage(cx, cy, QImage::Format_ARGB32_Premultiplied);
    const QRgb keyRgb = pgr::gdi::QColorOf(key).rgb() & 0xFFFFFFu;
    const int constant = (flags & ULW_ALPHA) && blend != nullptr ? blend->SourceConstantAlpha : 255;
    for (int y = 0; y < cy; ++y) {
      // The bytes as the program wrote them: the alpha byte is its own, not Qt's.
      const auto* in = reinterpret_cast<const QRgb*>(image->constScanLine(from.y() + y)) + from.x();
      auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
      for (int x = 0; x < cx; ++x) {
        QRgb p = in[x];
        // The order of the three steps matters: alpha is settled first, then the key clears
        // matching pixels, then the constant scales what is left. A keyed pixel is 0 in all four
        // channels and stays 0.
        if (!perPixel || (flags & ULW_OPAQUE)) p |= 0xFF000000u;
        if ((flags & ULW_COLORKEY) && (p & 0xFFFFFFu) == keyRgb) p = 0;
        if (constant != 255) {
          // Premultiplied colour must shrink along with its alpha, so all four channels are scaled
          // alike. With constant 128, an opaque red of 200 becomes 200 * 128 / 255 = 100 and its
          // alpha 128.
          p = qRgba(qRed(p) * constant / 255, qGreen(p) * constant / 255, qBlue(p) * constant / 255,
                    qAlpha(p) * constant / 255);
        }
        out[x] = p;
      }
    }
  }
  if (position != nullptr || size != nullptr) {
    UINT swp = SWP_NOZORDER | SWP_NOACTIVATE;
    if (position == nullptr) swp |= SWP_NOMOVE;
    if (size == nullptr) swp |= SWP_NOSIZE;
    SetWindowPos(hwnd, nullptr, position != nullptr ? position->x : 0, position != nullptr ? position->y : 0, cx,
                 cy, swp);
  }
  // Read again because the call above may have moved the window; the presenter gets the position
  // it really has.
  GetWindowRect(hwnd, &window);
  // Without a source DC the picture is null: the window is only moved or sized, and the presenter
  // keeps what it showed.
  if (!picture.isNull()) Presenter().Present(hwnd, picture, QPoint(window.left, window.top));
  return TRUE;
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
  if (!IsLayeredTopLevel(hwnd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& table = AttributesTable();
  // Drops destroyed windows so the table does not grow with every window ever layered. erase
  // returns the following entry, which keeps the iterator valid.
  for (auto it = table.begin(); it != table.end();) {
    it = IsWindow(it->first) ? std::next(it) : table.erase(it);
  }
  table[hwnd] = Attributes{key, alpha, flags};
  // Without LWA_ALPHA the window goes back to full opacity, whatever alpha was passed; the table
  // still records that alpha as given.
  Presenter().SetOpacity(hwnd, (flags & LWA_ALPHA) ? alpha : 255);
  return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
  if (!IsLayeredTopLevel(hwnd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& table = AttributesTable();
  auto it = table.find(hwnd);
  const Attributes a = it != table.end() ? it->second : Attributes{};
  if (key != nullptr) *key = a.key;
  if (alpha != nullptr) *alpha = a.alpha;
  if (flags != nullptr) *flags = a.flags;
  return TRUE;
}
