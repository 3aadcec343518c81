#pragma once
// The Connection Properties sheet and its eight pages. Each page is a child dialog in the
// sheet's tab view that reads its values from the control when it opens (Load), tracks
// whether what it shows differs from what it read (the modified flag, which enables the
// sheet's Apply button), and writes them through the control's members when the sheet is
// applied (Apply). A page reloads when a session starts or ends, switching between the next
// connection's values and the running one's, and locks what cannot change during a session.
//
// The sheet applies the pages in the order Keyboard, Compression, Encryption, Mouse,
// Display, Host protection, Remote desktop, About, and stops at the first page that refuses
// (only the Keyboard page can): later pages stay unwritten, earlier ones stay written.
//
// GUI thread only (the control's window thread).

#include <array>
#include <span>
#include <string>
#include <vector>

#include "platform/gdi/gdi_types.h"
#include "products/control/com/aux_records.h"
#include "products/control/ui/language_window.h"
#include "products/control/ui/shortcut_table.h"
#include "products/control/ui/tab_view.h"

namespace pgr::ui {
struct ResDialog;
}

namespace QRavix {
class ISabrinCore20;
class SabrelImpl;
}  // namespace QRavix

namespace QRavix::UI {

// Template ids of the sheet and its pages.
enum : UINT {
  IDD_PAGE_KEYBOARD = 201,
  IDD_PROPERTIES_SHEET = 205,
  IDD_PAGE_COMPRESSION = 207,
  IDD_PAGE_DISPLAY = 213,
  IDD_PAGE_REMOTE_DESKTOP = 222,
  IDD_PAGE_ABOUT = 244,
  IDD_PAGE_ENCRYPTION = 245,
  IDD_PAGE_MOUSE = 246,
  IDD_PAGE_HOST_PROTECTION = 247,
};

// The sheet's controls.
enum : int {
  IDC_SHEET_APPLY = 208,
  IDC_SHEET_CANCEL = 215,
  IDC_SHEET_OK = 223,
  IDC_SHEET_TABS = 276,
};

// What the sheet and every page answer.
class Page {
 public:
  // Validates, writes the page's values to the control and clears the modified flag;
  // false (nothing written) when validation refused.
  virtual bool Apply() = 0;
  virtual bool Validate() = 0;
  // A page: sets its modified flag. The sheet: enables Apply on true, nothing on false.
  virtual void NotifyModified(bool modified) = 0;
  virtual bool IsModified() = 0;
  // Reads the values from the control and shows them; clears the modified flag.
  virtual void Load() = 0;
  virtual ~Page() = default;
  virtual void SetModified(bool modified) = 0;
};

// The base of the eight pages.
class PageWindow : public LanguageWindowBase, public TabPage, public Page {
 public:
  PageWindow(UINT templateId, UINT titleTextId, SubscriberSet* relaySet, Page* sheet);
  ~PageWindow() override;

  bool Create(HWND parent, TabView* view, int index) override;

  bool Apply() override;
  bool Validate() override { return true; }
  void NotifyModified(bool modified) override { modified_ = modified; }
  bool IsModified() override { return modified_; }
  void SetModified(bool modified) override { modified_ = modified; }

  // True while the owner's session state is 5, 6 or 7.
  bool SessionActive() const { return sessionActive_; }
  UINT TitleTextId() const { return titleTextId_; }

  void OnSessionChanged(LONG oldState, LONG newState) override;

  BEGIN_MSG_MAP(PageWindow)
    MESSAGE_HANDLER(WM_SETTEXT, OnTabPageSetText)
    MESSAGE_HANDLER(WM_INITDIALOG, OnPageInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnPageCommand)
    MESSAGE_HANDLER(WM_NOTIFY, OnPageNotify)
    MESSAGE_HANDLER(WM_DESTROY, OnPageDestroy)
    CHAIN_MSG_MAP(LanguageWindowBase)
  END_MSG_MAP()

 protected:
  // The page's text bindings (the caption binding is added by the base).
  virtual void BindTexts(CControlRecordSet& layout) = 0;
  // Steps of the page's init message after its texts are applied and before Load.
  virtual void InitControls() {}
  // Apply's writing, after Validate agreed.
  virtual void Write() = 0;
  // A control's command, before the sheet is told; the page updates its flag here.
  virtual void OnControl(WORD /*id*/, WORD /*code*/) {}
  // A control's WM_NOTIFY.
  virtual void OnControlNotify(int /*id*/) {}

  // The control's members (null without a control).
  ::QRavix::SabrelImpl* Members() const;
  ::QRavix::ISabrinCore20* CheckedMembers() const;
  // A member's value: the running connection's (`current`) while a session is active, else
  // the next connection's (`next`); 0 without a control.
  using LongGetter = HRESULT (::QRavix::SabrelImpl::*)(LONG*);
  LONG ReadLong(LongGetter next, LongGetter current) const;
  ShortcutTable* Shortcuts() const;

  // Control helpers.
  bool Checked(int id) const;
  // The index of the first checked button of `ids`; -1 when none is.
  template <std::size_t N>
  int CheckedIndex(const int (&ids)[N]) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (Checked(ids[i])) return static_cast<int>(i);
    }
    return -1;
  }
  void Check(int id, bool on);
  void Enable(int id, bool on);
  void MakeBold(int id);
  // The position of the checked button among the radio group that starts at `first`
  // (the buttons up to the next one with WS_GROUP); -1 when none is checked.
  int GroupPosition(int first) const;
  // Checks the button at `position` of that group and clears the others (none for a
  // position outside it).
  void ShowGroupPosition(int first, int position);
  std::vector<HWND> Group(int first) const;
  void EnableGroup(int first, bool on);
  int ComboSelection(int id) const;
  void SelectCombo(int id, int index);

  Page* Sheet() const { return sheet_; }

 private:
  LRESULT OnPageInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPageCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPageNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPageDestroy(UINT, WPARAM, LPARAM, BOOL&);
  void ReadSessionState();

  Page* sheet_;
  UINT titleTextId_;
  bool sessionActive_ = false;
  bool modified_ = false;
  std::vector<HFONT> boldFonts_;
};

class KeyboardPage final : public PageWindow {
 public:
  KeyboardPage(SubscriberSet* relaySet, Page* sheet);
  void Load() override;
  bool Validate() override;
  void OnLanguageChanged(StringTable& table) override;

  // The 58 keys of the key lists, in list order (-1 last: "Disabled").
  static const std::array<LONG, 58>& KeyList();

 protected:
  void BindTexts(CControlRecordSet& layout) override;
  void Write() override;
  void OnControl(WORD id, WORD code) override;

 private:
  void ShowRows();
  void FillKeyLists();
  bool Changed();
  LONG ShownMode() const;
  void UpdateRowEnabling();

  LONG loadedMode_ = 0;
  bool loadedUnicode_ = false;
  std::array<ShortcutRecord, ShortcutTable::kEntries> edited_{};
  KeyNameMap keyNames_;
};

// A page of one radio group over one level member: Compression and Encryption.
class LevelPage : public PageWindow {
 public:
  using LongPutter = HRESULT (::QRavix::SabrelImpl::*)(LONG);
  struct Spec {
    UINT templateId;
    UINT titleTextId;
    std::span<const int> buttons;  // the group, first button first
    std::span<const LONG> values;  // the value of each position
    LongGetter next;
    LongGetter current;
    LongPutter putNext;
    LongPutter putCurrent;  // null: a session's level is not changed
    bool lockedInSession;   // the buttons are disabled and nothing is written then
  };
  LevelPage(const Spec& spec, SubscriberSet* relaySet, Page* sheet);
  void Load() override;

 protected:
  void InitControls() override;
  void Write() override;
  void OnControl(WORD id, WORD code) override;

 private:
  LONG Shown() const;
  const Spec& spec_;
  LONG loaded_ = 0;
};

class CompressionPage final : public LevelPage {
 public:
  CompressionPage(SubscriberSet* relaySet, Page* sheet);

 protected:
  void BindTexts(CControlRecordSet& layout) override;
};

class EncryptionPage final : public LevelPage {
 public:
  EncryptionPage(SubscriberSet* relaySet, Page* sheet);

 protected:
  void BindTexts(CControlRecordSet& layout) override;
};

class MousePage final : public PageWindow {
 public:
  MousePage(SubscriberSet* relaySet, Page* sheet);
  void Load() override;

 protected:
  void BindTexts(CControlRecordSet& layout) override;
  void InitControls() override;
  void Write() override;
  void OnControl(WORD id, WORD code) override;

 private:
  LONG ShownMode() const;
  LONG loadedMode_ = 0;
  bool loadedShow_ = false;
};

class HostProtectionPage final : public PageWindow {
 public:
  HostProtectionPage(SubscriberSet* relaySet, Page* sheet);
  void Load() override;

 protected:
  void BindTexts(CControlRecordSet& layout) override;
  void Write() override;
  void OnControl(WORD id, WORD code) override;

 private:
  std::array<bool, 4> loaded_{};
};

class DisplayPage final : public PageWindow {
 public:
  DisplayPage(SubscriberSet* relaySet, Page* sheet);
  void Load() override;

  // An edit's number: its text as a signed decimal 32-bit integer; 0 for a text that is no
  // number or one too large for the type (never wrapped into range).
  static LONG ReadNumber(const std::u16string& text);

 protected:
  void BindTexts(CControlRecordSet& layout) override;
  void Write() override;
  void OnControl(WORD id, WORD code) override;

 private:
  struct Values {
    LONG fit = 0;
    bool autoScroll = false;
    LONG areaMode = 0;
    LONG monitor = 0, width = 0, height = 0, top = 0, left = 0;
    bool operator==(const Values&) const = default;
  };
  Values Shown() const;
  void Show(const Values& values);
  void ApplyAreaRule(LONG areaMode);
  void ApplyFitRule();
  LONG Number(int id) const;
  void ShowNumber(int id, LONG value);

  Values loaded_;
};

class RemoteDesktopPage final : public PageWindow {
 public:
  RemoteDesktopPage(SubscriberSet* relaySet, Page* sheet);
  void Load() override;
  void OnLanguageChanged(StringTable& table) override;

  static LONG CachePosition(LONG size);
  static LONG CacheSize(LONG position);

 protected:
  void BindTexts(CControlRecordSet& layout) override;
  void InitControls() override;
  void Write() override;
  void OnControl(WORD id, WORD code) override;
  void OnControlNotify(int id) override;

 private:
  struct Values {
    LONG mask = 0;
    LONG mode = 0;
    LONG compression = 0;
    bool progressive = false;
    LONG cache = 0;
    LONG colors = 0;
    bool operator==(const Values&) const = default;
  };
  // Reads the controls; refreshes the descriptions and the enabling rules.
  Values Shown();
  void ShowMask(LONG mask);
  void ApplyRules();

  Values loaded_;
};

class AboutPage final : public PageWindow {
 public:
  AboutPage(SubscriberSet* relaySet, Page* sheet);
  void Load() override;
  void OnLanguageChanged(StringTable& table) override;

  struct LanguageEntry {
    const char16_t* name;
    LONG lcid;
  };
  static const std::array<LanguageEntry, 20>& Languages();

 protected:
  void BindTexts(CControlRecordSet& layout) override;
  void InitControls() override;
  void Write() override;
  void OnControl(WORD id, WORD code) override;

 private:
  LONG ShownLanguage() const;
  void ShowProductLine();
  LONG loaded_ = 1033;
};

class PropertiesSheet final : public LanguageWindowBase, public Page {
 public:
  explicit PropertiesSheet(SubscriberSet* relaySet);
  ~PropertiesSheet() override;

  // The owner of the sheet and of every page.
  void SetOwnerAll(SubscriberU_Dlg* owner);

  bool Apply() override;
  bool Validate() override { return true; }
  void NotifyModified(bool modified) override;
  bool IsModified() override { return modified_; }
  void Load() override {}
  void SetModified(bool modified) override { modified_ = modified; }

  TabView& Tabs() { return tabs_; }
  // The pages in tab order (Remote desktop first, About last).
  std::array<PageWindow*, 8> TabOrder();

  KeyboardPage keyboard;
  CompressionPage compression;
  MousePage mouse;
  EncryptionPage encryption;
  DisplayPage display;
  HostProtectionPage hostProtection;
  RemoteDesktopPage remoteDesktop;
  AboutPage about;

  BEGIN_MSG_MAP(PropertiesSheet)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDC_SHEET_APPLY, OnApplyButton)
    COMMAND_ID_HANDLER(IDC_SHEET_OK, OnOk)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    COMMAND_ID_HANDLER(IDC_SHEET_CANCEL, OnCancel)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    REFLECT_NOTIFICATIONS()
    CHAIN_MSG_MAP(LanguageWindowBase)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnApplyButton(WORD, WORD, HWND, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

  TabView tabs_;
  bool modified_ = false;
};

// The templates of the sheet and its pages.
std::vector<pgr::ui::ResDialog> PropertySheetTemplates();

}  // namespace QRavix::UI
