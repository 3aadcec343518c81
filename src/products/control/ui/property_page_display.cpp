// The Display page: which part of the Host's screen the view shows and how it fits.

#include <algorithm>
#include <cstdint>

#include "platform/com/com_types.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"
#include "products/control/ui/property_pages.h"

namespace QRavix::UI {
namespace {

enum : int {
  kAreaWhole = 421,
  kAreaRect = 217,
  kAreaMonitor = 218,
  kFitWindowToHost = 422,
  kFitHostToWindow = 219,
  kFitNone = 220,
  kAutoScroll = 239,
  kLeft = 416,
  kTop = 417,
  kWidth = 269,
  kHeight = 271,
  kMonitor = 418,
};

constexpr int kAreaButtons[] = {kAreaWhole, kAreaRect, kAreaMonitor};
constexpr int kFitButtons[] = {kFitWindowToHost, kFitHostToWindow, kFitNone};
constexpr int kEdits[] = {kLeft, kTop, kWidth, kHeight, kMonitor};

// The control's remote-control area object, with a reference the caller releases; null
// when it has none.
ISabrinRcArea* AreaOf(::QRavix::SabrelImpl* members) {
  if (members == nullptr) return nullptr;
  IDispatch* dispatch = nullptr;
  if (FAILED(members->get_RcArea__nocheck(&dispatch)) || dispatch == nullptr) return nullptr;
  void* area = nullptr;
  const HRESULT hr = dispatch->QueryInterface(IID_ISabrinRcArea, &area);
  dispatch->Release();
  return SUCCEEDED(hr) ? static_cast<ISabrinRcArea*>(area) : nullptr;
}

}  // namespace

DisplayPage::DisplayPage(SubscriberSet* relaySet, Page* sheet) : PageWindow(IDD_PAGE_DISPLAY, 600, relaySet, sheet) {}

LONG DisplayPage::ReadNumber(const std::u16string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (i >= text.size()) return 0;
  // A number beyond the type's range is no number: wrapping would turn "4294967376" into 80.
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return 0;
    value = value * 10 + (text[i] - u'0');
    if (value > static_cast<std::int64_t>(INT32_MAX) + 1) return 0;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<LONG>(value);
}

void DisplayPage::BindTexts(CControlRecordSet& layout) {
  const std::pair<int, int> simple[] = {
      {419, 606}, {kAreaWhole, 607}, {kAreaRect, 608}, {kAreaMonitor, 613}, {420, 601}, {kFitWindowToHost, 616},
      {kFitHostToWindow, 602}, {kFitNone, 617}, {kAutoScroll, 604},
  };
  for (const auto& [control, text] : simple) CSimpleControl::AddControl(layout, kRecordSimple, control, {text});
  const std::pair<int, int> statics[] = {{388, 609}, {384, 611}, {385, 610}, {386, 612}, {387, 614}, {380, 603}, {381, 605}};
  for (const auto& [control, text] : statics) CSimpleControl::AddControl(layout, kRecordStatic, control, {text});
}

LONG DisplayPage::Number(int id) const { return ReadNumber(ItemText(id)); }

void DisplayPage::ShowNumber(int id, LONG value) {
  const std::string digits = std::to_string(value);
  const std::u16string text(digits.begin(), digits.end());
  SetDlgItemTextW(m_hWnd, id, text.c_str());
}

DisplayPage::Values DisplayPage::Shown() const {
  Values v;
  v.fit = std::max(0, CheckedIndex(kFitButtons));
  v.autoScroll = Checked(kAutoScroll);
  v.areaMode = std::max(0, CheckedIndex(kAreaButtons));
  v.left = Number(kLeft);
  v.top = Number(kTop);
  v.width = Number(kWidth);
  v.height = Number(kHeight);
  v.monitor = Number(kMonitor);
  return v;
}

void DisplayPage::Show(const Values& v) {
  Check(kAutoScroll, v.autoScroll);
  for (std::size_t i = 0; i < std::size(kFitButtons); ++i) Check(kFitButtons[i], v.fit == static_cast<LONG>(i));
  for (std::size_t i = 0; i < std::size(kAreaButtons); ++i) Check(kAreaButtons[i], v.areaMode == static_cast<LONG>(i));
  ShowNumber(kLeft, v.left);
  ShowNumber(kTop, v.top);
  ShowNumber(kWidth, v.width);
  ShowNumber(kHeight, v.height);
  ShowNumber(kMonitor, v.monitor);
}

void DisplayPage::ApplyAreaRule(LONG areaMode) {
  Enable(kMonitor, areaMode == RcAreaMode_Monitor);
  for (int id : {kLeft, kTop, kWidth, kHeight}) Enable(id, areaMode == RcAreaMode_Rect);
}

void DisplayPage::ApplyFitRule() { Enable(kAutoScroll, !Checked(kFitHostToWindow)); }

void DisplayPage::Load() {
  Values v;
  if (::QRavix::SabrelImpl* members = Members()) {
    VARIANT_BOOL autoScroll = VARIANT_FALSE;
    members->get_AutoScroll__nocheck(&autoScroll);
    members->get_StretchToFitWindow__nocheck(&v.fit);
    v.autoScroll = autoScroll != VARIANT_FALSE;
    if (ISabrinRcArea* area = AreaOf(members)) {
      area->get_Mode(&v.areaMode);
      if (v.areaMode < 0 || v.areaMode > 2) v.areaMode = 0;
      area->get_Monitor(&v.monitor);
      area->get_Width(&v.width);
      area->get_Height(&v.height);
      area->get_Top(&v.top);
      area->get_Left(&v.left);
      area->Release();
    }
  }
  loaded_ = v;
  Enable(kAutoScroll, v.fit != Stretch_FitHostToWindow);
  ApplyAreaRule(v.areaMode);
  for (int id : kAreaButtons) Enable(id, true);
  Show(v);
  SetModified(false);
}

void DisplayPage::OnControl(WORD id, WORD code) {
  const bool fit = std::find(std::begin(kFitButtons), std::end(kFitButtons), id) != std::end(kFitButtons);
  const bool area = std::find(std::begin(kAreaButtons), std::end(kAreaButtons), id) != std::end(kAreaButtons);
  const bool edit = std::find(std::begin(kEdits), std::end(kEdits), id) != std::end(kEdits);
  if (fit || id == kAutoScroll) {
    ApplyFitRule();
  } else if (area) {
    ApplyAreaRule(std::max(0, CheckedIndex(kAreaButtons)));
  } else if (!(edit && code == EN_KILLFOCUS)) {
    return;
  }
  SetModified(!(Shown() == loaded_));
}

void DisplayPage::Write() {
  ::QRavix::SabrelImpl* members = Members();
  const Values shown = Shown();
  if (ISabrinRcArea* area = AreaOf(members)) {
    loaded_.areaMode = shown.areaMode;
    loaded_.monitor = shown.monitor;
    loaded_.width = shown.width;
    loaded_.height = shown.height;
    loaded_.top = shown.top;
    loaded_.left = shown.left;
    area->put_Mode(loaded_.areaMode);
    area->put_Monitor(loaded_.monitor);
    area->put_Width(loaded_.width);
    area->put_Height(loaded_.height);
    area->put_Top(loaded_.top);
    area->put_Left(loaded_.left);
    area->Release();
  }
  loaded_.autoScroll = shown.autoScroll;
  loaded_.fit = shown.fit;
  if (members == nullptr) return;
  members->put_AutoScroll__nocheck(loaded_.autoScroll ? VARIANT_TRUE : VARIANT_FALSE);
  members->put_StretchToFitWindow__nocheck(loaded_.fit);
  // The running session takes the area at once.
  if (SessionActive()) {
    LONG result = 0;
    members->SendRcArea__nocheck(&result);
  }
}

}  // namespace QRavix::UI
