// "SysLink" on a QLabel showing its markup's links. A click or Enter on a link sends
// NM_CLICK with an NMLINK record to the parent; the control never opens anything itself,
// the parent decides what a link does.

#include <vector>

#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>

#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

struct Link {
  QString id;
  QString url;
};

class LinkLabel : public QLabel {
 public:
  using QLabel::QLabel;
  Common common;
  std::vector<Link> links;
  int focused = 0;

  void Activate(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= links.size()) return;
    NMLINK record{};
    record.hdr.code = NM_CLICK;
    record.item.mask = LIF_ITEMINDEX | LIF_STATE | LIF_ITEMID | LIF_URL;
    record.item.iLink = index;
    record.item.state = LIS_ENABLED | LIS_FOCUSED;
    record.item.stateMask = LIS_ENABLED | LIS_FOCUSED;
    CopyOut(links[static_cast<std::size_t>(index)].id, record.item.szID, MAX_LINKID_TEXT);
    CopyOut(links[static_cast<std::size_t>(index)].url, record.item.szUrl, L_MAX_URL_LENGTH);
    focused = index;
    NotifyParent(common.hwnd, &record.hdr);
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !links.empty()) {
      Activate(focused);
      e->accept();
      return;
    }
    QLabel::keyPressEvent(e);
  }
};

LinkLabel* StateOf(HWND hwnd) { return dynamic_cast<LinkLabel*>(WidgetOf(hwnd)); }

QString AttributeOf(const QString& tag, const QString& name) {
  const QRegularExpression re(
      QStringLiteral("\\b%1\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))").arg(name),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = re.match(tag);
  if (!m.hasMatch()) return {};
  for (int g = 1; g <= 3; ++g) {
    if (m.capturedStart(g) >= 0) return m.captured(g);
  }
  return {};
}

// Turns the control's markup into the label's rich text, collecting the links; a link's
// href in the label is its index, so the label's signal tells which one was hit.
void ApplyMarkup(LinkLabel* l, const QString& markup) {
  l->links.clear();
  l->focused = 0;
  QString html;
  const QRegularExpression open(QStringLiteral("<a(\\s[^>]*)?>"), QRegularExpression::CaseInsensitiveOption);
  const QRegularExpression close(QStringLiteral("</a>"), QRegularExpression::CaseInsensitiveOption);
  qsizetype at = 0;
  while (at < markup.size()) {
    const QRegularExpressionMatch m = open.match(markup, at);
    if (!m.hasMatch()) break;
    const QRegularExpressionMatch end = close.match(markup, m.capturedEnd());
    if (!end.hasMatch()) break;
    html += markup.mid(at, m.capturedStart() - at).toHtmlEscaped();
    const QString tag = m.captured(0);
    l->links.push_back({AttributeOf(tag, QStringLiteral("id")), AttributeOf(tag, QStringLiteral("href"))});
    html += QStringLiteral("<a href=\"%1\">").arg(l->links.size() - 1) +
            markup.mid(m.capturedEnd(), end.capturedStart() - m.capturedEnd()).toHtmlEscaped() +
            QStringLiteral("</a>");
    at = end.capturedEnd();
  }
  html += markup.mid(at).toHtmlEscaped();
  l->setText(html);
}

QWidget* Create(HWND hwnd, const CREATESTRUCTW& cs, QWidget* parent) {
  auto* l = new LinkLabel(parent);
  l->common.hwnd = hwnd;
  l->setTextFormat(Qt::RichText);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  l->setOpenExternalLinks(false);
  l->setFocusPolicy(Qt::StrongFocus);
  ApplyMarkup(l, ToQString(cs.lpszName));
  QObject::connect(l, &QLabel::linkActivated, l, [l](const QString& href) {
    bool ok = false;
    const int index = href.toInt(&ok);
    if (ok) l->Activate(index);
  });
  return l;
}

LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LinkLabel* l = StateOf(hwnd);
  if (l == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  if (HandleFont(l, l->common, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_SETTEXT:
      ApplyMarkup(l, ToQString(reinterpret_cast<const WCHAR*>(lParam)));
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_GETDLGCODE:
      return DLGC_WANTCHARS;
    case LM_GETITEM: {
      auto* item = reinterpret_cast<LITEM*>(lParam);
      if (item == nullptr || !(item->mask & LIF_ITEMINDEX) || item->iLink < 0 ||
          static_cast<std::size_t>(item->iLink) >= l->links.size()) {
        return FALSE;
      }
      const Link& link = l->links[static_cast<std::size_t>(item->iLink)];
      if (item->mask & LIF_ITEMID) CopyOut(link.id, item->szID, MAX_LINKID_TEXT);
      if (item->mask & LIF_URL) CopyOut(link.url, item->szUrl, L_MAX_URL_LENGTH);
      if (item->mask & LIF_STATE) {
        item->state = (LIS_ENABLED | (item->iLink == l->focused ? LIS_FOCUSED : 0u)) & item->stateMask;
      }
      return TRUE;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

SystemClass SysLinkClass() { return ControlClass(WC_LINK, &Create, &Procedure); }

}  // namespace pgr::ui::ctl
