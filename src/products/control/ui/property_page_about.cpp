// The About page: the product line, the legal notice and the language of the control's
// windows.

#include "platform/com/com_types.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/ui/property_pages.h"

namespace QRavix::UI {
namespace {

enum : int {
  kProductLine = 216,
  kLegalNotice = 215,
  kLanguageGroup = 367,
  kLanguageLabel = 368,
  kLanguageList = 369,
};

constexpr std::uint32_t kTextProductLine = 801;

}  // namespace

const std::array<AboutPage::LanguageEntry, 20>& AboutPage::Languages() {
  // Always these names in this order, whatever the current language.
  static const std::array<LanguageEntry, 20> languages{{
      {u"English", 1033},   {u"Arabic", 1025},   {u"Brazilian", 1046}, {u"Chinese", 2052},    {u"Czech", 1029},
      {u"German", 1031},    {u"Danish", 1030},   {u"Spanish", 1034},   {u"Finnish", 1035},    {u"French", 1036},
      {u"ChineseHK", 3076}, {u"Israeli", 1037},  {u"Italian", 1040},   {u"Japanese", 1041},   {u"Korean", 1042},
      {u"Dutch", 1043},     {u"Norwegian", 1044}, {u"Portuguese", 2070}, {u"Russian", 1049}, {u"Swedish", 1053},
  }};
  return languages;
}

AboutPage::AboutPage(SubscriberSet* relaySet, Page* sheet) : PageWindow(IDD_PAGE_ABOUT, 800, relaySet, sheet) {}

void AboutPage::BindTexts(CControlRecordSet& layout) {
  CSimpleControl::AddControl(layout, kRecordStatic, kLegalNotice, {802});
  CSimpleControl::AddControl(layout, kRecordSimple, kLanguageGroup, {804});
  CSimpleControl::AddControl(layout, kRecordStatic, kLanguageLabel, {805});
}

void AboutPage::InitControls() {
  for (const LanguageEntry& entry : Languages()) {
    SendDlgItemMessageW(m_hWnd, kLanguageList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.name));
  }
  MakeBold(kProductLine);
}

void AboutPage::OnLanguageChanged(StringTable& table) {
  PageWindow::OnLanguageChanged(table);
  ShowProductLine();
}

void AboutPage::ShowProductLine() {
  if (m_hWnd == nullptr) return;
  // The control's version: its text 20 in the UI language, else the version it was built as.
  std::u16string version;
  BSTR text = nullptr;
  if (::QRavix::SabrelImpl* members = Members(); members != nullptr && SUCCEEDED(members->get_Version__nocheck(&text))) {
    if (text != nullptr) version.assign(text, SysStringLen(text));
    SysFreeString(text);
  }
  std::u16string line;
  if (!StringTable::Format(StringTable::Instance(), &line, kTextProductLine, {version})) return;
  SetDlgItemTextW(m_hWnd, kProductLine, line.c_str());
}

void AboutPage::Load() {
  LONG language = 1033;
  if (::QRavix::SabrelImpl* members = Members()) members->get_Language__nocheck(&language);
  loaded_ = language;
  int position = -1;
  for (std::size_t i = 0; i < Languages().size(); ++i) {
    if (Languages()[i].lcid == language) position = static_cast<int>(i);
  }
  SelectCombo(kLanguageList, position);
  SetModified(false);
}

LONG AboutPage::ShownLanguage() const {
  const int position = ComboSelection(kLanguageList);
  if (position < 0 || position >= static_cast<int>(Languages().size())) return 1033;
  return Languages()[static_cast<std::size_t>(position)].lcid;
}

void AboutPage::OnControl(WORD id, WORD) {
  if (id == kLanguageList) SetModified(ShownLanguage() != loaded_);
}

void AboutPage::Write() {
  loaded_ = ShownLanguage();
  // The new language re-texts every open window of the control, this sheet included.
  if (::QRavix::SabrelImpl* members = Members()) members->put_Language__nocheck(loaded_);
}

}  // namespace QRavix::UI
