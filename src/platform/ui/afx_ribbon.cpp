// The ribbon: its structure, command states, layout, drawing and clicks.

#include "platform/ui/afx_ribbon.h"

#include <algorithm>
#include <map>
#include <utility>

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include "platform/gdi/gdi_qt.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_frameex.h"
#include "platform/ui/afx_visual.h"
#include "platform/ui/focus.h"
#include "platform/ui/menu.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

namespace {

// Builds and runs a ribbon in which the bar owns categories, categories own panels and panels own
// elements. Changes to the structure reach ElementChanged, which marks the layout dirty and asks
// for a repaint; EnsureLayout then computes the rectangles before painting or hit testing. A press
// and release on the same element opens a popup or posts WM_COMMAND to the frame. Idle updates ask
// the frame's handlers for the state of the shown elements. The bar keeps raw pointers to the hot
// and pressed elements, so a dying element must report to ElementGone.
QString RibbonQt(const CString& text) { return QString::fromUtf16(text.GetString(), text.GetLength()); }

// The text without its mnemonic marks ("&&" stays one '&'), for measuring and tips.
CString RibbonPlain(const CString& text) {
  CString out;
  for (int i = 0; i < text.GetLength(); ++i) {
    // After the ++i below, text[i] is the character behind the mark. "&File" gives "File", "A &&
    // B" gives "A & B", and a lone '&' at the end gives nothing. The second half of a pair is
    // skipped because its '&' has already been added.
    if (text[i] == u'&') {
      if (i + 1 < text.GetLength() && text[i + 1] == u'&') out += u'&';
      ++i;
      if (i >= text.GetLength()) break;
      if (text[i] == u'&') continue;
    }
    out += text[i];
  }
  return out;
}

// A COLORREF keeps red in its low byte, unlike QRgb, so the channels are passed one by one;
// handing over the raw number would swap red and blue.
QColor RibbonColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Layout measures, in pixels.
constexpr int kRibbonMargin = 3;
constexpr int kRibbonSmallRows = 3;
// The layout reserves this width, the painter draws the arrow in it and ClickElement tests clicks
// against it, so all three must use the same constant. The same holds for the height of a large
// element's arrow below.
constexpr int kRibbonArrowWidth = 14;
constexpr int kRibbonLargeArrowHeight = 16;
// Used for the row height alone. Images are drawn at the side of their own strip, so a taller
// strip needs more room than the rows are computed for.
constexpr int kRibbonLargeImage = 32;
constexpr int kRibbonDefaultComboWidth = 108;
constexpr int kRibbonMinLargeWidth = 42;

// Measures derived from one font. They are computed anew wherever they are needed, so layout, hit
// testing and painting agree as long as they start from the same window's font.
struct RibbonMetrics {
  QFont font;
  int text = 0;     // line height
  int tabRow = 0;   // the row of tabs
  int row = 0;      // one small element
  int caption = 0;  // a panel's name
  int panels = 0;   // the area below the tabs
  explicit RibbonMetrics(const QFont& f) : font(f) {
    const QFontMetrics fm(font);
    text = fm.height();
    tabRow = text + 10;
    // Three rows hold a large element: its image, two lines of text and a menu arrow.
    row = std::max({22, text + 8, (kRibbonLargeImage + 4 + 2 * text + kRibbonLargeArrowHeight + 2) / 3});
    caption = text + 4;
    // A line height of 16 gives tabRow 26, row max(22, 24, 86 / 3 = 28) = 28, caption 20 and
    // panels 84 + 6 + 20 + 2 = 112.
    panels = kRibbonSmallRows * row + 2 * kRibbonMargin + caption + 2;
  }
  int Width(const CString& s) const { return QFontMetrics(font).horizontalAdvance(RibbonQt(RibbonPlain(s))); }
};

QWidget* RibbonWidget(HWND hwnd) { return hwnd != nullptr ? pgr::ui::WidgetOf(hwnd) : nullptr; }
// Without a window the application's font stands in, so a layout can be computed before Create.
QFont RibbonFont(HWND hwnd) {
  QWidget* w = RibbonWidget(hwnd);
  return w != nullptr ? w->font() : QApplication::font();
}

// A label is also a CMFCRibbonButton, so code that treats elements as buttons has to rule labels
// out with this test first.
bool RibbonIsLabel(const CMFCRibbonBaseElement* e) { return e->IsKindOf(RUNTIME_CLASS(CMFCRibbonLabel)); }

// A bitmap resource of the resource module as a picture, decoded once per resource.
QImage RibbonBitmap(UINT id) {
  if (id == 0) return {};
  const pgr::ui::ResImage* res = pgr::ui::FindImage(AfxGetResourceHandle(), RT_BITMAP, id, 0);
  if (res == nullptr || res->png == nullptr) return {};
  // Resource tables are static data: their bytes identify a picture for the process.
  static std::map<std::pair<const unsigned char*, size_t>, QImage> decoded;
  const auto key = std::make_pair(res->png, res->size);
  auto it = decoded.find(key);
  // A picture that fails to decode is stored as a null image as well, so it is not decoded again
  // at the next paint.
  if (it == decoded.end()) {
    QImage image;
    image.loadFromData(res->png, static_cast<int>(res->size));
    it = decoded.emplace(key, image.convertToFormat(QImage::Format_ARGB32_Premultiplied)).first;
  }
  return it->second;
}

// The element's image: square `index` of its category's small or large strip (the
// strip's height is the side), or a null image.
QImage RibbonElementImage(const CMFCRibbonBaseElement* e, bool large) {
  auto* button = dynamic_cast<const CMFCRibbonButton*>(e);
  const CMFCRibbonPanel* panel = e->GetParentPanel();
  const CMFCRibbonCategory* category = panel != nullptr ? panel->GetParentCategory() : nullptr;
  // An element without a panel, such as one in the tab row, has no category to take a strip from
  // and therefore no image.
  if (button == nullptr || category == nullptr) return {};
  const int index = button->GetImageIndex(large ? TRUE : FALSE);
  if (index < 0) return {};
  const QImage strip = RibbonBitmap(large ? category->GetLargeImagesId() : category->GetSmallImagesId());
  const int side = strip.height();
  // In a strip 64 wide and 16 high, index 3 ends at 64 and is cut out, while index 4 would end at
  // 80 and gives a null image.
  if (side <= 0 || (index + 1) * side > strip.width()) return {};
  return strip.copy(index * side, 0, side, side);
}

// A large element's text on at most two lines, broken at the space nearest the middle.
QString RibbonLargeText(const CString& text) {
  QString s = RibbonQt(text);
  // A line break already in the text wins over the computed one.
  if (s.contains(u'\n')) return s;
  // "Insert New Row" has 14 characters and spaces at 6 and 10. Index 6 lies 1 from the middle and
  // 10 lies 3 away, so the text becomes "Insert" above "New Row". On a tie the earlier space
  // stays, and text without spaces remains on one line.
  int best = -1;
  for (int i = 0; i < s.size(); ++i) {
    if (s[i] == u' ' && (best < 0 || std::abs(i - s.size() / 2) < std::abs(best - s.size() / 2))) best = i;
  }
  if (best > 0) s[best] = u'\n';
  return s;
}

// Applies a command's state to a ribbon element.
class CRibbonCmdUI final : public CCmdUI {
 public:
  explicit CRibbonCmdUI(CMFCRibbonBaseElement* element) : element_(element) { m_nID = element->GetID(); }
  void Enable(BOOL on) override {
    CCmdUI::Enable(on);
    element_->SetDisabled(!on);
  }
  // An element has no third state, so any non-zero check value shows it as checked.
  void SetCheck(int check) override { element_->SetChecked(check != 0); }
  void SetRadio(BOOL on) override { element_->SetRadio(on); }
  void SetText(const WCHAR* text) override {
    // CMFCRibbonBaseElement::SetText marks the layout dirty even for equal text, so the comparison
    // keeps each idle update from forcing a new layout.
    if (element_->GetText() != (text != nullptr ? text : u"")) element_->SetText(text);
  }

 private:
  CMFCRibbonBaseElement* element_;
};

}  // namespace

// ---- elements --------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CMFCRibbonBaseElement, CObject)
IMPLEMENT_DYNAMIC(CMFCRibbonButton, CMFCRibbonBaseElement)
IMPLEMENT_DYNAMIC(CMFCRibbonCheckBox, CMFCRibbonButton)
IMPLEMENT_DYNAMIC(CMFCRibbonLabel, CMFCRibbonButton)
IMPLEMENT_DYNAMIC(CMFCRibbonSeparator, CMFCRibbonBaseElement)
IMPLEMENT_DYNAMIC(CMFCRibbonEdit, CMFCRibbonButton)
IMPLEMENT_DYNAMIC(CMFCRibbonComboBox, CMFCRibbonEdit)
IMPLEMENT_DYNAMIC(CMFCRibbonApplicationButton, CMFCRibbonButton)
IMPLEMENT_DYNAMIC(CMFCRibbonMainPanelButton, CMFCRibbonButton)
IMPLEMENT_DYNAMIC(CMFCRibbonPanel, CObject)
IMPLEMENT_DYNAMIC(CMFCRibbonMainPanel, CMFCRibbonPanel)
IMPLEMENT_DYNAMIC(CMFCRibbonCategory, CObject)
IMPLEMENT_DYNAMIC(CMFCRibbonBar, CWnd)

CMFCRibbonBaseElement::CMFCRibbonBaseElement(UINT id, const WCHAR* text)
    : m_nID(id), m_strText(text != nullptr ? text : u"") {}

// Lets the bar drop its hot and pressed pointers to this element. An element with a bar pointer
// must therefore not outlive the bar, or the pointer must be cleared first.
CMFCRibbonBaseElement::~CMFCRibbonBaseElement() {
  if (m_pRibbonBar != nullptr) m_pRibbonBar->ElementGone(this);
}

void CMFCRibbonBaseElement::SetText(const WCHAR* text) {
  m_strText = text != nullptr ? text : u"";
  Changed(true);
}

void CMFCRibbonBaseElement::UpdateTooltipInfo() {
  m_strToolTip.Empty();
  m_strDescription.Empty();
  CString s;
  // Ids 0 and -1 name no string resource; both texts then stay empty and ShowTip falls back to the
  // element's own text.
  if (m_nID == 0 || m_nID == static_cast<UINT>(-1) || !s.LoadString(m_nID)) return;
  const int lineBreak = s.Find(u'\n');
  // "Opens a file\nOpen" gives the description "Opens a file" and the tip "Open". A string without
  // a line break is the tip alone.
  if (lineBreak < 0) {
    m_strToolTip = s;
  } else {
    m_strDescription = s.Left(lineBreak);
    m_strToolTip = s.Mid(lineBreak + 1);
  }
}

void CMFCRibbonBaseElement::SetDisabled(BOOL disabled) {
  // Both sides are reduced to true or false first, so a non-zero value other than TRUE does not
  // count as a change.
  if ((m_bIsDisabled != FALSE) == (disabled != FALSE)) return;
  m_bIsDisabled = disabled ? TRUE : FALSE;
  // States alter how an element is drawn but not its size, so a repaint is enough. SetVisible asks
  // for a new layout because the neighbours move.
  Changed(false);
}

void CMFCRibbonBaseElement::SetChecked(BOOL checked) {
  if ((m_bIsChecked != FALSE) == (checked != FALSE)) return;
  m_bIsChecked = checked ? TRUE : FALSE;
  Changed(false);
}

void CMFCRibbonBaseElement::SetRadio(BOOL radio) {
  if ((m_bIsRadio != FALSE) == (radio != FALSE)) return;
  m_bIsRadio = radio ? TRUE : FALSE;
  Changed(false);
}

void CMFCRibbonBaseElement::SetVisible(BOOL visible) {
  if ((m_bIsVisible != FALSE) == (visible != FALSE)) return;
  m_bIsVisible = visible ? TRUE : FALSE;
  Changed(true);
}

// Id 0 gets no special treatment. Labels and separators carry it, so a search for 0 can return one
// of them.
CMFCRibbonBaseElement* CMFCRibbonBaseElement::FindByID(UINT id) { return m_nID == id ? this : nullptr; }

void CMFCRibbonBaseElement::GetElementsByID(UINT id, std::vector<CMFCRibbonBaseElement*>& found) {
  if (m_nID == id) found.push_back(this);
}

void CMFCRibbonBaseElement::GetElements(std::vector<CMFCRibbonBaseElement*>& found) { found.push_back(this); }

void CMFCRibbonBaseElement::Changed(bool relayout) {
  if (m_pRibbonBar != nullptr) m_pRibbonBar->ElementChanged(relayout);
}

void CMFCRibbonBaseElement::SetParentRibbonBar(CMFCRibbonBar* ribbon) { m_pRibbonBar = ribbon; }

CMFCRibbonButton::CMFCRibbonButton(UINT id, const WCHAR* text, int smallImage, int largeImage,
                                   BOOL /*alwaysShowDescription*/)
    : CMFCRibbonBaseElement(id, text), m_nSmallImageIndex(smallImage), m_nLargeImageIndex(largeImage) {}

CMFCRibbonButton::~CMFCRibbonButton() = default;

void CMFCRibbonButton::SetImageIndex(int index, BOOL large) {
  (large ? m_nLargeImageIndex : m_nSmallImageIndex) = index;
  // The width of the image is part of the element's width, so a new index needs a new layout.
  Changed(true);
}

void CMFCRibbonButton::SetAlwaysLargeImage(BOOL large) {
  m_bAlwaysLarge = large;
  Changed(true);
}

// Takes ownership of the item; a null item is ignored. An index below 0 or past the end appends.
void CMFCRibbonButton::AddSubItem(CMFCRibbonBaseElement* item, int index) {
  if (item == nullptr) return;
  item->m_pParent = this;
  // Set before SetParentRibbonBar, because that call hands a button's panel down to the button's
  // own sub-items.
  item->m_pParentPanel = m_pParentPanel;
  item->SetParentRibbonBar(m_pRibbonBar);
  std::unique_ptr<CMFCRibbonBaseElement> owned(item);
  if (index < 0 || index >= GetSubItemCount()) {
    subItems_.push_back(std::move(owned));
  } else {
    subItems_.insert(subItems_.begin() + index, std::move(owned));
  }
  Changed(true);
}

BOOL CMFCRibbonButton::RemoveSubItem(int index) {
  if (index < 0 || index >= GetSubItemCount()) return FALSE;
  // Erasing destroys the item, so pointers obtained earlier from GetSubItem or FindByID become
  // invalid. Its destructor reports to the bar.
  subItems_.erase(subItems_.begin() + index);
  Changed(true);
  return TRUE;
}

void CMFCRibbonButton::RemoveAllSubItems() {
  subItems_.clear();
  Changed(true);
}

CMFCRibbonBaseElement* CMFCRibbonButton::GetSubItem(int index) const {
  return index >= 0 && index < GetSubItemCount() ? subItems_[static_cast<size_t>(index)].get() : nullptr;
}

CMFCRibbonBaseElement* CMFCRibbonButton::FindByID(UINT id) {
  if (m_nID == id) return this;
  // Depth first, with the button itself ahead of its sub-items, so when ids repeat the outermost
  // match on this branch is returned.
  for (auto& sub : subItems_) {
    if (CMFCRibbonBaseElement* found = sub->FindByID(id)) return found;
  }
  return nullptr;
}

void CMFCRibbonButton::GetElementsByID(UINT id, std::vector<CMFCRibbonBaseElement*>& found) {
  CMFCRibbonBaseElement::GetElementsByID(id, found);
  for (auto& sub : subItems_) sub->GetElementsByID(id, found);
}

void CMFCRibbonButton::GetElements(std::vector<CMFCRibbonBaseElement*>& found) {
  found.push_back(this);
  for (auto& sub : subItems_) sub->GetElements(found);
}

// Hands the bar and the panel down the whole tree of sub-items. This is how items added to a
// button before the button joined a panel come to know both.
void CMFCRibbonButton::SetParentRibbonBar(CMFCRibbonBar* ribbon) {
  m_pRibbonBar = ribbon;
  for (auto& sub : subItems_) {
    sub->m_pParentPanel = m_pParentPanel;
    sub->SetParentRibbonBar(ribbon);
  }
}

CMFCRibbonCheckBox::CMFCRibbonCheckBox(UINT id, const WCHAR* text) : CMFCRibbonButton(id, text) {}

// Id 0 means that a label has no command, and PostCommand ignores that id.
CMFCRibbonLabel::CMFCRibbonLabel(const WCHAR* text, BOOL /*multiLine*/) : CMFCRibbonButton(0, text) {}

CMFCRibbonSeparator::CMFCRibbonSeparator(BOOL horizontal)
    : CMFCRibbonBaseElement(0, nullptr), m_bHorizontal(horizontal) {}

CMFCRibbonEdit::CMFCRibbonEdit(UINT id, int width, const WCHAR* text, int image)
    : CMFCRibbonButton(id, text, image), m_nWidth(width) {}

void CMFCRibbonEdit::SetWidth(int width) {
  m_nWidth = width;
  Changed(true);
}

// A negative width asks for the default of 108 pixels; 0 is kept as given.
CMFCRibbonComboBox::CMFCRibbonComboBox(UINT id, BOOL hasEditBox, int width, const WCHAR* label, int image)
    : CMFCRibbonEdit(id, width < 0 ? kRibbonDefaultComboWidth : width, label, image),
      m_bHasEditBox(hasEditBox) {}

CMFCRibbonComboBox::~CMFCRibbonComboBox() = default;

int CMFCRibbonComboBox::AddItem(const WCHAR* text, DWORD_PTR data) {
  items_.push_back(Item{CString(text != nullptr ? text : u""), data});
  Changed(false);
  return GetCount() - 1;
}

// The pointer refers to the text stored in the item, so it must not be kept across changes to the
// list. An index out of range gives null.
const WCHAR* CMFCRibbonComboBox::GetItem(int index) const {
  return index >= 0 && index < GetCount() ? items_[static_cast<size_t>(index)].text.GetString() : nullptr;
}

// Returns 0 out of range, which a caller cannot tell from an item whose data is 0.
DWORD_PTR CMFCRibbonComboBox::GetItemData(int index) const {
  return index >= 0 && index < GetCount() ? items_[static_cast<size_t>(index)].data : 0;
}

void CMFCRibbonComboBox::RemoveAllItems() {
  items_.clear();
  m_nCurSel = -1;
  Changed(false);
}

BOOL CMFCRibbonComboBox::DeleteItem(int index) {
  if (index < 0 || index >= GetCount()) return FALSE;
  items_.erase(items_.begin() + index);
  // The selection follows its item. With item 3 selected, deleting 1 makes the selection 2,
  // deleting 3 clears it to -1, and deleting 5 leaves it alone.
  if (m_nCurSel == index) {
    m_nCurSel = -1;
  } else if (m_nCurSel > index) {
    --m_nCurSel;
  }
  Changed(false);
  return TRUE;
}

// An index of -1 clears the selection. No command is posted from here; ShowComboList does that
// after a choice by the user.
BOOL CMFCRibbonComboBox::SelectItem(int index) {
  if (index < -1 || index >= GetCount()) return FALSE;
  m_nCurSel = index;
  Changed(false);
  return TRUE;
}

BOOL CMFCRibbonComboBox::SelectItem(DWORD_PTR data) {
  for (int i = 0; i < GetCount(); ++i) {
    // i is an int, so this calls the overload taking an index and not this function again. When
    // several items carry the same data, the first one is selected.
    if (items_[static_cast<size_t>(i)].data == data) return SelectItem(i);
  }
  return FALSE;
}

BOOL CMFCRibbonComboBox::SelectItem(const WCHAR* text) {
  const int index = FindItem(text);
  return index >= 0 ? SelectItem(index) : FALSE;
}

// Ignores case and returns the first match. Null is looked up as the empty text.
int CMFCRibbonComboBox::FindItem(const WCHAR* text) const {
  for (int i = 0; i < GetCount(); ++i) {
    if (items_[static_cast<size_t>(i)].text.CompareNoCase(text != nullptr ? text : u"") == 0) return i;
  }
  return -1;
}

CMFCRibbonApplicationButton::CMFCRibbonApplicationButton() : CMFCRibbonButton(0, nullptr) {}
CMFCRibbonApplicationButton::CMFCRibbonApplicationButton(UINT bitmapId)
    : CMFCRibbonButton(0, nullptr), m_uiImage(bitmapId) {}

// A button that SetApplicationButton has already replaced has no bar pointer any more and skips
// this block. Otherwise the base destructor still calls ElementGone afterwards, while the bar
// pointer is set.
CMFCRibbonApplicationButton::~CMFCRibbonApplicationButton() {
  // The frame replaces and deletes its button while the ribbon still shows it.
  if (m_pRibbonBar != nullptr && m_pRibbonBar->m_pMainButton == this) {
    m_pRibbonBar->m_pMainButton = nullptr;
    m_pRibbonBar->ElementChanged(true);
  }
}

CMFCRibbonMainPanelButton::CMFCRibbonMainPanelButton(UINT id, const WCHAR* text, int image)
    : CMFCRibbonButton(id, text, image) {}

// ---- panels and categories ---------------------------------------------------------------

namespace {
// Gives null for a panel without a category as well as for a category without a bar, so callers
// test one result.
CMFCRibbonBar* RibbonOfCategory(const CMFCRibbonCategory* category) {
  return category != nullptr ? category->GetParentRibbonBar() : nullptr;
}
}  // namespace

CMFCRibbonPanel::CMFCRibbonPanel(const WCHAR* name, CMFCRibbonCategory* parent)
    : m_strName(name != nullptr ? name : u""), m_pParent(parent) {}

CMFCRibbonPanel::~CMFCRibbonPanel() = default;

void CMFCRibbonPanel::Add(CMFCRibbonBaseElement* element) { Insert(element, GetCount()); }

void CMFCRibbonPanel::AddSeparator() { Add(new CMFCRibbonSeparator()); }

// Takes ownership of a non-null element and returns FALSE for null. An index out of range appends,
// which is how Add works, since it passes the current count.
BOOL CMFCRibbonPanel::Insert(CMFCRibbonBaseElement* element, int index) {
  if (element == nullptr) return FALSE;
  element->m_pParentPanel = this;
  // A former sub-item may be inserted here; directly in a panel it has no parent button.
  element->m_pParent = nullptr;
  element->SetParentRibbonBar(RibbonOfCategory(m_pParent));
  std::unique_ptr<CMFCRibbonBaseElement> owned(element);
  if (index < 0 || index >= GetCount()) {
    elements_.push_back(std::move(owned));
  } else {
    elements_.insert(elements_.begin() + index, std::move(owned));
  }
  if (CMFCRibbonBar* ribbon = RibbonOfCategory(m_pParent)) ribbon->ElementChanged(true);
  return TRUE;
}

BOOL CMFCRibbonPanel::Remove(int index, BOOL destroy) {
  if (index < 0 || index >= GetCount()) return FALSE;
  auto at = elements_.begin() + index;
  // Without destroy the ownership passes to the caller, who must already hold the pointer, because
  // the return value reports success alone.
  if (!destroy) {
    CMFCRibbonBaseElement* kept = at->release();
    // The element lives on, so its destructor will not tell the bar now. Without this call the hot
    // or pressed pointer could still refer to an element that has left the ribbon.
    if (CMFCRibbonBar* ribbon = RibbonOfCategory(m_pParent)) ribbon->ElementGone(kept);
    kept->SetParentRibbonBar(nullptr);
    kept->m_pParentPanel = nullptr;
  }
  elements_.erase(at);
  if (CMFCRibbonBar* ribbon = RibbonOfCategory(m_pParent)) ribbon->ElementChanged(true);
  return TRUE;
}

CMFCRibbonBaseElement* CMFCRibbonPanel::GetElement(int index) const {
  return index >= 0 && index < GetCount() ? elements_[static_cast<size_t>(index)].get() : nullptr;
}

void CMFCRibbonPanel::SetName(const WCHAR* name) {
  m_strName = name != nullptr ? name : u"";
  if (CMFCRibbonBar* ribbon = RibbonOfCategory(m_pParent)) ribbon->ElementChanged(true);
}

CMFCRibbonBaseElement* CMFCRibbonPanel::FindByID(UINT id) const {
  for (const auto& e : elements_) {
    if (CMFCRibbonBaseElement* found = e->FindByID(id)) return found;
  }
  return nullptr;
}

void CMFCRibbonPanel::GetElementsByID(UINT id, std::vector<CMFCRibbonBaseElement*>& found) const {
  for (const auto& e : elements_) e->GetElementsByID(id, found);
}

void CMFCRibbonPanel::GetElements(std::vector<CMFCRibbonBaseElement*>& found) const {
  for (const auto& e : elements_) e->GetElements(found);
}

CMFCRibbonMainPanel::CMFCRibbonMainPanel(CMFCRibbonCategory* parent) : CMFCRibbonPanel(nullptr, parent) {}
CMFCRibbonMainPanel::~CMFCRibbonMainPanel() = default;

// Takes ownership. The bottom buttons sit in a list of their own, so GetCount and GetElement leave
// them out, whereas the searches below cover both lists. ShowApplicationMenu puts them last, after
// a separator.
void CMFCRibbonMainPanel::AddToBottom(CMFCRibbonMainPanelButton* button) {
  if (button == nullptr) return;
  CMFCRibbonBaseElement* element = button;
  element->m_pParentPanel = this;
  element->SetParentRibbonBar(RibbonOfCategory(m_pParent));
  bottom_.emplace_back(button);
}

CMFCRibbonBaseElement* CMFCRibbonMainPanel::GetBottomElement(int index) const {
  return index >= 0 && index < GetBottomCount() ? bottom_[static_cast<size_t>(index)].get() : nullptr;
}

CMFCRibbonBaseElement* CMFCRibbonMainPanel::FindByID(UINT id) const {
  if (CMFCRibbonBaseElement* found = CMFCRibbonPanel::FindByID(id)) return found;
  for (const auto& e : bottom_) {
    if (CMFCRibbonBaseElement* found = e->FindByID(id)) return found;
  }
  return nullptr;
}

void CMFCRibbonMainPanel::GetElementsByID(UINT id, std::vector<CMFCRibbonBaseElement*>& found) const {
  CMFCRibbonPanel::GetElementsByID(id, found);
  for (const auto& e : bottom_) e->GetElementsByID(id, found);
}

void CMFCRibbonMainPanel::GetElements(std::vector<CMFCRibbonBaseElement*>& found) const {
  CMFCRibbonPanel::GetElements(found);
  for (const auto& e : bottom_) e->GetElements(found);
}

CMFCRibbonCategory::CMFCRibbonCategory(CMFCRibbonBar* parent, const WCHAR* name, UINT smallImages,
                                       UINT largeImages)
    : m_pParentRibbonBar(parent),
      m_strName(name != nullptr ? name : u""),
      m_uiSmallImages(smallImages),
      m_uiLargeImages(largeImages) {}

CMFCRibbonCategory::~CMFCRibbonCategory() = default;

// The category keeps ownership of the returned panel, so callers must not delete it. An index out
// of range appends.
CMFCRibbonPanel* CMFCRibbonCategory::AddPanel(const WCHAR* name, int index) {
  std::unique_ptr<CMFCRibbonPanel> panel(new CMFCRibbonPanel(name, this));
  CMFCRibbonPanel* added = panel.get();
  if (index < 0 || index >= GetPanelCount()) {
    panels_.push_back(std::move(panel));
  } else {
    panels_.insert(panels_.begin() + index, std::move(panel));
  }
  if (m_pParentRibbonBar != nullptr) m_pParentRibbonBar->ElementChanged(true);
  return added;
}

CMFCRibbonPanel* CMFCRibbonCategory::GetPanel(int index) const {
  return index >= 0 && index < GetPanelCount() ? panels_[static_cast<size_t>(index)].get() : nullptr;
}

BOOL CMFCRibbonCategory::RemovePanel(int index) {
  if (index < 0 || index >= GetPanelCount()) return FALSE;
  // The panel's elements are destroyed with it, and their destructors clear the bar's hot and
  // pressed pointers when those refer to them.
  panels_.erase(panels_.begin() + index);
  if (m_pParentRibbonBar != nullptr) m_pParentRibbonBar->ElementChanged(true);
  return TRUE;
}

void CMFCRibbonCategory::SetName(const WCHAR* name) {
  m_strName = name != nullptr ? name : u"";
  if (m_pParentRibbonBar != nullptr) m_pParentRibbonBar->ElementChanged(true);
}

BOOL CMFCRibbonCategory::IsActive() const {
  return m_pParentRibbonBar != nullptr && m_pParentRibbonBar->GetActiveCategory() == this;
}

CMFCRibbonBaseElement* CMFCRibbonCategory::FindByID(UINT id) const {
  for (const auto& p : panels_) {
    if (CMFCRibbonBaseElement* found = p->FindByID(id)) return found;
  }
  return nullptr;
}

void CMFCRibbonCategory::GetElementsByID(UINT id, std::vector<CMFCRibbonBaseElement*>& found) const {
  for (const auto& p : panels_) p->GetElementsByID(id, found);
}

void CMFCRibbonCategory::GetElements(std::vector<CMFCRibbonBaseElement*>& found) const {
  for (const auto& p : panels_) p->GetElements(found);
}

// ---- the bar: structure ------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CMFCRibbonBar, CWnd)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_WM_SIZE()
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_MESSAGE(WM_IDLEUPDATECMDUI, OnIdleUpdateCmdUI)
ON_MESSAGE(WM_LBUTTONDBLCLK, OnDoubleClick)
ON_MESSAGE(WM_MOUSELEAVE, OnMouseLeave)
ON_MESSAGE(WM_CAPTURECHANGED, OnCaptureChanged)
END_MESSAGE_MAP()

CMFCRibbonBar::CMFCRibbonBar() = default;

CMFCRibbonBar::~CMFCRibbonBar() {
  // The window goes first, while the handlers of this class can still answer it.
  if (m_hWnd != nullptr) DestroyWindow();
  // The bar does not own the application button. Clearing the button's bar pointer keeps its
  // destructor from calling into a bar that no longer exists.
  if (m_pMainButton != nullptr) m_pMainButton->m_pRibbonBar = nullptr;
  m_pMainButton = nullptr;
  m_pActiveCategory = nullptr;
  // Element destructors call ElementGone on this bar, so the containers are emptied here, while
  // the bar's members are still alive, and not left to member destruction.
  categories_.clear();
  tabElements_.clear();
  mainCategory_.reset();
}

BOOL CMFCRibbonBar::Create(CWnd* parent, DWORD style, UINT id) {
  if (parent == nullptr || parent->m_hWnd == nullptr) return FALSE;
  CRect client;
  parent->GetClientRect(&client);
  // The bar has no window yet, so its first height is measured with the parent's font.
  const RibbonMetrics m(RibbonFont(parent->m_hWnd));
  const int height = m.tabRow + (m_bMinimized ? 0 : m.panels);
  // The low word holds bar styles (the edge), not window styles.
  const DWORD windowStyle = (style & 0xFFFF0000u) | WS_CHILD | WS_CLIPSIBLINGS;
  // CS_DBLCLKS is what makes Windows send WM_LBUTTONDBLCLK, on which minimising by a double click
  // on a tab depends.
  if (!CreateEx(0, AfxRegisterWndClass(CS_DBLCLKS), u"Ribbon", windowStyle,
                CRect(0, 0, client.Width(), height), parent, id)) {
    return FALSE;
  }
  // A CFrameWndEx takes the bar as its first pane at the top and lays itself out around it. Under
  // another kind of parent the bar stays at 0,0 with the width the client area had at creation.
  if (auto* frame = dynamic_cast<CFrameWndEx*>(parent)) {
    frame->AddPaneFirst(this, CBRS_ALIGN_TOP);
    frame->RecalcLayout();
  }
  return TRUE;
}

CMFCRibbonCategory* CMFCRibbonBar::AddCategory(const WCHAR* name, UINT smallImages, UINT largeImages,
                                               int index) {
  std::unique_ptr<CMFCRibbonCategory> category(new CMFCRibbonCategory(this, name, smallImages, largeImages));
  CMFCRibbonCategory* added = category.get();
  if (index < 0 || index >= GetCategoryCount()) {
    categories_.push_back(std::move(category));
  } else {
    categories_.insert(categories_.begin() + index, std::move(category));
  }
  // The first category becomes the active one. So does a category added after the active one went
  // away without a visible neighbour to take its place.
  if (m_pActiveCategory == nullptr) m_pActiveCategory = added;
  ElementChanged(true);
  return added;
}

int CMFCRibbonBar::GetVisibleCategoryCount() const {
  return static_cast<int>(std::count_if(categories_.begin(), categories_.end(),
                                        [](const auto& c) { return c->IsVisible(); }));
}

CMFCRibbonCategory* CMFCRibbonBar::GetCategory(int index) const {
  return index >= 0 && index < GetCategoryCount() ? categories_[static_cast<size_t>(index)].get() : nullptr;
}

int CMFCRibbonBar::GetCategoryIndex(const CMFCRibbonCategory* category) const {
  for (int i = 0; i < GetCategoryCount(); ++i) {
    if (categories_[static_cast<size_t>(i)].get() == category) return i;
  }
  return -1;
}

BOOL CMFCRibbonBar::RemoveCategory(int index) {
  CMFCRibbonCategory* category = GetCategory(index);
  if (category == nullptr) return FALSE;
  if (m_pActiveCategory == category) {
    // Hiding the category first reuses ShowCategory's choice of a neighbour, so the active pointer
    // does not refer to the category that is erased below.
    ShowCategory(index, FALSE);
    if (m_pActiveCategory == category) m_pActiveCategory = nullptr;
  }
  categories_.erase(categories_.begin() + index);
  ElementChanged(true);
  return TRUE;
}

void CMFCRibbonBar::RemoveAllCategories() {
  // Cleared before the categories die, so nothing that runs during their destruction follows a
  // dangling pointer. The main category and the tab elements stay.
  m_pActiveCategory = nullptr;
  categories_.clear();
  ElementChanged(true);
}

CMFCRibbonMainPanel* CMFCRibbonBar::AddMainCategory(const WCHAR* name, UINT smallImages, UINT largeImages) {
  if (mainCategory_ == nullptr) {
    mainCategory_.reset(new CMFCRibbonCategory(this, name, smallImages, largeImages));
    // The panel goes straight into the list because AddPanel would create a plain CMFCRibbonPanel.
    // The casts of panel 0 here and in ShowApplicationMenu rely on the main panel being there.
    mainCategory_->panels_.emplace_back(new CMFCRibbonMainPanel(mainCategory_.get()));
  } else {
    // A second call renames the existing main category and changes its images; the elements
    // already added stay.
    mainCategory_->SetName(name);
    mainCategory_->m_uiSmallImages = smallImages;
    mainCategory_->m_uiLargeImages = largeImages;
  }
  ElementChanged(true);
  return static_cast<CMFCRibbonMainPanel*>(mainCategory_->GetPanel(0));
}

void CMFCRibbonBar::SetApplicationButton(CMFCRibbonApplicationButton* button, CSize size) {
  // The bar does not own the button. The one replaced is detached, so that its later destruction
  // leaves the bar alone.
  if (m_pMainButton != nullptr && m_pMainButton != button) m_pMainButton->m_pRibbonBar = nullptr;
  m_pMainButton = button;
  m_sizeMainButton = size;
  if (button != nullptr) button->m_pRibbonBar = this;
  ElementChanged(true);
}

// Takes ownership. These elements stand at the right end of the tab row and stay visible whichever
// category is active.
void CMFCRibbonBar::AddToTabs(CMFCRibbonBaseElement* element) {
  if (element == nullptr) return;
  element->m_pParentPanel = nullptr;
  element->m_pParent = nullptr;
  element->SetParentRibbonBar(this);
  tabElements_.emplace_back(element);
  ElementChanged(true);
}

CMFCRibbonBaseElement* CMFCRibbonBar::GetTabElement(int index) const {
  return index >= 0 && index < GetTabElementCount() ? tabElements_[static_cast<size_t>(index)].get() : nullptr;
}

// The tab elements come first, then the main category, then the categories in order. visibleOnly
// skips hidden categories but does not look at the visibility of single elements. The application
// button is not searched.
CMFCRibbonBaseElement* CMFCRibbonBar::FindByID(UINT id, BOOL visibleOnly, BOOL /*excludeQuickAccess*/) const {
  for (const auto& e : tabElements_) {
    if (CMFCRibbonBaseElement* found = e->FindByID(id)) return found;
  }
  if (mainCategory_ != nullptr) {
    if (CMFCRibbonBaseElement* found = mainCategory_->FindByID(id)) return found;
  }
  for (const auto& c : categories_) {
    if (visibleOnly && !c->IsVisible()) continue;
    if (CMFCRibbonBaseElement* found = c->FindByID(id)) return found;
  }
  return nullptr;
}

void CMFCRibbonBar::GetElementsByID(UINT id, std::vector<CMFCRibbonBaseElement*>& found) const {
  for (const auto& e : tabElements_) e->GetElementsByID(id, found);
  if (mainCategory_ != nullptr) mainCategory_->GetElementsByID(id, found);
  for (const auto& c : categories_) c->GetElementsByID(id, found);
}

// Compares addresses and does not dereference the argument, so it can be asked about a pointer
// whose element may have been deleted. Sub-items at any depth count as owned.
bool CMFCRibbonBar::Owns(const CMFCRibbonBaseElement* element) const {
  std::vector<CMFCRibbonBaseElement*> all;
  for (const auto& e : tabElements_) e->GetElements(all);
  if (mainCategory_ != nullptr) mainCategory_->GetElements(all);
  for (const auto& c : categories_) c->GetElements(all);
  return std::find(all.begin(), all.end(), element) != all.end();
}

// Called from the base destructor, when the derived part of the element is already gone, so the
// address is compared and nothing is read through it.
void CMFCRibbonBar::ElementGone(const CMFCRibbonBaseElement* element) {
  if (m_pPressed == element) m_pPressed = nullptr;
  if (m_pHot == element) {
    m_pHot = nullptr;
    if (QWidget* w = RibbonWidget(m_hWnd)) w->setToolTip(QString());
  }
  layoutDirty_ = true;
}

void CMFCRibbonBar::ElementChanged(bool relayout) {
  if (relayout) layoutDirty_ = true;
  // Asks for a repaint and draws nothing yet, so a series of changes can end in one paint. FALSE
  // skips erasing because OnPaint fills the whole client area.
  if (m_hWnd != nullptr) ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

// ---- categories, minimised state, settings ---------------------------------------------

BOOL CMFCRibbonBar::ShowCategory(int index, BOOL show) {
  CMFCRibbonCategory* category = GetCategory(index);
  if (category == nullptr) return FALSE;
  category->m_bIsVisible = show ? TRUE : FALSE;
  if (!show && m_pActiveCategory == category) {
    m_pActiveCategory = nullptr;
    // The neighbours to the right are tried first, then those to the left. With four categories
    // and number 1 active, hiding it activates 2; if 2 and 3 are hidden, it activates 0. If none
    // is visible, no category is active.
    for (int i = index + 1; i < GetCategoryCount() && m_pActiveCategory == nullptr; ++i) {
      if (GetCategory(i)->IsVisible()) m_pActiveCategory = GetCategory(i);
    }
    for (int i = index - 1; i >= 0 && m_pActiveCategory == nullptr; --i) {
      if (GetCategory(i)->IsVisible()) m_pActiveCategory = GetCategory(i);
    }
  } else if (show && m_pActiveCategory == nullptr) {
    m_pActiveCategory = category;
  }
  ElementChanged(true);
  return TRUE;
}

BOOL CMFCRibbonBar::SetActiveCategory(CMFCRibbonCategory* category) {
  // Refuses null, a category of another bar and a hidden one. Asking for the category that is
  // already active succeeds without any work.
  if (category == nullptr || GetCategoryIndex(category) < 0 || !category->IsVisible()) return FALSE;
  if (m_pActiveCategory != category) {
    m_pActiveCategory = category;
    ElementChanged(true);
    // The newly shown elements take their states now, not at the next idle moment.
    UpdateCommandStates(TRUE);
  }
  return TRUE;
}

void CMFCRibbonBar::ToggleMinimizeState() { SetMinimized(!m_bMinimized); }

void CMFCRibbonBar::SetMinimized(BOOL minimized) {
  if ((m_bMinimized != FALSE) == (minimized != FALSE)) return;
  // Closing first releases the mouse and shrinks the window to the tab row, so RecalcLayout below
  // compares the new height with a window that is not dropped down.
  CloseDropDown();
  m_bMinimized = minimized ? TRUE : FALSE;
  // The elements under the mouse may disappear or move with the panels, so neither pointer may
  // carry over into the new state.
  m_pHot = nullptr;
  m_pPressed = nullptr;
  RecalcLayout();
}

void CMFCRibbonBar::EnableToolTips(BOOL tips, BOOL descriptions) {
  m_bToolTips = tips;
  m_bToolTipDescriptions = descriptions;
}

void CMFCRibbonBar::SetWindows7Look(BOOL on, BOOL recalc) {
  m_bWindows7Look = on ? TRUE : FALSE;
  if (recalc) {
    RecalcLayout();
  } else {
    ElementChanged(true);
  }
}

BOOL CMFCRibbonBar::LoadState(const WCHAR* /*profileName*/, int /*index*/, UINT /*id*/) { return TRUE; }
BOOL CMFCRibbonBar::SaveState(const WCHAR* /*profileName*/, int /*index*/, UINT /*id*/) { return TRUE; }

CFrameWnd* CMFCRibbonBar::GetParentFrame() const {
  // Climbs from the bar's parent upwards, since the bar may sit inside other windows. Windows
  // without a permanent C++ object are passed over, and without a window of its own the bar has no
  // frame.
  for (HWND h = m_hWnd != nullptr ? ::GetParent(m_hWnd) : nullptr; h != nullptr; h = ::GetParent(h)) {
    if (auto* frame = dynamic_cast<CFrameWnd*>(CWnd::FromHandlePermanent(h))) return frame;
  }
  return nullptr;
}

// ---- layout --------------------------------------------------------------------------

int CMFCRibbonBar::GetRibbonHeight() const {
  const RibbonMetrics m(RibbonFont(m_hWnd));
  // dropped_ is left out on purpose of the result: a minimised bar reports the tab row alone even
  // while its panels are down, so the drop-down covers the view without taking space from it.
  return m.tabRow + (m_bMinimized ? 0 : m.panels);
}

CRect CMFCRibbonBar::MinimizeButtonRect() const {
  CRect client;
  if (m_hWnd != nullptr) GetClientRect(&client);
  const RibbonMetrics m(RibbonFont(m_hWnd));
  const int side = m.tabRow - 6;
  // With a client width of 800 and a tab row of 26, the side is 20 and the square runs from 776 to
  // 796 across and from 3 to 23 down.
  return CRect(client.right - side - 4, 3, client.right - 4, 3 + side);
}

CRect CMFCRibbonBar::ApplicationButtonRect() const {
  // The empty rectangle means that there is no button: PtInRect fails on it, the tabs start
  // further left and nothing is painted.
  if (m_pMainButton == nullptr && mainCategory_ == nullptr) return CRect();
  const RibbonMetrics m(RibbonFont(m_hWnd));
  const CString name = mainCategory_ != nullptr ? mainCategory_->GetName() : CString();
  // A given width of 60 and a name 50 pixels wide give max(60, 74) = 74. A given width of 0 or
  // less counts as 48.
  const int width = std::max(m_sizeMainButton.cx > 0 ? static_cast<int>(m_sizeMainButton.cx) : 48,
                             m.Width(name) + 24);
  return CRect(2, 2, 2 + width, m.tabRow);
}

void CMFCRibbonBar::EnsureLayout() {
  // Several changes between two paints or hit tests cost a single layout.
  if (!layoutDirty_) return;
  CRect client;
  if (m_hWnd != nullptr) GetClientRect(&client);
  LayoutElements(client.Width());
}

void CMFCRibbonBar::LayoutElements(int width) {
  layoutDirty_ = false;
  const RibbonMetrics m(RibbonFont(m_hWnd));
  std::vector<CMFCRibbonBaseElement*> all;
  for (const auto& e : tabElements_) e->GetElements(all);
  if (mainCategory_ != nullptr) mainCategory_->GetElements(all);
  for (const auto& c : categories_) {
    c->GetElements(all);
    c->m_rectTab.SetRectEmpty();
    for (const auto& p : c->panels_) p->m_rect.SetRectEmpty();
  }
  // Sub-items and the elements of inactive categories are emptied too. What is not placed below
  // keeps an empty rectangle, which PtInRect does not hit, so no position from an earlier layout
  // survives.
  for (CMFCRibbonBaseElement* e : all) e->m_rect.SetRectEmpty();

  // The tab row: application button, tabs, then from the right the minimise button and
  // the tab elements.
  int x = 2;
  const CRect app = ApplicationButtonRect();
  if (!app.IsRectEmpty()) x = app.right + 4;
  for (const auto& c : categories_) {
    if (!c->IsVisible()) continue;
    const int w = m.Width(c->GetName()) + 24;
    c->m_rectTab = CRect(x, 3, x + w, m.tabRow);
    x += w;
  }
  // Leaves room for the minimise button. With a width of 800 and a tab row of 26 the elements end
  // at 772, 4 pixels before that button starts.
  int right = width - m.tabRow - 2;
  // Positions are given from the right, so walking backwards puts the last element added at the
  // far right and keeps the order of adding from left to right.
  for (auto it = tabElements_.rbegin(); it != tabElements_.rend(); ++it) {
    CMFCRibbonBaseElement* e = it->get();
    if (!e->IsVisible()) continue;
    auto* button = dynamic_cast<CMFCRibbonButton*>(e);
    const int w = m.Width(e->GetText()) + 12 + (button != nullptr && button->HasMenu() ? kRibbonArrowWidth : 0);
    e->m_rect = CRect(right - w, 3, right, m.tabRow - 1);
    right -= w + 2;
  }
  if (!PanelsShown()) return;

  // The panels of the active category, left to right; in each, a large element takes a
  // column, small ones stack three to a column, a separator ends the column.
  const int top = m.tabRow + kRibbonMargin;
  const int contentHeight = kRibbonSmallRows * m.row;
  int panelLeft = 2;
  for (const auto& p : m_pActiveCategory->panels_) {
    // cx is the left edge of the current column, row the next free row in it and columnWidth its
    // widest element so far.
    int cx = panelLeft + 4;
    int columnWidth = 0;
    int row = 0;
    // Ends a column of small elements by moving past its widest one and a gap of 2. With no
    // element in the column it moves nothing, so it may be called at any point.
    auto flush = [&] {
      if (row > 0) cx += columnWidth + 2;
      row = 0;
      columnWidth = 0;
    };
    for (const auto& owned : p->elements_) {
      CMFCRibbonBaseElement* e = owned.get();
      if (!e->IsVisible()) continue;
      if (e->IsSeparator()) {
        flush();
        // The line gets a rectangle 3 pixels wide in a slot of 6, and the painter draws it through
        // the middle.
        e->m_rect = CRect(cx + 1, top, cx + 4, top + contentHeight);
        cx += 6;
        continue;
      }
      auto* button = dynamic_cast<CMFCRibbonButton*>(e);
      // Labels and edit fields are buttons by class, so they are excluded here and stacked as
      // small elements even when they report themselves as large. Combo boxes derive from the edit
      // field and are covered by that test.
      if (button != nullptr && button->IsLarge() && !RibbonIsLabel(e) &&
          !e->IsKindOf(RUNTIME_CLASS(CMFCRibbonEdit))) {
        flush();
        // The widest of the minimum, the image and the text lines counts. An image 32 wide asks
        // for 44 and a line of 50 pixels for 62, so the button becomes 62 wide.
        int w = std::max(kRibbonMinLargeWidth, RibbonElementImage(e, true).width() + 12);
        const QFontMetrics fm(m.font);
        for (const QString& line : RibbonLargeText(RibbonPlain(e->GetText())).split(u'\n')) {
          w = std::max(w, fm.horizontalAdvance(line) + 12);
        }
        e->m_rect = CRect(cx, top, cx + w, top + contentHeight);
        cx += w + 2;
        continue;
      }
      int w = m.Width(e->GetText()) + 12;
      if (auto* combo = dynamic_cast<CMFCRibbonComboBox*>(e)) {
        // GetWidth is the box alone; a label needs its own width plus 6 in front of it. This
        // replaces the width computed above.
        w = combo->GetWidth() + (combo->GetText().IsEmpty() ? 0 : m.Width(combo->GetText()) + 6);
      } else if (e->IsKindOf(RUNTIME_CLASS(CMFCRibbonCheckBox))) {
        w += 18;
      } else if (button != nullptr && !RibbonIsLabel(e)) {
        if (button->HasMenu()) w += kRibbonArrowWidth;
        const QImage image = RibbonElementImage(e, false);
        if (!image.isNull()) w += image.width() + 4;
      }
      // A fourth small element starts a new column. Widths 40, 60 and 50 from cx = 6 make a column
      // 60 wide, so the fourth element starts at 6 + 60 + 2 = 68.
      if (row == kRibbonSmallRows) flush();
      // An element keeps its own width and not the column's, so the free space beside a narrow one
      // does not react to the mouse.
      e->m_rect = CRect(cx, top + row * m.row, cx + w, top + (row + 1) * m.row);
      columnWidth = std::max(columnWidth, w);
      ++row;
    }
    // The last column is still open here; without this call its width would be missing from the
    // panel.
    flush();
    // A name longer than the content widens the panel, so captions of neighbouring panels do not
    // overlap.
    const int panelWidth = std::max(cx - panelLeft + 2, m.Width(p->GetName()) + 16);
    p->m_rect = CRect(panelLeft, m.tabRow + 1, panelLeft + panelWidth, m.tabRow + m.panels - 1);
    panelLeft += panelWidth + 2;
  }
}

void CMFCRibbonBar::RecalcLayout() {
  CloseDropDown();
  CRect client;
  if (m_hWnd != nullptr) GetClientRect(&client);
  LayoutElements(client.Width());
  // Without a window the rectangles are still computed, from a width of 0, and there is nothing to
  // resize or repaint.
  if (m_hWnd == nullptr) return;
  const int height = GetRibbonHeight();
  // The window and the frame are touched when the height really differs, after a change of the
  // minimised state or the font for instance. Otherwise a repaint is enough.
  if (client.Height() != height) {
    CRect r;
    GetWindowRect(&r);
    SetWindowPos(nullptr, 0, 0, r.Width(), height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (CFrameWnd* frame = GetParentFrame()) frame->RecalcLayout();
  }
  Invalidate(FALSE);
}

CMFCRibbonBaseElement* CMFCRibbonBar::HitTest(CPoint point) {
  EnsureLayout();
  // Sub-items are not listed, because they appear in popup menus and have no place on the bar.
  std::vector<CMFCRibbonBaseElement*> shown;
  for (const auto& e : tabElements_) shown.push_back(e.get());
  if (PanelsShown()) {
    for (const auto& p : m_pActiveCategory->panels_) {
      for (const auto& e : p->elements_) shown.push_back(e.get());
    }
  }
  for (CMFCRibbonBaseElement* e : shown) {
    // Disabled elements and labels are returned as well, so they can show a tip; ClickElement
    // turns their clicks away. Separators are not hit.
    if (e->IsVisible() && !e->IsSeparator() && e->m_rect.PtInRect(point)) return e;
  }
  return nullptr;
}

// ---- command states ------------------------------------------------------------------

void CMFCRibbonBar::UpdateElementState(CMFCRibbonBaseElement* element, BOOL disableIfNoHandler) {
  CFrameWnd* frame = GetParentFrame();
  // These run no command, so there is nothing to ask a handler, and without a frame there is
  // nobody to ask.
  if (frame == nullptr || element->IsSeparator() || RibbonIsLabel(element)) return;
  // A menu button runs no command of its own: nobody handling its id leaves it usable.
  if (auto* button = dynamic_cast<CMFCRibbonButton*>(element);
      button != nullptr && button->HasMenu() && !button->IsDefaultCommand()) {
    disableIfNoHandler = FALSE;
  }
  CRibbonCmdUI ui(element);
  ui.DoUpdate(frame, disableIfNoHandler);
}

void CMFCRibbonBar::UpdateCommandStates(BOOL disableIfNoHandler) {
  if (GetParentFrame() == nullptr) return;
  // A handler may change the ribbon while it is asked: collect first.
  std::vector<CMFCRibbonBaseElement*> shown;
  for (const auto& e : tabElements_) shown.push_back(e.get());
  // Tests the category and not whether the panels are shown, so the states are already right when
  // a minimised bar drops down. Sub-items wait until their menu opens.
  if (m_pActiveCategory != nullptr) {
    for (const auto& p : m_pActiveCategory->panels_) {
      for (const auto& e : p->elements_) shown.push_back(e.get());
    }
  }
  for (CMFCRibbonBaseElement* e : shown) {
    // The handler of an earlier element may have deleted a later one in the list, so ownership is
    // checked again before each use.
    if (Owns(e)) UpdateElementState(e, disableIfNoHandler);
  }
}

LRESULT CMFCRibbonBar::OnIdleUpdateCmdUI(WPARAM wParam, LPARAM /*lParam*/) {
  // wParam carries the choice whether commands without a handler become disabled.
  UpdateCommandStates(wParam != 0 ? TRUE : FALSE);
  return 0;
}

// ---- clicks ----------------------------------------------------------------------------

void CMFCRibbonBar::PostCommand(UINT id) const {
  // 0 is what TrackPopupMenu returns for a cancelled menu and what an element without a command
  // carries, so callers can pass their result on unchecked.
  if (id == 0) return;
  CFrameWnd* frame = GetParentFrame();
  // Without a frame the direct parent gets the message. The id travels in the low word of wParam,
  // so its low 16 bits arrive, and the 0 in the high word marks a menu command.
  const HWND target = frame != nullptr ? frame->m_hWnd : ::GetParent(m_hWnd);
  // Posted: the handler may rebuild the very element that was clicked.
  if (target != nullptr) ::PostMessageW(target, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
}

namespace {

// The popup of a list of elements; sub-items of sub-items become submenus.
void RibbonFillMenu(HMENU menu, const std::vector<CMFCRibbonBaseElement*>& items) {
  for (CMFCRibbonBaseElement* e : items) {
    if (!e->IsVisible()) continue;
    if (e->IsSeparator()) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    // Labels appear greyed, since they explain the entries and cannot be chosen.
    const UINT state = (e->IsDisabled() || RibbonIsLabel(e) ? MF_GRAYED : 0) |
                       (e->IsChecked() || e->IsRadioChecked() ? MF_CHECKED : 0);
    auto* button = dynamic_cast<CMFCRibbonButton*>(e);
    if (button != nullptr && button->HasMenu()) {
      HMENU sub = CreatePopupMenu();
      std::vector<CMFCRibbonBaseElement*> subItems;
      for (int i = 0; i < button->GetSubItemCount(); ++i) subItems.push_back(button->GetSubItem(i));
      RibbonFillMenu(sub, subItems);
      // From here on the submenu belongs to its parent menu, so the callers' DestroyMenu on the
      // outermost popup frees the whole tree.
      AppendMenuW(menu, MF_POPUP | state, reinterpret_cast<UINT_PTR>(sub), e->GetText().GetString());
    } else {
      AppendMenuW(menu, MF_STRING | state, e->GetID(), e->GetText().GetString());
    }
  }
}

}  // namespace

void CMFCRibbonBar::ShowSubItemMenu(CMFCRibbonButton* button) {
  std::vector<CMFCRibbonBaseElement*> items;
  for (int i = 0; i < button->GetSubItemCount(); ++i) {
    CMFCRibbonBaseElement* sub = button->GetSubItem(i);
    // The states must be current before RibbonFillMenu copies them into the menu as greyed and
    // checked flags.
    UpdateElementState(sub, TRUE);
    items.push_back(sub);
  }
  // The menu opens below the button, flush with its left edge. TrackPopupMenu wants screen
  // coordinates, hence the conversion.
  CPoint at(button->m_rect.left, button->m_rect.bottom);
  ClientToScreen(&at);
  HMENU menu = CreatePopupMenu();
  RibbonFillMenu(menu, items);
  // The button may be gone once the menu returns (posted messages run meanwhile).
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, at.x, at.y, 0,
                     m_hWnd, nullptr));
  DestroyMenu(menu);
  // TPM_RETURNCMD makes the menu return the chosen id and send no command itself, so this is the
  // one place that posts it. A cancelled menu gives 0, which PostCommand drops.
  PostCommand(chosen);
}

void CMFCRibbonBar::ShowComboList(CMFCRibbonComboBox* combo) {
  HMENU menu = CreatePopupMenu();
  for (int i = 0; i < combo->GetCount(); ++i) {
    // The ids are the index plus 1, because 0 has to mean that nothing was chosen. Index 2 becomes
    // id 3 and is turned back into 2 below.
    AppendMenuW(menu, MF_STRING | (i == combo->GetCurSel() ? MF_CHECKED : 0), static_cast<UINT_PTR>(i + 1),
                combo->GetItem(i));
  }
  // The list opens under the box and not under the label: with a right edge at 200 and a box of
  // 108 it starts at 92.
  CPoint at(combo->m_rect.right - combo->GetWidth(), combo->m_rect.bottom);
  ClientToScreen(&at);
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, at.x, at.y, 0,
                     m_hWnd, nullptr));
  DestroyMenu(menu);
  // Messages handled while the menu was open may have deleted the combo box, so it is looked up by
  // address before it is used again.
  if (chosen == 0 || !Owns(combo)) return;
  // The selection is set before the command is posted, so the handler reads the new choice. If the
  // list shrank meanwhile and the index no longer exists, nothing is posted.
  if (combo->SelectItem(static_cast<int>(chosen) - 1)) PostCommand(combo->GetID());
}

void CMFCRibbonBar::ShowApplicationMenu() {
  if (mainCategory_ == nullptr) return;
  auto* main = static_cast<CMFCRibbonMainPanel*>(mainCategory_->GetPanel(0));
  std::vector<CMFCRibbonBaseElement*> upper;
  std::vector<CMFCRibbonBaseElement*> bottom;
  for (int i = 0; i < main->GetCount(); ++i) upper.push_back(main->GetElement(i));
  for (int i = 0; i < main->GetBottomCount(); ++i) bottom.push_back(main->GetBottomElement(i));
  // Both groups are collected first and then updated, so the menu is filled with states that are
  // current.
  for (CMFCRibbonBaseElement* e : upper) UpdateElementState(e, TRUE);
  for (CMFCRibbonBaseElement* e : bottom) UpdateElementState(e, TRUE);
  HMENU menu = CreatePopupMenu();
  RibbonFillMenu(menu, upper);
  // The separator appears when both groups have elements, so the menu does not begin or end with
  // it.
  if (!upper.empty() && !bottom.empty()) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  RibbonFillMenu(menu, bottom);
  const CRect app = ApplicationButtonRect();
  CPoint at(app.left, app.bottom);
  ClientToScreen(&at);
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, at.x, at.y, 0,
                     m_hWnd, nullptr));
  DestroyMenu(menu);
  PostCommand(chosen);
}

void CMFCRibbonBar::ClickElement(CMFCRibbonBaseElement* element, CPoint point) {
  if (element->IsDisabled() || RibbonIsLabel(element) || element->IsSeparator()) return;
  // A combo box is a CMFCRibbonButton too, so it must be recognised before the button code below.
  if (auto* combo = dynamic_cast<CMFCRibbonComboBox*>(element)) {
    ShowComboList(combo);
    return;
  }
  auto* button = dynamic_cast<CMFCRibbonButton*>(element);
  if (button != nullptr && button->HasMenu()) {
    const CRect r = button->m_rect;
    // The arrow part: the bottom of a large button, the right end of a small one.
    const bool onArrow = button->IsLarge() ? point.y >= r.bottom - kRibbonLargeArrowHeight
                                           : point.x >= r.right - kRibbonArrowWidth;
    // With a default command the button has two parts: the arrow opens the menu and the rest runs
    // the command. For a small button from 10 to 90 the arrow part starts at x = 76. Without a
    // default command a click anywhere opens the menu.
    if (!button->IsDefaultCommand() || onArrow) {
      ShowSubItemMenu(button);
      return;
    }
  }
  PostCommand(element->GetID());
}

void CMFCRibbonBar::OnLButtonDown(UINT /*flags*/, CPoint point) {
  EnsureLayout();
  CRect client;
  GetClientRect(&client);
  // The drop-down holds the mouse capture, so clicks outside the bar arrive here too, with
  // coordinates outside the client area.
  if (dropped_ && !client.PtInRect(point)) {
    // A click anywhere else closes the drop-down, and does nothing more.
    CloseDropDown();
    return;
  }
  // The press is remembered here and acted on in OnLButtonUp, so the user can cancel by moving
  // away before the release.
  pressedMain_ = ApplicationButtonRect().PtInRect(point) != FALSE;
  pressedMinimize_ = MinimizeButtonRect().PtInRect(point) != FALSE;
  m_pPressed = HitTest(point);
  if (m_pPressed != nullptr) Invalidate(FALSE);
  if (pressedMain_ || pressedMinimize_ || m_pPressed != nullptr) {
    // The release ends the press wherever it happens.
    if (::GetCapture() != m_hWnd) ::SetCapture(m_hWnd);
    return;
  }
  // Tabs react to the press itself and leave no pressed state behind.
  for (const auto& c : categories_) {
    if (!c->IsVisible() || !c->m_rectTab.PtInRect(point)) continue;
    // On a minimised bar a press on the active tab closes the panels that are down; any other
    // press on a tab switches to it and drops them.
    if (m_bMinimized && dropped_ && c.get() == m_pActiveCategory) {
      CloseDropDown();
    } else {
      SetActiveCategory(c.get());
      if (m_bMinimized) DropDown();
    }
    return;
  }
}

void CMFCRibbonBar::OnLButtonUp(UINT /*flags*/, CPoint point) {
  CMFCRibbonBaseElement* pressed = m_pPressed;
  // The press is copied and cleared before anything else, because the menus opened below run their
  // own message loops, and mouse messages handled there must not find an old press.
  m_pPressed = nullptr;
  const bool main = pressedMain_ && ApplicationButtonRect().PtInRect(point);
  const bool minimize = pressedMinimize_ && MinimizeButtonRect().PtInRect(point);
  pressedMain_ = pressedMinimize_ = false;
  // A drop-down keeps the mouse until it closes.
  if (!dropped_ && ::GetCapture() == m_hWnd) ::ReleaseCapture();
  if (pressed != nullptr) Invalidate(FALSE);
  if (main) {
    CloseDropDown();
    ShowApplicationMenu();
  } else if (minimize) {
    ToggleMinimizeState();
  } else if (pressed != nullptr && HitTest(point) == pressed) {
    // Reached when the release is on the element that was pressed. The click may open a menu
    // during which the element is deleted, so pressed must not be used afterwards.
    ClickElement(pressed, point);
    // A click on an element folds the dropped panels away again. On a bar that is not dropped down
    // this does nothing.
    CloseDropDown();
  }
}

void CMFCRibbonBar::DropDown() {
  if (!m_bMinimized || m_hWnd == nullptr) return;
  // Set before the layout and the resize below, so that OnSize, which the resize can trigger,
  // already sees the bar as dropped down.
  dropped_ = true;
  CRect client;
  GetClientRect(&client);
  LayoutElements(client.Width());
  const RibbonMetrics m(RibbonFont(m_hWnd));
  // Over the view: on top of the frame's other children, the frame's layout unchanged.
  ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, client.Width(), m.tabRow + m.panels, SWP_NOMOVE | SWP_NOACTIVATE);
  // With the capture a click elsewhere in the program reaches OnLButtonDown, which closes the
  // panels.
  if (::GetCapture() != m_hWnd) ::SetCapture(m_hWnd);
  Invalidate(FALSE);
}

void CMFCRibbonBar::CloseDropDown() {
  if (!dropped_) return;
  // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED: OnCaptureChanged would otherwise
  // call this function again in the middle of its work.
  dropped_ = false;
  m_pHot = nullptr;
  if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  if (m_hWnd == nullptr) return;
  CRect client;
  GetClientRect(&client);
  LayoutElements(client.Width());
  const RibbonMetrics m(RibbonFont(m_hWnd));
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, client.Width(), m.tabRow, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A frame that laid out while the panels were down gave the view less room.
  if (CFrameWnd* frame = GetParentFrame()) frame->RecalcLayout();
  Invalidate(FALSE);
}

LRESULT CMFCRibbonBar::OnCaptureChanged(WPARAM /*wParam*/, LPARAM lParam) {
  // Someone else took the mouse (a popup menu, another window): the drop-down closes.
  if (dropped_ && reinterpret_cast<HWND>(lParam) != m_hWnd) CloseDropDown();
  return 0;
}

LRESULT CMFCRibbonBar::OnDoubleClick(WPARAM /*wParam*/, LPARAM lParam) {
  // The halves are read as signed 16-bit numbers, since a point left of or above the client area
  // has negative coordinates.
  const CPoint point(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
  EnsureLayout();
  for (const auto& c : categories_) {
    if (c->IsVisible() && c->m_rectTab.PtInRect(point)) {
      SetActiveCategory(c.get());
      // The first click of the pair has already passed through OnLButtonDown and may have dropped
      // the panels of a minimised bar; SetMinimized closes them before it changes the state.
      ToggleMinimizeState();
      break;
    }
  }
  return 0;
}

void CMFCRibbonBar::ShowTip(CMFCRibbonBaseElement* element) {
  QWidget* w = RibbonWidget(m_hWnd);
  if (w == nullptr) return;
  QString tip;
  if (m_bToolTips && element != nullptr) {
    // Without a tip from the string resource the element's own text serves, freed of its mnemonic
    // marks, which a tip would show as '&'.
    tip = RibbonQt(element->GetToolTip().IsEmpty() ? RibbonPlain(element->GetText()) : element->GetToolTip());
    if (m_bToolTipDescriptions && !element->GetDescription().IsEmpty()) {
      tip += u'\n';
      tip += RibbonQt(element->GetDescription());
    }
  }
  // An empty tip, set for a null element or when tips are off, removes the one shown before.
  w->setToolTip(tip);
}

void CMFCRibbonBar::OnMouseMove(UINT /*flags*/, CPoint point) {
  CMFCRibbonBaseElement* hot = HitTest(point);
  // Moves within one element end here, so the bar repaints when the hot element changes and not
  // with every mouse message.
  if (hot == m_pHot) return;
  m_pHot = hot;
  ShowTip(hot);
  Invalidate(FALSE);
  if (hot != nullptr) {
    // Windows reports the leaving of the mouse once per request, so tracking is asked for again
    // with each newly hot element. Without it the last one would stay highlighted after the mouse
    // has gone.
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
    ::TrackMouseEvent(&track);
  }
}

LRESULT CMFCRibbonBar::OnMouseLeave(WPARAM /*wParam*/, LPARAM /*lParam*/) {
  if (m_pHot != nullptr) {
    m_pHot = nullptr;
    ShowTip(nullptr);
    Invalidate(FALSE);
  }
  return 0;
}

// ---- window --------------------------------------------------------------------------

int CMFCRibbonBar::OnCreate(LPCREATESTRUCT create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  // Rectangles computed before there was a window used a width of 0 and the application's font, so
  // they are stale now.
  layoutDirty_ = true;
  return 0;
}

void CMFCRibbonBar::OnDestroy() {
  // The frame must not lay out a bar whose object may be gone.
  if (auto* frame = dynamic_cast<CFrameWndEx*>(CWnd::FromHandlePermanent(::GetParent(m_hWnd)))) {
    frame->RemovePane(this);
  }
  m_pHot = m_pPressed = nullptr;
  // Cleared before the capture is released; otherwise OnCaptureChanged would run CloseDropDown and
  // resize a window that is being destroyed.
  dropped_ = false;
  if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  CWnd::OnDestroy();
}

void CMFCRibbonBar::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  // The tab elements hang on the right edge, so a new width moves them. The layout runs at once,
  // without waiting for the dirty flag.
  LayoutElements(cx);
  Invalidate(FALSE);
}

// Claims that the background is erased. OnPaint covers the whole client area, so erasing first
// would add flicker and nothing else.
BOOL CMFCRibbonBar::OnEraseBkgnd(CDC* /*dc*/) { return TRUE; }

namespace {

// Draws elements in the widget's Qt style. It holds references to the QPainter and the metrics of
// one paint, so it must not outlive that paint.
struct RibbonPainter {
  QPainter& p;
  QWidget* widget;
  QStyle* style;
  QPalette palette;
  const RibbonMetrics& m;

  void Text(const QRect& r, int flags, const QString& text, bool enabled, QPalette::ColorRole role = QPalette::ButtonText) {
    // drawItemText takes the palette's current group: a disabled element's is Disabled.
    QPalette group = palette;
    group.setCurrentColorGroup(enabled ? QPalette::Active : QPalette::Disabled);
    style->drawItemText(&p, r, flags | Qt::TextShowMnemonic, group, enabled, text, role);
  }

  void Frame(const QRect& r, bool hot, bool pressed, bool on, bool enabled) {
    // An element at rest stays flat; a frame appears when it is hot, pressed or checked.
    if (!hot && !pressed && !on) return;
    QStyleOption opt;
    opt.initFrom(widget);
    opt.rect = r;
    opt.palette = palette;
    opt.state = QStyle::State_AutoRaise;
    if (enabled) opt.state |= QStyle::State_Enabled;
    if (hot) opt.state |= QStyle::State_MouseOver | QStyle::State_Raised;
    if (pressed) opt.state |= QStyle::State_Sunken;
    if (on) opt.state |= QStyle::State_On | QStyle::State_Sunken;
    style->drawPrimitive(QStyle::PE_PanelButtonTool, &opt, &p, widget);
  }

  // Disabled elements show their image faded.
  void Image(const QPoint& at, const QImage& image, bool enabled) {
    // Saving and restoring keeps the lowered opacity from reaching whatever is drawn next.
    p.save();
    if (!enabled) p.setOpacity(0.35);
    p.drawImage(at, image);
    p.restore();
  }

  void Arrow(const QRect& r, bool enabled, QStyle::PrimitiveElement which = QStyle::PE_IndicatorArrowDown) {
    QStyleOption opt;
    opt.initFrom(widget);
    opt.rect = r;
    opt.palette = palette;
    opt.state = enabled ? QStyle::State_Enabled : QStyle::State_None;
    style->drawPrimitive(which, &opt, &p, widget);
  }

  void Element(CMFCRibbonBaseElement* e, bool hot, bool pressed) {
    const QRect r(e->GetRect().left, e->GetRect().top, e->GetRect().Width(), e->GetRect().Height());
    const bool enabled = !e->IsDisabled();
    const QString text = RibbonQt(e->GetText());
    // The order of the tests matters: labels, combo boxes and check boxes are all buttons by
    // class, so the general button code comes last and the special kinds return before it.
    if (e->IsSeparator()) {
      p.setPen(palette.color(QPalette::Mid));
      p.drawLine(r.center().x(), r.top() + 2, r.center().x(), r.bottom() - 2);
      return;
    }
    if (RibbonIsLabel(e)) {
      Text(r.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text, true);
      return;
    }
    if (auto* combo = dynamic_cast<CMFCRibbonComboBox*>(e)) {
      QRect box = r;
      if (!combo->GetText().IsEmpty()) {
        Text(QRect(r.left(), r.top(), r.width() - combo->GetWidth(), r.height()), Qt::AlignLeft | Qt::AlignVCenter,
             text, enabled);
        // QRect::right() is the last pixel inside, one less than the exclusive edge, hence the +
        // 1. From 10 with a width of 150 and a box of 108, the box starts at 159 + 1 - 108 = 52,
        // the same x at which ShowComboList opens the list.
        box.setLeft(r.right() + 1 - combo->GetWidth());
      }
      QStyleOptionComboBox opt;
      opt.initFrom(widget);
      opt.rect = box.adjusted(0, 1, 0, -1);
      opt.palette = palette;
      opt.state = QStyle::State_None;
      if (enabled) opt.state |= QStyle::State_Enabled;
      if (hot) opt.state |= QStyle::State_MouseOver;
      opt.editable = false;
      const int sel = combo->GetCurSel();
      if (sel >= 0) opt.currentText = QString::fromUtf16(combo->GetItem(sel));
      style->drawComplexControl(QStyle::CC_ComboBox, &opt, &p, widget);
      // The complex control draws the box and its arrow; the current text is a separate control
      // and would be missing without this call.
      style->drawControl(QStyle::CE_ComboBoxLabel, &opt, &p, widget);
      return;
    }
    if (e->IsKindOf(RUNTIME_CLASS(CMFCRibbonCheckBox))) {
      Frame(r, hot, pressed, false, enabled);
      QStyleOptionButton opt;
      opt.initFrom(widget);
      opt.palette = palette;
      const int side = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
      opt.rect = QRect(r.left() + 3, r.center().y() - side / 2, side, side);
      opt.state = (enabled ? QStyle::State_Enabled : QStyle::State_None) |
                  (e->IsChecked() ? QStyle::State_On : QStyle::State_Off);
      style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, widget);
      Text(r.adjusted(side + 8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text, enabled);
      return;
    }
    auto* button = dynamic_cast<CMFCRibbonButton*>(e);
    const bool on = e->IsChecked() || e->IsRadioChecked();
    Frame(r, hot, pressed, on, enabled);
    const bool menu = button != nullptr && button->HasMenu();
    // A large button in the tab row has no panel and is drawn like a small one, in keeping with
    // the single row it was given there.
    if (button != nullptr && button->IsLarge() && e->GetParentPanel() != nullptr) {
      const QImage image = RibbonElementImage(e, true);
      // Without an image the text starts a quarter of the way down. With an image 32 high it
      // starts at 3 + 32 + 2 = 37, measured from the top of the element.
      int textTop = r.height() / 4;
      if (!image.isNull()) {
        Image(QPoint(r.center().x() + 1 - image.width() / 2, r.top() + 3), image, enabled);
        textTop = 3 + image.height() + 2;
      }
      const QRect textRect = r.adjusted(2, textTop, -2, menu ? -kRibbonLargeArrowHeight : -2);
      Text(textRect, Qt::AlignHCenter | Qt::AlignTop, RibbonLargeText(e->GetText()), enabled);
      if (menu) {
        const int arrowTop = r.bottom() - kRibbonLargeArrowHeight;
        // The line shows where the part running the command ends and the arrow part begins.
        // Without a default command the whole button opens the menu, so no line is drawn.
        if (button->IsDefaultCommand()) {
          p.setPen(palette.color(QPalette::Mid));
          p.drawLine(r.left() + 3, arrowTop, r.right() - 3, arrowTop);
        }
        Arrow(QRect(r.center().x() - 5, arrowTop + 3, 10, 8), enabled);
      }
      return;
    }
    int textLeft = 6;
    const QImage image = RibbonElementImage(e, false);
    if (!image.isNull()) {
      Image(QPoint(r.left() + 4, r.center().y() + 1 - image.height() / 2), image, enabled);
      // An image 16 wide moves the text from 6 to 26 pixels, which leaves a gap between the two.
      textLeft += image.width() + 4;
    }
    Text(r.adjusted(textLeft, 0, menu ? -kRibbonArrowWidth : -2, 0), Qt::AlignLeft | Qt::AlignVCenter, text,
         enabled);
    if (menu) {
      if (button->IsDefaultCommand()) {
        p.setPen(palette.color(QPalette::Mid));
        p.drawLine(r.right() - kRibbonArrowWidth, r.top() + 3, r.right() - kRibbonArrowWidth, r.bottom() - 3);
      }
      Arrow(QRect(r.right() - kRibbonArrowWidth + 2, r.center().y() - 4, 10, 8), enabled);
    }
  }
};

}  // namespace

void CMFCRibbonBar::OnPaint() {
  // Painting reads the stored rectangles, so a pending layout has to run before anything is drawn.
  EnsureLayout();
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  CRect client;
  GetClientRect(&client);
  QWidget* widget = RibbonWidget(m_hWnd);
  pgr::gdi::PaintOnDC(dc, [&](QPainter& p) {
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    const RibbonMetrics m(RibbonFont(m_hWnd));
    QPalette palette = widget != nullptr ? widget->palette() : QApplication::palette();
    const QColor face = RibbonColor(CMFCVisualManager::GetInstance()->GetBarFaceColor());
    const QColor text = RibbonColor(CMFCVisualManager::GetInstance()->GetBarTextColor());
    // The palette is a copy, so the visual manager's colours apply to this paint and leave the
    // widget's own palette as it was.
    palette.setColor(QPalette::Window, face);
    palette.setColor(QPalette::Button, face.lighter(104));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9A, 0x9A, 0x9A));
    p.setFont(m.font);
    RibbonPainter painter{p, widget, style, palette, m};

    // The tab row, slightly darker than the panels.
    p.fillRect(QRect(0, 0, client.Width(), client.Height()), face.darker(106));
    if (PanelsShown()) {
      p.fillRect(QRect(0, m.tabRow, client.Width(), m.panels), face);
      p.setPen(palette.color(QPalette::Mid));
      p.drawLine(0, m.tabRow, client.Width(), m.tabRow);
      p.drawLine(0, client.Height() - 1, client.Width(), client.Height() - 1);
    }

    // Application button: the main category's name on the highlight colour.
    const CRect app = ApplicationButtonRect();
    if (!app.IsRectEmpty()) {
      const QRect r(app.left, app.top, app.Width(), app.Height() - 2);
      const QColor fill = m_bWindows7Look ? QColor(0x2B, 0x57, 0x9A) : palette.color(QPalette::Highlight);
      p.setRenderHint(QPainter::Antialiasing, true);
      p.setPen(Qt::NoPen);
      p.setBrush(pressedMain_ ? fill.darker(115) : fill);
      p.drawRoundedRect(r, 3, 3);
      p.setRenderHint(QPainter::Antialiasing, false);
      QFont bold = m.font;
      bold.setBold(true);
      p.setFont(bold);
      // Its picture, fitted into the button, else the main category's name.
      const QImage picture = RibbonBitmap(m_pMainButton != nullptr ? m_pMainButton->GetImage() : 0);
      if (!picture.isNull()) {
        // The picture keeps its proportions and is scaled into the button less 4 pixels each way.
        // For a button 74 by 22 the space is 70 by 18, so a square picture becomes 18 by 18.
        const QImage fitted = picture.scaled(r.size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawImage(r.center() - QPoint(fitted.width() / 2 - 1, fitted.height() / 2 - 1), fitted);
      } else {
        p.setPen(palette.color(QPalette::HighlightedText));
        p.drawText(r, Qt::AlignCenter,
                   RibbonQt(RibbonPlain(mainCategory_ != nullptr ? mainCategory_->GetName() : CString())));
      }
      // The bold font was meant for the application button alone; the tab row and panels are
      // measured with the normal one.
      p.setFont(m.font);
    }

    // Tabs: the active one joins the panel area.
    for (const auto& c : categories_) {
      if (!c->IsVisible()) continue;
      const CRect t = c->m_rectTab;
      QStyleOptionTab opt;
      opt.initFrom(widget);
      opt.palette = palette;
      // One pixel taller than its rectangle, so the tab covers the line along the top of the
      // panels and appears joined to them.
      opt.rect = QRect(t.left, t.top, t.Width(), t.Height() + 1);
      opt.text = RibbonQt(c->GetName());
      opt.shape = QTabBar::RoundedNorth;
      opt.state = QStyle::State_Enabled;
      if (c.get() == m_pActiveCategory) opt.state |= QStyle::State_Selected;
      style->drawControl(QStyle::CE_TabBarTab, &opt, &p, widget);
    }

    // The minimise button: an arrow up to minimise, down to restore.
    const CRect mb = MinimizeButtonRect();
    painter.Arrow(QRect(mb.left, mb.top, mb.Width(), mb.Height()), true,
                  m_bMinimized ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowUp);

    for (const auto& e : tabElements_) {
      if (e->IsVisible()) painter.Element(e.get(), e.get() == m_pHot, e.get() == m_pPressed);
    }
    // Leaves the drawing callback alone; EndPaint below still runs.
    if (!PanelsShown()) return;
    for (const auto& panel : m_pActiveCategory->panels_) {
      const CRect pr = panel->m_rect;
      // A panel that the layout has not placed has nothing to draw.
      if (pr.IsRectEmpty()) continue;
      const QRect r(pr.left, pr.top, pr.Width(), pr.Height());
      p.setPen(palette.color(QPalette::Mid));
      p.drawLine(r.right(), r.top() + 4, r.right(), r.bottom() - 4);
      painter.Text(QRect(r.left(), r.bottom() - m.caption, r.width(), m.caption), Qt::AlignCenter,
                   RibbonQt(panel->GetName()), true, QPalette::WindowText);
      for (const auto& e : panel->elements_) {
        if (e->IsVisible()) painter.Element(e.get(), e.get() == m_pHot, e.get() == m_pPressed);
      }
    }
  });
  // Must match BeginPaint on the same window, so no return may be added between the two.
  EndPaint(m_hWnd, &ps);
}
