// "Button": push, default, split, owner-drawn, check, 3-state, radio and group box on Qt's
// buttons. Qt toggles
// every checkable button on a click; Windows toggles only the "auto" kinds, cycles 3-state
// boxes unchecked -> checked -> indeterminate, and groups radio buttons by WS_GROUP among
// the parent's children rather than by Qt parent, so the toggling is ours.

#include <algorithm>
#include <vector>

#include <QCheckBox>
#include <QMouseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStylePainter>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/ui/commctl_common_qt.h"
#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

DWORD KindOf(HWND hwnd) { return StyleOf(hwnd) & BS_TYPEMASK; }

bool IsCheckKind(DWORD kind) {
  return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE;
}
bool IsRadioKind(DWORD kind) { return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON; }
bool IsSplitKind(DWORD kind) { return kind == BS_SPLITBUTTON || kind == BS_DEFSPLITBUTTON; }

// The arrow part of a split button when BCM_SETSPLITINFO gave no width.
inline constexpr int kDefaultSplitWidth = 16;

// Windows' check box and radio button geometry: a 13-px box at the control's left edge and
// the text from x = 15 (the box, its 1-px spacing, and a 1-px gap before the text). Dialog
// code fits these controls to text width + gap + 14, so Fusion's wider indicator and label
// spacing would clip the fitted text's end; the 1-px gap leaves room for the last glyph's
// anti-aliased edge, which reaches a pixel past the measured width, in a box fitted to
// text width + 16.
inline constexpr int kIndicatorSize = 13;
inline constexpr int kTextLeft = 15;

class IndicatorStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    switch (metric) {
      case PM_IndicatorWidth:
      case PM_IndicatorHeight:
      case PM_ExclusiveIndicatorWidth:
      case PM_ExclusiveIndicatorHeight:
        return kIndicatorSize;
      case PM_CheckBoxLabelSpacing:
      case PM_RadioButtonLabelSpacing:
        return kTextLeft - kIndicatorSize;
      default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }
  QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override {
    switch (element) {
      case SE_CheckBoxIndicator:
      case SE_RadioButtonIndicator: {
        const QRect& r = option->rect;
        const QRect box(r.x(), r.y() + (r.height() - kIndicatorSize) / 2, kIndicatorSize, kIndicatorSize);
        return visualRect(option->direction, r, box);
      }
      case SE_CheckBoxContents:
      case SE_RadioButtonContents: {
        // The whole rest of the control: Qt's own rectangle ends one pixel short.
        QRect text = option->rect;
        text.setLeft(text.left() + kTextLeft);
        return visualRect(option->direction, option->rect, text);
      }
      default:
        return QProxyStyle::subElementRect(element, option, widget);
    }
  }
};

// One style for every check box and radio button; it goes with the application, and each
// widget holds it through a guarded pointer.
QStyle* TheIndicatorStyle() {
  static QPointer<QStyle> style;
  if (style.isNull()) {
    style = new IndicatorStyle;
    style->setParent(QCoreApplication::instance());
  }
  return style.data();
}

// What the procedure needs from any of the four widgets.
class ButtonBase {
 public:
  virtual ~ButtonBase() = default;
  virtual QWidget* Widget() = 0;
  virtual QAbstractButton* Button() { return nullptr; }
  Common common;
  HANDLE image = nullptr;
  WPARAM imageType = IMAGE_BITMAP;
  // BCM_SETIMAGELIST's record; himl null: none.
  BUTTON_IMAGELIST listPicture{};
  // A split button's BCM_SETSPLITINFO values and BCM_SETDROPDOWNSTATE.
  UINT splitStyle = 0;
  int splitWidth = kDefaultSplitWidth;
  bool dropDownPushed = false;
};

ButtonBase* StateOf(HWND hwnd) { return dynamic_cast<ButtonBase*>(WidgetOf(hwnd)); }

// Unchecks the other auto radio buttons of the group `hwnd` is in: the siblings from the
// nearest WS_GROUP at or before it up to the next WS_GROUP.
void UncheckGroupOf(HWND hwnd) {
  HWND first = hwnd;
  while (!(StyleOf(first) & WS_GROUP)) {
    HWND prev = GetWindow(first, GW_HWNDPREV);
    if (prev == nullptr) break;
    first = prev;
  }
  for (HWND h = first; h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
    if (h != first && (StyleOf(h) & WS_GROUP)) break;
    if (h == hwnd || !IsClass(h, WC_BUTTONW) || KindOf(h) != BS_AUTORADIOBUTTON) continue;
    SendMessageW(h, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

void PaintColored(QWidget* w, ButtonBase* b, UINT message) {
  QColor fill;
  if (AskColors(w, b->common, message, QPalette::Button, QPalette::ButtonText, &fill) &&
      message != WM_CTLCOLORBTN) {
    QPainter(w).fillRect(w->rect(), fill);
  }
}

class PushButton : public QPushButton, public ButtonBase {
 public:
  using QPushButton::QPushButton;
  QWidget* Widget() override { return this; }
  QAbstractButton* Button() override { return this; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    const DWORD kind = KindOf(common.hwnd);
    if (kind == BS_OWNERDRAW) {
      PaintByOwner();
      return;
    }
    PaintColored(this, this, WM_CTLCOLORBTN);
    if (IsSplitKind(kind)) {
      PaintSplit();
      return;
    }
    if (listPicture.himl == nullptr || ImageList_GetImageCount(listPicture.himl) <= 0) {
      QPushButton::paintEvent(e);
      return;
    }
    PaintWithListPicture();
  }

  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && IsSplitKind(KindOf(common.hwnd)) &&
        ArrowPart().contains(e->position().toPoint())) {
      // The arrow opens the drop-down: the parent hears BCN_DROPDOWN and no click follows.
      e->accept();
      const HWND hwnd = common.hwnd;
      if (GetFocus() != hwnd) SetFocus(hwnd);
      NMBCDROPDOWN nm{};
      nm.hdr.code = BCN_DROPDOWN;
      nm.rcButton = RECT{0, 0, width(), height()};
      NotifyParent(hwnd, &nm.hdr);
      return;
    }
    QPushButton::mousePressEvent(e);
  }

 private:
  // The part of a split button that opens the drop-down: the whole button without a split.
  QRect ArrowPart() const {
    if (splitStyle & BCSS_NOSPLIT) return rect();
    const int w = std::min(splitWidth > 0 ? splitWidth : kDefaultSplitWidth, width());
    return (splitStyle & BCSS_ALIGNLEFT) ? QRect(0, 0, w, height()) : QRect(width() - w, 0, w, height());
  }

  void PaintSplit() {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    const QRect arrow = ArrowPart();
    QRect label = rect();
    if (!(splitStyle & BCSS_NOSPLIT)) {
      if (splitStyle & BCSS_ALIGNLEFT) {
        label.setLeft(arrow.right() + 1);
      } else {
        label.setRight(arrow.left() - 1);
      }
      const int x = (splitStyle & BCSS_ALIGNLEFT) ? arrow.right() : arrow.left();
      painter.setPen(palette().color(QPalette::Mid));
      painter.drawLine(x, 4, x, height() - 5);
    }
    if (dropDownPushed) painter.fillRect(arrow.adjusted(1, 1, -1, -1), palette().color(QPalette::Midlight));
    QStyleOption arrowOption;
    arrowOption.initFrom(this);
    const int side = std::min(8, std::min(arrow.width(), arrow.height()));
    arrowOption.rect = QRect(arrow.center().x() - side / 2 + 1, arrow.center().y() - side / 2 + 1, side, side);
    painter.drawPrimitive(QStyle::PE_IndicatorArrowDown, arrowOption);
    if (!(splitStyle & BCSS_NOSPLIT) || !text().isEmpty()) {
      option.rect = label;
      painter.drawControl(QStyle::CE_PushButtonLabel, option);
    }
  }

  // BS_OWNERDRAW: the parent draws everything on a picture cleared to the face colour.
  void PaintByOwner() {
    std::vector<DRAWITEMSTRUCT> items(1);
    DRAWITEMSTRUCT& dis = items[0];
    dis.CtlType = ODT_BUTTON;
    dis.itemID = 0;
    dis.itemAction = ODA_DRAWENTIRE;
    if (isDown()) dis.itemState |= ODS_SELECTED;
    if (!isEnabled()) dis.itemState |= ODS_DISABLED;
    if (GetFocus() == common.hwnd) dis.itemState |= ODS_FOCUS;
    if (underMouse()) dis.itemState |= ODS_HOTLIGHT;
    dis.rcItem = RECT{0, 0, width(), height()};
    const QPointer<PushButton> self(this);
    const QImage picture = DrawByOwner(common.hwnd, common, size(), gdi::QColorOf(GetSysColor(COLOR_BTNFACE)), items);
    if (!self) return;
    QPainter(this).drawImage(0, 0, picture);
  }

 private:
  // The picture of the button's state: one picture serves every state; a list of several
  // holds normal, hot, pressed, disabled and defaulted in that order.
  int PictureIndex() const {
    const int count = ImageList_GetImageCount(listPicture.himl);
    if (count <= 1) return 0;
    int index = 0;
    if (!isEnabled()) {
      index = 3;
    } else if (isDown()) {
      index = 2;
    } else if (underMouse()) {
      index = 1;
    } else if (isDefault()) {
      index = 4;
    }
    return index < count ? index : 0;
  }

  void PaintWithListPicture() {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.icon = QIcon();
    option.iconSize = QSize();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    int cx = 0;
    int cy = 0;
    ImageList_GetIconSize(listPicture.himl, &cx, &cy);
    const RECT& m = listPicture.margin;
    const QRect inner = rect().adjusted(m.left, m.top, -m.right, -m.bottom);
    QPoint at;
    QRect textArea = rect();
    switch (listPicture.uAlign) {
      case BUTTON_IMAGELIST_ALIGN_RIGHT:
        at = QPoint(inner.right() + 1 - cx, inner.top() + (inner.height() - cy) / 2);
        textArea.setRight(at.x() - m.left - 1);
        break;
      case BUTTON_IMAGELIST_ALIGN_TOP:
        at = QPoint(inner.left() + (inner.width() - cx) / 2, inner.top());
        textArea.setTop(at.y() + cy + m.bottom);
        break;
      case BUTTON_IMAGELIST_ALIGN_BOTTOM:
        at = QPoint(inner.left() + (inner.width() - cx) / 2, inner.bottom() + 1 - cy);
        textArea.setBottom(at.y() - m.top - 1);
        break;
      case BUTTON_IMAGELIST_ALIGN_CENTER:
        at = QPoint(inner.left() + (inner.width() - cx) / 2, inner.top() + (inner.height() - cy) / 2);
        break;
      default:  // left
        at = QPoint(inner.left(), inner.top() + (inner.height() - cy) / 2);
        textArea.setLeft(at.x() + cx + m.right);
        break;
    }
    const QIcon picture = ImageListIcon(listPicture.himl, PictureIndex());
    const QIcon::Mode mode = isEnabled() || ImageList_GetImageCount(listPicture.himl) > 3
                                 ? QIcon::Normal
                                 : QIcon::Disabled;
    painter.drawPixmap(at, picture.pixmap(QSize(cx, cy), 1.0, mode));
    if (listPicture.uAlign != BUTTON_IMAGELIST_ALIGN_CENTER || !text().isEmpty()) {
      option.rect = textArea;
      painter.drawControl(QStyle::CE_PushButtonLabel, option);
    }
  }
};

class CheckBox : public QCheckBox, public ButtonBase {
 public:
  using QCheckBox::QCheckBox;
  QWidget* Widget() override { return this; }
  QAbstractButton* Button() override { return this; }

 protected:
  void nextCheckState() override {
    switch (KindOf(common.hwnd)) {
      case BS_AUTOCHECKBOX:
        setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        break;
      case BS_AUTO3STATE:
        setCheckState(checkState() == Qt::Unchecked ? Qt::Checked
                      : checkState() == Qt::Checked ? Qt::PartiallyChecked
                                                    : Qt::Unchecked);
        break;
      default:  // the parent decides on BN_CLICKED
        break;
    }
  }
  // Windows toggles on a click anywhere in the control, not only on the box or its text.
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
  void paintEvent(QPaintEvent* e) override {
    PaintColored(this, this, WM_CTLCOLORSTATIC);
    QCheckBox::paintEvent(e);
  }
};

class RadioButton : public QRadioButton, public ButtonBase {
 public:
  using QRadioButton::QRadioButton;
  QWidget* Widget() override { return this; }
  QAbstractButton* Button() override { return this; }

 protected:
  void nextCheckState() override {
    if (KindOf(common.hwnd) != BS_AUTORADIOBUTTON) return;
    UncheckGroupOf(common.hwnd);
    setChecked(true);
  }
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
  void paintEvent(QPaintEvent* e) override {
    PaintColored(this, this, WM_CTLCOLORSTATIC);
    QRadioButton::paintEvent(e);
  }
};

// A group box is drawn over the controls it frames whenever it comes first in a template
// (the first child is on top): like Windows' it paints only its frame and title, never
// its inside, and lets the mouse through to what lies beneath (HTTRANSPARENT).
class GroupBox : public QGroupBox, public ButtonBase {
 public:
  explicit GroupBox(QWidget* parent) : QGroupBox(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(false);
  }
  QWidget* Widget() override { return this; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const QString text = title();
    const int textHeight = metrics.height();
    // The etched frame runs through the middle of the title's line.
    const int top = text.isEmpty() ? 0 : textHeight / 2;
    const QRect frame = rect().adjusted(0, top, -1, -1);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.adjusted(1, 1, 0, 0));
    if (text.isEmpty()) return;
    // The title sits on the parent's colour (WM_CTLCOLORSTATIC's brush when one is given),
    // which blanks the frame behind it.
    const QString shown = QString(text).remove(QLatin1Char('&'));
    const QRect title(8, 0, metrics.horizontalAdvance(shown) + 4, textHeight);
    QColor fill;
    if (!AskColors(this, common, WM_CTLCOLORSTATIC, QPalette::Button, QPalette::ButtonText, &fill)) {
      fill = palette().color(QPalette::Window);
    }
    painter.fillRect(title, fill);
    style()->drawItemText(&painter, title, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                          isEnabled(), text, QPalette::ButtonText);
  }
};

void ApplyText(ButtonBase* b, const QString& text) {
  if (QAbstractButton* button = b->Button()) {
    button->setText(text);
  } else if (auto* box = dynamic_cast<QGroupBox*>(b->Widget())) {
    box->setTitle(text);
  }
}

QWidget* Create(HWND hwnd, const CREATESTRUCTW& cs, QWidget* parent) {
  const DWORD kind = static_cast<DWORD>(cs.style) & BS_TYPEMASK;
  ButtonBase* b = nullptr;
  if (IsCheckKind(kind)) {
    auto* c = new CheckBox(parent);
    c->setStyle(TheIndicatorStyle());
    c->setTristate(kind == BS_3STATE || kind == BS_AUTO3STATE);
    b = c;
  } else if (IsRadioKind(kind)) {
    auto* r = new RadioButton(parent);
    r->setStyle(TheIndicatorStyle());
    r->setAutoExclusive(false);
    b = r;
  } else if (kind == BS_GROUPBOX) {
    b = new GroupBox(parent);
  } else {
    auto* p = new PushButton(parent);
    p->setAutoDefault(false);
    p->setDefault(kind == BS_DEFPUSHBUTTON || kind == BS_DEFSPLITBUTTON);
    b = p;
  }
  b->common.hwnd = hwnd;
  ApplyText(b, ToQString(cs.lpszName));
  if (QAbstractButton* button = b->Button()) {
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [hwnd] { NotifyCommand(hwnd, BN_CLICKED); });
  }
  return b->Widget();
}

LRESULT CheckOf(ButtonBase* b) {
  auto* c = dynamic_cast<QCheckBox*>(b->Widget());
  if (c != nullptr) {
    switch (c->checkState()) {
      case Qt::Checked:
        return BST_CHECKED;
      case Qt::PartiallyChecked:
        return BST_INDETERMINATE;
      default:
        return BST_UNCHECKED;
    }
  }
  auto* r = dynamic_cast<QRadioButton*>(b->Widget());
  return r != nullptr && r->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ButtonBase* b = StateOf(hwnd);
  if (b == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  if (HandleFont(b->Widget(), b->common, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_SETTEXT:
      ApplyText(b, ToQString(reinterpret_cast<const WCHAR*>(lParam)));
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_GETDLGCODE: {
      const DWORD kind = KindOf(hwnd);
      if (kind == BS_GROUPBOX) return DLGC_STATIC;
      if (IsRadioKind(kind)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (IsCheckKind(kind)) return DLGC_BUTTON;
      // An owner-drawn button takes no part in the dialog's default-button moves: the
      // style change they make would end its owner drawing.
      if (kind == BS_OWNERDRAW) return DLGC_BUTTON;
      if (IsSplitKind(kind)) {
        return DLGC_BUTTON | DLGC_WANTARROWS | (kind == BS_DEFSPLITBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
      }
      return DLGC_BUTTON | (kind == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    }
    case BM_GETCHECK:
      return CheckOf(b);
    case BM_SETCHECK: {
      // By code: no BN_CLICKED (Windows sends nothing), and Qt's clicked never fires here.
      if (auto* c = dynamic_cast<QCheckBox*>(b->Widget())) {
        const Qt::CheckState state = wParam == BST_CHECKED ? Qt::Checked
                                     : wParam == BST_INDETERMINATE && c->isTristate()
                                         ? Qt::PartiallyChecked
                                         : Qt::Unchecked;
        c->setCheckState(state);
      } else if (auto* r = dynamic_cast<QRadioButton*>(b->Widget())) {
        r->setChecked(wParam == BST_CHECKED);
      }
      return 0;
    }
    case BM_GETSTATE: {
      LRESULT state = CheckOf(b);
      if (b->Button() != nullptr && b->Button()->isDown()) state |= BST_PUSHED;
      if (GetFocus() == hwnd) state |= BST_FOCUS;
      if (IsSplitKind(KindOf(hwnd)) && b->dropDownPushed) state |= BST_DROPDOWNPUSHED;
      return state;
    }
    case BM_SETSTATE:
      if (b->Button() != nullptr) b->Button()->setDown(wParam != 0);
      return 0;
    case BM_SETSTYLE: {
      DWORD wanted = static_cast<DWORD>(wParam) & 0xFFFFu;
      // The dialog manager moves the default with push-button kinds; a split button stays
      // a split button, becoming or ceasing to be the default one.
      const DWORD newKind = wanted & BS_TYPEMASK;
      if (IsSplitKind(KindOf(hwnd)) && (newKind == BS_PUSHBUTTON || newKind == BS_DEFPUSHBUTTON)) {
        wanted = (wanted & ~BS_TYPEMASK) | (newKind == BS_DEFPUSHBUTTON ? BS_DEFSPLITBUTTON : BS_SPLITBUTTON);
      }
      const DWORD style = (StyleOf(hwnd) & ~0xFFFFu) | wanted;
      SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(static_cast<LONG>(style)));
      if (LOWORD(static_cast<std::uintptr_t>(lParam)) != 0) b->Widget()->update();
      return 0;
    }
    case WM_STYLECHANGED:
      if (wParam == static_cast<WPARAM>(GWL_STYLE)) {
        const DWORD kind = KindOf(hwnd);
        if (auto* p = dynamic_cast<QPushButton*>(b->Widget())) {
          p->setDefault(kind == BS_DEFPUSHBUTTON || kind == BS_DEFSPLITBUTTON);
          p->update();
        }
        if (auto* c = dynamic_cast<QCheckBox*>(b->Widget())) {
          c->setTristate(kind == BS_3STATE || kind == BS_AUTO3STATE);
        }
      }
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case BM_CLICK:
      // QAbstractButton::click does nothing for a disabled button, as Windows.
      if (b->Button() != nullptr && IsWindowEnabled(hwnd)) b->Button()->click();
      return 0;
    case BCM_SETIMAGELIST: {
      const auto* list = reinterpret_cast<const BUTTON_IMAGELIST*>(lParam);
      if (list == nullptr) return FALSE;
      b->listPicture = *list;
      b->Widget()->update();
      return TRUE;
    }
    case WM_KEYDOWN:
      if (wParam == VK_DOWN && IsSplitKind(KindOf(hwnd))) {
        NMBCDROPDOWN nm{};
        nm.hdr.code = BCN_DROPDOWN;
        RECT client{};
        GetClientRect(hwnd, &client);
        nm.rcButton = client;
        NotifyParent(hwnd, &nm.hdr);
        return 0;
      }
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case BCM_SETSPLITINFO: {
      const auto* info = reinterpret_cast<const BUTTON_SPLITINFO*>(lParam);
      if (info == nullptr || !IsSplitKind(KindOf(hwnd))) return FALSE;
      if (info->mask & BCSIF_STYLE) b->splitStyle = info->uSplitStyle;
      if (info->mask & BCSIF_SIZE) b->splitWidth = info->size.cx > 0 ? info->size.cx : kDefaultSplitWidth;
      b->Widget()->update();
      return TRUE;
    }
    case BCM_GETSPLITINFO: {
      auto* info = reinterpret_cast<BUTTON_SPLITINFO*>(lParam);
      if (info == nullptr || !IsSplitKind(KindOf(hwnd))) return FALSE;
      if (info->mask & BCSIF_STYLE) info->uSplitStyle = b->splitStyle;
      if (info->mask & BCSIF_SIZE) info->size = SIZE{b->splitWidth, b->Widget()->height()};
      if (info->mask & (BCSIF_GLYPH | BCSIF_IMAGE)) info->himlGlyph = nullptr;
      return TRUE;
    }
    case BCM_SETDROPDOWNSTATE:
      if (!IsSplitKind(KindOf(hwnd))) return FALSE;
      b->dropDownPushed = wParam != 0;
      b->Widget()->update();
      return TRUE;
    case BCM_GETIMAGELIST: {
      auto* list = reinterpret_cast<BUTTON_IMAGELIST*>(lParam);
      if (list == nullptr) return FALSE;
      *list = b->listPicture;
      return TRUE;
    }
    case BM_GETIMAGE:
      return wParam == b->imageType ? reinterpret_cast<LRESULT>(b->image) : 0;
    case BM_SETIMAGE: {
      const HANDLE previous = wParam == b->imageType ? b->image : nullptr;
      b->image = reinterpret_cast<HANDLE>(lParam);
      b->imageType = wParam;
      if (QAbstractButton* button = b->Button()) {
        const QImage image = ImageOfHandle(wParam, b->image);
        button->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
        if (!image.isNull()) button->setIconSize(image.size());
      }
      return reinterpret_cast<LRESULT>(previous);
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

SystemClass ButtonClass() {
  return ControlClass(WC_BUTTONW, &Create, &Procedure, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
}

}  // namespace pgr::ui::ctl
