#pragma once
// A small guest-like configuration document and a configuration page over it, for the
// tests of the configuration contract: the document holds one Options element with a
// host name, a "remember" flag and a password; the page shows them in an edit, a check
// box and a password edit, with the pages' Apply and Cancel buttons.
//
// The page's template lives in a resource module made of the Guest program's own strings
// plus that template, so the pages' message boxes show the program's texts.

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "lib/kx/kx_string.h"
#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_model.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/resource.h"
#include "products/winnt/guest/framework/cfg_base.h"
#include "products/winnt/guest/framework/tests/dialog_helpers.h"
#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_test {

// ---- the document ------------------------------------------------------------------------------

inline constexpr std::int32_t kTagConfig = 1;
inline constexpr std::int32_t kTagOptions = 2;
inline constexpr std::int32_t kAttrHost = 3;      // text, default "localhost"
inline constexpr std::int32_t kAttrRemember = 4;  // flag, default off
inline constexpr std::int32_t kAttrPassword = 5;  // text, secret

inline constexpr char kTagNames[] = "GuestConfig\0Options\0";
inline constexpr char kAttributeNames[] = "A1\0A2\0HostName\0Remember\0Password\0";
inline constexpr char kValueNames[] = "";

class TestConfigDocument : public KxXmlConfig {
 public:
  TestConfigDocument() {
    TestConfigDocument::BuildSyntax();
    SetNameLists(0, kTagNames, kAttributeNames, kValueNames);
    UseNames();
    CreateDefault();
  }
  const char* GetClassName() const override { return "TestGuestConfig"; }
  DWORD BuildSyntax() override {
    if (DWORD result = KxXmlConfig::BuildSyntax()) return result;
    KxXmlTagSyntax* root = syntaxRoot_->AddChild(kTagConfig, kKxXmlTagRequired | kKxXmlTagContainer);
    KxXmlTagSyntax* options = root->AddChild(kTagOptions, kKxXmlTagSingleton);
    options->AddStringAttribute(kAttrHost, "localhost", 0);
    options->AddBoolAttribute(kAttrRemember, false, 0);
    options->AddStringAttribute(kAttrPassword, "", kKxXmlAttrNeverEncoded);
    return 0;
  }

  KxXmlTagInstance* Options() {
    const std::int32_t path[] = {kTagOptions};
    return SelectPath(path, 1);
  }
  std::u16string Host() {
    CString text;
    CDlgBaseCfg::GetStringAttribute(Options(), kAttrHost, text);
    return text.str();
  }
  void SetHost(const char16_t* host) { CDlgBaseCfg::SetStringAttribute(Options(), kAttrHost, host); }
};

// ---- the page ----------------------------------------------------------------------------------

inline constexpr UINT kPageTemplate = 610;
inline constexpr int kHostEdit = 1001;
inline constexpr int kRememberCheck = 1002;
inline constexpr int kPasswordEdit = 1003;
inline constexpr int kHostLabel = 1004;
inline constexpr int kRadio = 1005;
inline constexpr int kGroup = 1006;
inline constexpr int kPlainButton = 1007;
inline constexpr int kList = 1008;

inline constexpr pgr::ui::ResDialogItem kPageItems[] = {
    {kHostLabel, u"Static", u"Host name:", kChild | SS_LEFT, 0, 7, 9, 50, 8},
    {kHostEdit, u"Edit", u"", kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 60, 7, 120, 12},
    {kRememberCheck, u"Button", u"Remember password", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 24, 120, 10},
    {kPasswordEdit, u"Edit", u"", kChild | WS_TABSTOP | WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL, 0, 60, 38, 120, 12},
    {kRadio, u"Button", u"Radio", kChild | BS_AUTORADIOBUTTON, 0, 7, 56, 60, 10},
    {kGroup, u"Button", u"Group", kChild | BS_GROUPBOX, 0, 70, 54, 60, 14},
    {kPlainButton, u"Button", u"Push", kChild | BS_PUSHBUTTON, 0, 134, 54, 46, 14},
    {kList, u"ListBox", nullptr, kChild | WS_BORDER, 0, 7, 72, 60, 20},
    {kPageApplyButton, u"Button", u"Apply", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 76, 100, 50, 14},
    {kPageCancelButton, u"Button", u"Cancel", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 130, 100, 50, 14},
};
inline constexpr pgr::ui::ResDialog kPageDialogs[] = {
    {kPageTemplate, u"", WS_CHILD | WS_VISIBLE | DS_CONTROL, 0, u"MS Shell Dlg", 8, 0, 0, 190, 120, kPageItems,
     std::size(kPageItems)},
};

// The Guest program's module with the page template added to its English tables.
inline const pgr::ui::ResModule& PageModule() {
  struct Built {
    std::vector<pgr::ui::ResLanguage> languages;
    pgr::ui::ResModule module{"guest-pages-test", nullptr, 0};
  };
  static const Built* built = [] {
    auto* b = new Built;
    const pgr::ui::ResModule& guest = guest_res::GuestResourceModule();
    for (size_t i = 0; i < guest.count; ++i) {
      pgr::ui::ResLanguage l = guest.languages[i];
      if (l.language == 1033) {
        l.dialogs = kPageDialogs;
        l.dialogCount = std::size(kPageDialogs);
      }
      b->languages.push_back(l);
    }
    b->module.languages = b->languages.data();
    b->module.count = b->languages.size();
    return b;
  }();
  return built->module;
}

// Edits mark the page modified as the program's pages do: typing (EN_CHANGE) and clicks
// send the page-modified message; loading does not count as an edit.
class TestConfigPage : public CDlgBaseCfg {
 public:
  TestConfigPage() : CDlgBaseCfg(kPageTemplate) {}

  void LoadFromConfig(KxXmlConfig* document) override {
    ++loads;
    auto* doc = static_cast<TestConfigDocument*>(document);
    KxXmlTagInstance* options = doc->Options();
    GetStringAttribute(options, kAttrHost, host);
    remember = GetNumberAttribute(options, kAttrRemember) ? BST_CHECKED : BST_UNCHECKED;
    GetStringAttribute(options, kAttrPassword, password);
    loading = true;
    UpdateData(FALSE);
    loading = false;
  }
  void StoreToConfig(KxXmlConfig* document) override {
    ++stores;
    if (!UpdateData(TRUE)) return;
    auto* doc = static_cast<TestConfigDocument*>(document);
    KxXmlTagInstance* options = doc->Options();
    SetStringAttribute(options, kAttrHost, host);
    SetNumberAttribute(options, kAttrRemember, remember == BST_CHECKED ? 1 : 0);
    SetStringAttribute(options, kAttrPassword, password);
  }
  BOOL OnInitDialog() override {
    // The first exchange fills the controls: no edit of the user's.
    loading = true;
    const BOOL result = CDlgBaseCfg::OnInitDialog();
    loading = false;
    return result;
  }
  void DoDataExchange(CDataExchange* dx) override {
    CDlgBaseCfg::DoDataExchange(dx);
    DDX_Text(dx, kHostEdit, host);
    DDX_Check(dx, kRememberCheck, remember);
    DDX_PasswordText(dx, kPasswordEdit, password);
  }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    const UINT code = HIWORD(wParam);
    const UINT id = LOWORD(wParam);
    if (!loading && ((code == EN_CHANGE && (id == kHostEdit || id == kPasswordEdit)) ||
                     (code == BN_CLICKED && id == kRememberCheck))) {
      SendMessage(kPageModifiedMessage);
    }
    return CDlgBaseCfg::OnCommand(wParam, lParam);
  }
  void ForceModified() { m_bModified = true; }

  CString host;
  int remember = BST_UNCHECKED;
  CString password;
  bool loading = false;
  int loads = 0;
  int stores = 0;
};

}  // namespace guest_test
