#pragma once
// The hosted-service Hosts pane offscreen, logged on to the default profile's domain over a
// main frame that starts every refresh: replies handed to it are merged as the worker's
// would be. For the fuzz target and the benchmark of the merge.

#include "lib/kx/kx_guest_config.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/message.h"
#include "products/winnt/guest/panes/dlg_action_nimbara.h"
#include "support/guest_offscreen_pane.h"

namespace pgr::test {

class NimbaraOffscreenPane {
 public:
  explicit NimbaraOffscreenPane(const char* programName)
      : host_(new CDlgActionNimbara, CDlgActionNimbara::IDD, programName) {
    config_.CreateDefault();
    config_.UseNames();
    Pane()->SetNimbaraFrame(&frame_);
    LogOn();
  }
  CDlgActionNimbara* Pane() const { return static_cast<CDlgActionNimbara*>(host_.Page()); }
  // Chooses the profile's domain, as the operator does before a list comes.
  void LogOn() {
    CDlgActionNimbara* pane = Pane();
    pane->LoadFromConfig(&config_);
    pane->DomainList().SetCurSel(0);
    ::SendMessageW(pane->m_hWnd, WM_COMMAND, MAKEWPARAM(CDlgActionNimbara::IDC_DOMAIN, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(pane->DomainList().m_hWnd));
  }

 private:
  class AcceptingFrame final : public INimbaraPaneFrame {
   public:
    BOOL RefreshHostList(HWND, const KxString&, NimbaraConnectInfo*, bool, bool, bool) override {
      return TRUE;
    }
    bool IsRefreshBusy() override { return false; }
    BOOL CreateProfile(KxString&, const KxString&) override { return FALSE; }
    BOOL DeleteProfile(const KxString&, bool) override { return TRUE; }
    BOOL RenameProfile(const KxString&, const KxString&, bool) override { return TRUE; }
    void ForgetCredentials(const KxString&) override {}
    void LogOffSession() override {}
    KxString DataFolder() override { return KxString(); }
    KxXmlConfigKovraGuest* Config() override { return nullptr; }
  };

  OffscreenGuestPane host_;
  KxXmlConfigKovraGuest config_;
  AcceptingFrame frame_;
};

}  // namespace pgr::test
