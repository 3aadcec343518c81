// The Keyboard page: the keyboard mode, the Guest layout switch and the five shortcut rows.

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/ui/builtin_ui.h"
#include "products/control/ui/property_pages.h"

namespace QRavix::UI {
namespace {

enum : int {
  kModeRemote = 216,
  kModeLocal = 218,
  kModeNone = 220,
  kUnicode = 238,
  kReset = 208,
};

struct KeyboardRow {
  int label;
  int labelText;
  int ctrl;
  int alt;
  int shift;
  int keys;
};

// Row r edits shortcut entry r; entry 0 has no row.
constexpr KeyboardRow kRows[] = {
    {266, 313, 241, 244, 246, 258},
    {271, 316, 248, 250, 252, 260},
    {272, 317, 254, 256, 249, 261},
    {273, 318, 257, 459, 460, 262},
    {274, 345, 461, 462, 463, 264},
};

constexpr UINT kTextDuplicate = 2076;
constexpr UINT kTextStatusShortcutDisabled = 120;

int KeyListPosition(LONG key) {
  const auto& keys = KeyboardPage::KeyList();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

const std::array<LONG, 58>& KeyboardPage::KeyList() {
  static const std::array<LONG, 58> keys = [] {
    std::array<LONG, 58> k{};
    std::size_t n = 0;
    for (LONG key : {0x2D, 0x24, 0x23, 0x21, 0x22, 0x26, 0x28, 0x25, 0x27}) k[n++] = key;
    for (LONG key = 0x70; key <= 0x7B; ++key) k[n++] = key;
    for (LONG key = 0x30; key <= 0x39; ++key) k[n++] = key;
    for (LONG key = 0x41; key <= 0x5A; ++key) k[n++] = key;
    k[n++] = -1;
    return k;
  }();
  return keys;
}

KeyboardPage::KeyboardPage(SubscriberSet* relaySet, Page* sheet)
    : PageWindow(IDD_PAGE_KEYBOARD, 300, relaySet, sheet) {}

void KeyboardPage::BindTexts(CControlRecordSet& layout) {
  const std::pair<int, int> texts[] = {
      {203, 302}, {kModeRemote, 303}, {206, 304}, {kModeLocal, 305}, {209, 306}, {kModeNone, 307},
      {211, 308}, {kUnicode, 309}, {214, 310}, {204, 311}, {229, 312}, {232, 314},
      {235, 315}, {263, 346}, {kReset, 319},
  };
  for (const auto& [control, text] : texts) CSimpleControl::AddControl(layout, kRecordSimple, control, {text});
  for (const KeyboardRow& row : kRows) CSimpleControl::AddControl(layout, kRecordSimple, row.label, {row.labelText});
  // The three mode buttons stand out.
  MakeBold(kModeRemote);
  MakeBold(kModeLocal);
  MakeBold(kModeNone);
}

void KeyboardPage::OnLanguageChanged(StringTable& table) {
  keyNames_.Build(table);
  PageWindow::OnLanguageChanged(table);
  FillKeyLists();
}

void KeyboardPage::FillKeyLists() {
  if (m_hWnd == nullptr) return;
  for (const KeyboardRow& row : kRows) {
    const int selected = ComboSelection(row.keys);
    SendDlgItemMessageW(m_hWnd, row.keys, CB_RESETCONTENT, 0, 0);
    for (LONG key : KeyList()) {
      const std::u16string name = keyNames_.Name(key);
      SendDlgItemMessageW(m_hWnd, row.keys, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    SelectCombo(row.keys, selected);
  }
}

void KeyboardPage::Load() {
  LONG mode = KeyboardMode_Local;
  VARIANT_BOOL unicode = VARIANT_FALSE;
  if (::QRavix::SabrelImpl* members = Members()) {
    members->get_KeyboardMode__nocheck(&mode);
    members->get_UnicodeKeyboardMode__nocheck(&unicode);
  }
  loadedMode_ = mode;
  loadedUnicode_ = unicode != VARIANT_FALSE;
  ShortcutTable* table = Shortcuts();
  for (int i = 0; i < ShortcutTable::kEntries; ++i) {
    edited_[static_cast<std::size_t>(i)] = table != nullptr ? ShortcutRecord{} : ShortcutTable::Default(i);
    if (table != nullptr) table->Get(i, &edited_[static_cast<std::size_t>(i)]);
  }
  Check(kModeRemote, mode == KeyboardMode_Remote);
  Check(kModeLocal, mode == KeyboardMode_Local);
  Check(kModeNone, mode == KeyboardMode_None);
  Check(kUnicode, loadedUnicode_);
  ShowRows();
  SetModified(false);
}

void KeyboardPage::ShowRows() {
  for (std::size_t r = 0; r < std::size(kRows); ++r) {
    const KeyboardRow& row = kRows[r];
    const ShortcutRecord& record = edited_[r + 1];
    Check(row.alt, record.alt != 0);
    Check(row.ctrl, record.ctrl != 0);
    Check(row.shift, record.shift != 0);
    SelectCombo(row.keys, KeyListPosition(record.key));
  }
  UpdateRowEnabling();
}

void KeyboardPage::UpdateRowEnabling() {
  for (std::size_t r = 0; r < std::size(kRows); ++r) {
    const bool hasKey = edited_[r + 1].key != -1;
    Enable(kRows[r].alt, hasKey);
    Enable(kRows[r].ctrl, hasKey);
    Enable(kRows[r].shift, hasKey);
  }
}

LONG KeyboardPage::ShownMode() const {
  if (Checked(kModeRemote)) return KeyboardMode_Remote;
  if (Checked(kModeNone)) return KeyboardMode_None;
  return KeyboardMode_Local;
}

bool KeyboardPage::Changed() {
  UpdateRowEnabling();
  bool changed = ShownMode() != loadedMode_ || Checked(kUnicode) != loadedUnicode_;
  if (ShortcutTable* table = Shortcuts()) {
    for (int i = 0; i < ShortcutTable::kEntries; ++i) {
      ShortcutRecord current;
      table->Get(i, &current);
      if (!(current == edited_[static_cast<std::size_t>(i)])) changed = true;
    }
  }
  return changed;
}

void KeyboardPage::OnControl(WORD id, WORD code) {
  for (std::size_t r = 0; r < std::size(kRows); ++r) {
    const KeyboardRow& row = kRows[r];
    ShortcutRecord& record = edited_[r + 1];
    if (id == row.alt) {
      record.alt = Checked(row.alt) ? 1 : 0;
    } else if (id == row.ctrl) {
      record.ctrl = Checked(row.ctrl) ? 1 : 0;
    } else if (id == row.shift) {
      record.shift = Checked(row.shift) ? 1 : 0;
    } else if (id == row.keys) {
      if (code != CBN_SELENDOK) return;
      const int position = ComboSelection(row.keys);
      if (position >= 0 && position < static_cast<int>(KeyList().size())) {
        record.key = KeyList()[static_cast<std::size_t>(position)];
      }
    } else {
      continue;
    }
    SetModified(Changed());
    return;
  }
  if (id == kReset) {
    for (int i = 0; i < ShortcutTable::kEntries; ++i) edited_[static_cast<std::size_t>(i)] = ShortcutTable::Default(i);
    ShowRows();
  } else if (id != kModeRemote && id != kModeLocal && id != kModeNone && id != kUnicode) {
    return;
  }
  SetModified(Changed());
}

bool KeyboardPage::Validate() {
  for (std::size_t k = 0; k < edited_.size(); ++k) {
    if (edited_[k].key == -1) continue;
    for (std::size_t j = k + 1; j < edited_.size(); ++j) {
      if (!(edited_[k] == edited_[j])) continue;
      if (Owner() != nullptr) Owner()->ShowMessage(kTextDuplicate, m_hWnd, nullptr, false);
      // Entry j has a row (j >= 1): its key list takes the focus.
      if (const HWND keys = ::GetDlgItem(m_hWnd, kRows[j - 1].keys)) SetFocus(keys);
      return false;
    }
  }
  ShortcutRecord current;
  if (ShortcutTable* table = Shortcuts()) table->Get(1, &current);
  if (Shortcuts() != nullptr && current.key != -1 && edited_[1].key == -1 && Owner() != nullptr &&
      Owner()->ShowMessage(kTextStatusShortcutDisabled, m_hWnd, nullptr, true) != IDOK) {
    return false;
  }
  return true;
}

void KeyboardPage::Write() {
  loadedMode_ = ShownMode();
  loadedUnicode_ = Checked(kUnicode);
  if (::QRavix::SabrelImpl* members = Members()) {
    members->put_KeyboardMode__nocheck(loadedMode_);
    members->put_UnicodeKeyboardMode__nocheck(loadedUnicode_ ? VARIANT_TRUE : VARIANT_FALSE);
  }
  if (ShortcutTable* table = Shortcuts()) {
    for (int i = 0; i < ShortcutTable::kEntries; ++i) table->Set(i, edited_[static_cast<std::size_t>(i)]);
  }
}

}  // namespace QRavix::UI
