// "Static": text, icon and bitmap on a QLabel. A '&' in the text marks a mnemonic, shown
// underlined, as Windows draws it ("&&" is a plain ampersand) unless SS_NOPREFIX.

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

class StaticLabel : public QLabel {
 public:
  using QLabel::QLabel;
  Common common;
  HICON icon = nullptr;
  HANDLE image = nullptr;
  WPARAM imageType = IMAGE_BITMAP;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && (StyleOf(common.hwnd) & SS_NOTIFY)) {
      NotifyCommand(common.hwnd, STN_CLICKED);
    }
    QLabel::mousePressEvent(e);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && (StyleOf(common.hwnd) & SS_NOTIFY)) {
      NotifyCommand(common.hwnd, STN_DBLCLK);
    }
    QLabel::mouseDoubleClickEvent(e);
  }
  void paintEvent(QPaintEvent* e) override {
    QColor fill;
    if (AskColors(this, common, WM_CTLCOLORSTATIC, QPalette::Window, QPalette::WindowText, &fill)) {
      QPainter(this).fillRect(rect(), fill);
    }
    QLabel::paintEvent(e);
  }
};

StaticLabel* StateOf(HWND hwnd) { return dynamic_cast<StaticLabel*>(WidgetOf(hwnd)); }

// The label's rich text for a Windows text with '&' prefixes.
QString PrefixedText(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'&' && i + 1 < text.size()) {
      ++i;
      if (text[i] == u'&') {
        out += QStringLiteral("&amp;");
      } else {
        out += QStringLiteral("<u>") + QString(text[i]).toHtmlEscaped() + QStringLiteral("</u>");
      }
      continue;
    }
    if (c == u'\n') {
      out += QStringLiteral("<br>");
    } else {
      out += QString(c).toHtmlEscaped();
    }
  }
  return out;
}

void ApplyAlignment(StaticLabel* l, DWORD style) {
  Qt::Alignment a = Qt::AlignTop;
  switch (style & SS_TYPEMASK) {
    case SS_CENTER:
      a |= Qt::AlignHCenter;
      break;
    case SS_RIGHT:
      a |= Qt::AlignRight;
      break;
    case SS_ICON:
    case SS_BITMAP:
      a = (style & SS_CENTERIMAGE) ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignTop);
      break;
    default:
      a |= Qt::AlignLeft;
      break;
  }
  l->setAlignment(a);
}

void ApplyText(StaticLabel* l, const QString& text) {
  const DWORD style = StyleOf(l->common.hwnd);
  const DWORD type = style & SS_TYPEMASK;
  if (type == SS_ICON || type == SS_BITMAP) return;  // the text names a resource there
  if ((style & SS_NOPREFIX) || !text.contains(u'&')) {
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
  } else {
    l->setTextFormat(Qt::RichText);
    l->setText(PrefixedText(text));
  }
}

void ShowImage(StaticLabel* l, WPARAM type, HANDLE handle) {
  const QImage image = ImageOfHandle(type, handle);
  if (image.isNull()) {
    l->setPixmap(QPixmap());
  } else {
    l->setPixmap(QPixmap::fromImage(image));
  }
}

QWidget* Create(HWND hwnd, const CREATESTRUCTW& cs, QWidget* parent) {
  auto* l = new StaticLabel(parent);
  l->common.hwnd = hwnd;
  l->setWordWrap((static_cast<DWORD>(cs.style) & SS_TYPEMASK) <= SS_RIGHT);
  ApplyAlignment(l, static_cast<DWORD>(cs.style));
  ApplyText(l, ToQString(cs.lpszName));
  return l;
}

LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  StaticLabel* l = StateOf(hwnd);
  if (l == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  if (HandleFont(l, l->common, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_SETTEXT:
      ApplyText(l, ToQString(reinterpret_cast<const WCHAR*>(lParam)));
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_STYLECHANGED:
      if (wParam == static_cast<WPARAM>(GWL_STYLE)) {
        ApplyAlignment(l, StyleOf(hwnd));
        WCHAR buffer[1024];
        const LRESULT n = DefWindowProcW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer));
        ApplyText(l, QString::fromUtf16(buffer, static_cast<qsizetype>(n)));
      }
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case STM_SETICON:
    case WM_SETICON: {
      HICON previous = l->icon;
      l->icon = reinterpret_cast<HICON>(message == STM_SETICON ? wParam : static_cast<WPARAM>(lParam));
      ShowImage(l, IMAGE_ICON, l->icon);
      return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETICON:
      return reinterpret_cast<LRESULT>(l->icon);
    case STM_SETIMAGE: {
      if (wParam == IMAGE_ICON || wParam == IMAGE_CURSOR) {
        HICON previous = l->icon;
        l->icon = reinterpret_cast<HICON>(lParam);
        ShowImage(l, IMAGE_ICON, l->icon);
        return reinterpret_cast<LRESULT>(previous);
      }
      const HANDLE previous = l->imageType == IMAGE_BITMAP ? l->image : nullptr;
      l->image = reinterpret_cast<HANDLE>(lParam);
      l->imageType = wParam;
      ShowImage(l, wParam, l->image);
      return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETIMAGE:
      if (wParam == IMAGE_ICON || wParam == IMAGE_CURSOR) return reinterpret_cast<LRESULT>(l->icon);
      return wParam == l->imageType ? reinterpret_cast<LRESULT>(l->image) : 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

SystemClass StaticClass() {
  return ControlClass(WC_STATICW, &Create, &Procedure, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
}

}  // namespace pgr::ui::ctl
