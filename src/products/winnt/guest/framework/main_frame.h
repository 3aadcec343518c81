#pragma once
// The least of the Guest program's main frame that the window framework relies on: it
// owns the guest configuration document and the path it is saved to, keeps the open
// options views in the order of its navigation groups, commits the document for the
// configuration pages and broadcasts configuration events to every options view.
//
// One main frame exists at a time; GetMainFrame() gives it to the pages (null when there
// is none, and the pages then leave their controls as they are). GUI thread only.

#include <memory>
#include <string>
#include <vector>

#include "lib/kx/kx_xml_document.h"
#include "platform/ui/afx_view.h"

class CBaseView;
class CResourceManager;

class CMainFrame : public CFrameWnd {
  DECLARE_DYNCREATE(CMainFrame)

 public:
  CMainFrame();
  ~CMainFrame() override;
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  // The guest configuration document, or null when the frame has none.
  KxXmlConfig* GetConfig() const { return m_config.get(); }
  // Takes the document and the UTF-8 path CommitConfiguration saves it to.
  void SetConfig(std::unique_ptr<KxXmlConfig> document, std::string path);
  const std::string& GetConfigPath() const { return m_configPath; }

  // With no pending change (null, 0, 0): every options view stores its values into the
  // document, the document is saved, and the views are told of the commit; true. False,
  // with the document back as it was before the views stored into it, when there is no
  // document, a pending change is given (none is supported here) or the save fails: the
  // caller then reloads, and so shows what is stored.
  bool CommitConfiguration(const void* pendingChange, int reserved1, int reserved2);

  // The options views, in the order of the navigation groups (the order added).
  void AddOptionsView(CBaseView* view);
  void RemoveOptionsView(CBaseView* view);
  const std::vector<CBaseView*>& OptionsViews() const { return m_views; }

  // ---- the configuration broadcast, view by view ----
  void BroadcastLoadFromConfig();
  void BroadcastStoreToConfig();
  // The document was changed from outside (it holds the new state already): each view
  // decides (OnExternalConfigChange) and is loaded when it takes the change now.
  void BroadcastExternalConfigChange();
  void BroadcastConfigCommitted();
  void BroadcastConfigNotify(void* notification);
  void BroadcastConfigurationMode(DWORD flags, DWORD reserved);
  // The language switch: every options view re-applies its page's texts.
  void LocalizeViews(CResourceManager& resources);

 private:
  std::unique_ptr<KxXmlConfig> m_config;
  std::string m_configPath;
  std::vector<CBaseView*> m_views;
};

// The program's main frame, null when none exists.
CMainFrame* GetMainFrame();
