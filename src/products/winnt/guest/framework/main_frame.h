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

  // ---- phonebook files (main_frame_phonebook.cpp) ----
  // The phonebook root folder, "Phonebook" in the per-user data folder; made when missing
  // if `create` is set. False, path empty, when it cannot be had.
  static bool GetPhonebookFolder(std::string& path, bool create);
  // "ConPropDefault.xml" (defaults set) or "ConProp.xml" in the per-user data folder.
  static std::string GetConnectionPropertiesPath(bool defaults);
  // Has the phonebook entries' load and save failures shown as message boxes; the
  // program's start calls it once.
  static void InstallPhonebookMessages();
  // Drops them again (they are then not shown).
  static void RemovePhonebookMessages();

  // ---- the phonebook's CSV commands (main_frame_phonebook.cpp) ----
  // The phonebook item the export starts from: an entry file or a folder (UTF-8); empty
  // for the phonebook root.
  void SetPhonebookSelection(std::string path) { m_phonebookSelection = std::move(path); }
  const std::string& GetPhonebookSelection() const { return m_phonebookSelection; }
  // The CSV file the dialogs start with: the one last used, or "Phonebook.csv" in the
  // user's home folder.
  std::string GetPhonebookCsvPath() const;
  // Export: the export dialog on the selection, then the export and its result list.
  void OnExportPhonebookCsv();
  // Import: the import dialog on a copy of the default connection properties (which its
  // "Connection Properties ..." edits for this import alone), then the import into the
  // phonebook and its result list. The copy is removed afterwards. Without a copy (no
  // temporary file, the defaults unreadable) it says so (20058) and imports nothing.
  void OnImportPhonebookCsv();

 private:
  std::unique_ptr<KxXmlConfig> m_config;
  std::string m_configPath;
  std::vector<CBaseView*> m_views;
  std::string m_phonebookSelection;
  std::string m_lastCsvPath;
};

// The program's main frame, null when none exists.
CMainFrame* GetMainFrame();

// The file-path resolver the phonebook import is given: a new ".rzp" file in the folder,
// named after the entry's description with separators and control characters left out
// and numbered " (2)", " (3)", ... when the name is taken. False with a message when no
// free name is found.
bool PhonebookFilePathResolver(const std::string& folder, const std::string& description,
                               std::string& path, std::string& message);
// The 29 CSV fields of an entry file (FolderPath relative to the phonebook root); the
// password only with exportPasswords, and then in its user-bound form. False with the
// message of what could not be read.
bool BuildPhonebookCsvRow(const std::string& entryPath, const std::string& phonebookRoot,
                          bool exportPasswords, std::vector<std::string>& fields,
                          std::string& message);
