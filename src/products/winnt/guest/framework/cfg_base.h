#pragma once
// The base of the configuration dialogs (the options pages, panes, logon and phonebook
// dialogs): one contract for loading their controls from the guest configuration
// document, storing them back, committing through the main frame, reloading, and
// reacting when the document changes under them; and the themed background those pages
// share.
//
// A page lives inside its options view and is never closed by Cancel. It is clean after
// a load, reload, successful save or cancel, and modified after an edit (message
// kPageModifiedMessage, or the derived class setting m_bModified).

#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_model.h"
#include "platform/ui/afx_gdi.h"
#include "products/winnt/guest/framework/dlg_base.h"

// Sent (or posted) to a page by a control that changed: marks the page modified.
inline constexpr UINT kPageModifiedMessage = 0x0A01;
// The pages' own Apply and Cancel buttons.
inline constexpr int kPageApplyButton = 4060;
inline constexpr int kPageCancelButton = 4061;

// The question a modified page asks when the document changed under it.
inline constexpr UINT kUpdateRequestTextId = 20095;
inline constexpr UINT kUpdateRequestCaptionId = 20383;

// OnExternalConfigChange: the page keeps its edits until it is shown (the caller must not
// load it now).
inline constexpr int kExternalChangeDeferred = -1;

class CDlgBaseCfg : public CDlgBase {
  DECLARE_DYNAMIC(CDlgBaseCfg)

 public:
  explicit CDlgBaseCfg(UINT templateId, CWnd* parent = nullptr);
  ~CDlgBaseCfg() override;

  // Then modified and deferred clear; themed and custom background both set when the
  // system is 6.0 or later and its themes are active ("ThemeActive" not 0), else clear.
  void ResetState() override;

  // ---- the configuration contract, in slot order ----
  // Called on every activation change of the hosting view: a change that arrived while
  // the page was hidden is dealt with now. `activating` is not used.
  virtual void RecheckExternalChange(BOOL activating);
  virtual void LoadFromConfig(KxXmlConfig* /*document*/) {}
  virtual void StoreToConfig(KxXmlConfig* /*document*/) {}
  // 0: the page is clean now and takes the new document (the caller loads it next);
  // IDNO: the user keeps the edits; kExternalChangeDeferred: hidden and modified, asked
  // on the next activation change.
  virtual int OnExternalConfigChange();
  virtual void OnConfigCommitted(KxXmlConfig* /*document*/) {}
  // Shows or hides controls by the configuration-mode flags; the base shows all.
  virtual void SetConfigurationMode(DWORD /*flags*/, DWORD /*reserved*/) {}
  virtual void ClearModified() { m_bModified = false; }
  // Commits through the main frame: clean when it accepts, reloaded when it refuses.
  // Returns whether it was committed.
  virtual bool SaveConfiguration();
  // LoadFromConfig with the main frame's document when there is one (the controls are
  // left as they are otherwise); always clean afterwards.
  virtual void ReloadFromConfig();
  // The Apply action: SaveConfiguration.
  virtual bool ApplyChanges();

  // Reloads a modified page; never closes the window.
  void OnCancel() override;

  // ---- configuration values (the dialog is not touched) ----
  static int GetNumberAttribute(const KxXmlTagInstance* tag, int attributeId);
  static bool SetNumberAttribute(KxXmlTagInstance* tag, int attributeId, int value);
  static void GetStringAttribute(const KxXmlTagInstance* tag, int attributeId, CString& text);
  static bool SetStringAttribute(KxXmlTagInstance* tag, int attributeId, const WCHAR* text);

  // Off: the plain coloured background (dialogs switch it off in their constructors).
  void SetThemedBackground(bool themed) { m_bThemed = themed; }

  bool IsModified() const { return m_bModified; }
  bool IsExternalChangeDeferred() const { return m_bExternalChangeDeferred; }
  bool IsThemed() const { return m_bThemed; }
  bool HasCustomBackground() const { return m_bCustomBackground; }

 protected:
  BOOL OnEraseBkgnd(CDC* dc);
  HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind);
  LRESULT OnPageModified(WPARAM, LPARAM);
  void OnApplyButton();
  void OnCancelButton();

  // The solid brush of the application's dialog background colour, made anew on every
  // call (the visual style may have changed since).
  HBRUSH BackgroundBrush();

  bool m_bModified = false;
  bool m_bExternalChangeDeferred = false;
  CBrush m_backgroundBrush;
  bool m_bThemed = false;
  bool m_bCustomBackground = false;

  DECLARE_MESSAGE_MAP()
};

// The system version as major in the high byte and minor in the low byte.
WORD GetWindowsVersion();
// Whether the user's themes are active ("ThemeActive" under the theme manager's key).
bool AreThemesActive();
