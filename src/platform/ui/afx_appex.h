#pragma once
// The MFC-like application of a document program: documents and the single-document
// template that makes the document, its frame and its view from one string resource and
// three run-time classes; the command line's shell command; the context-menu manager;
// and CWinAppEx, the application with typed profile values in the per-user registry,
// the workspace state hooks, the window placement and the document commands.
//
// Registry layout (HKEY_CURRENT_USER, once SetRegistryKey has named the key):
//   profile values (GetProfileInt, ...):  "Software\<key>\<profile>\<section>"
//   the workspace (GetInt, ...):          "Software\<key>\<profile>\<base>\"
//   the placement:                        the workspace's "WindowPlacement\" with
//                                         "MainWindowRect", "Flags" and "ShowCmd"
// where <profile> is the application's name (the string AFX_IDS_APP_TITLE when it was
// constructed without one) and <base> is "Workspace" unless SetRegistryBase changed it.
// Numbers are REG_DWORD; a big-endian DWORD reads as well. Without a registry key the
// values are not kept: reads give the default, writes fail.
//
// Ownership: a template given to AddDocTemplate belongs to the application; documents
// belong to their template and delete themselves when closed (m_bAutoDelete); frames
// made by a template delete themselves with their window. GUI thread only.

#include <memory>
#include <vector>

#include "platform/ui/afx_app.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_string.h"
#include "platform/ui/afx_view.h"

class CDocTemplate;

// The framework's command ids and resource strings that programs share.
inline constexpr UINT ID_FILE_NEW = 0xE100;      // 57600
inline constexpr UINT ID_FILE_OPEN = 0xE101;     // 57601
inline constexpr UINT ID_FILE_CLOSE = 0xE102;    // 57602
inline constexpr UINT ID_FILE_SAVE = 0xE103;     // 57603
inline constexpr UINT ID_FILE_SAVE_AS = 0xE104;  // 57604
inline constexpr UINT ID_FILE_PRINT_SETUP = 0xE106;
inline constexpr UINT ID_APP_ABOUT = 0xE140;       // 57664
inline constexpr UINT ID_APP_EXIT = 0xE141;        // 57665
inline constexpr UINT AFX_IDS_APP_TITLE = 0xE000;  // 57344
inline constexpr UINT AFX_IDS_UNTITLED = 0xEF03;

// What the frame's first view is made from (LoadFrame's last argument).
struct CCreateContext {
  const CRuntimeClass* m_pNewViewClass = nullptr;
  CDocument* m_pCurrentDoc = nullptr;
  CDocTemplate* m_pNewDocTemplate = nullptr;
  CView* m_pLastView = nullptr;
  CFrameWnd* m_pCurrentFrame = nullptr;
};

class PGR_UI_API CDocument : public CCmdTarget {
  DECLARE_DYNCREATE(CDocument)

 public:
  CDocument() = default;
  // Lets go of its views (they stay, without a document) and of its template.
  ~CDocument() override;
  CDocument(const CDocument&) = delete;
  CDocument& operator=(const CDocument&) = delete;

  CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }
  const CString& GetTitle() const { return m_strTitle; }
  // Also brings the titles of the frames that show it up to date.
  virtual void SetTitle(const WCHAR* title);
  const CString& GetPathName() const { return m_strPathName; }
  // The title becomes the path's file name.
  virtual void SetPathName(const WCHAR* path, BOOL addToMru = TRUE);

  BOOL IsModified() const { return m_bModified; }
  void SetModifiedFlag(BOOL modified = TRUE) { m_bModified = modified; }

  // Base: DeleteContents, not modified, no path; TRUE.
  virtual BOOL OnNewDocument();
  // Base: DeleteContents, not modified; TRUE (a document with a file form reads it here).
  virtual BOOL OnOpenDocument(const WCHAR* path);
  // Base: FALSE: this layer writes no document by itself.
  virtual BOOL OnSaveDocument(const WCHAR* path);
  // Destroys the frames that show the document, then (m_bAutoDelete) deletes it.
  virtual void OnCloseDocument();
  // Base: nothing to drop.
  virtual void DeleteContents();
  // TRUE when the document may go: not modified, or the user chose to save it (and the
  // save worked) or not to; FALSE (Cancel) keeps it.
  virtual BOOL SaveModified();
  // Base: SaveModified for the document's last frame, TRUE for any other.
  virtual BOOL CanCloseFrame(CFrameWnd* frame);

  void AddView(CView* view);
  void RemoveView(CView* view);
  const std::vector<CView*>& GetViews() const { return m_viewList; }
  // OnUpdate of every view but the sender.
  void UpdateAllViews(CView* sender, LPARAM hint = 0, CObject* hintObject = nullptr);

  // The document's own map, then its template's.
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra = nullptr,
                AFX_CMDHANDLERINFO* handlerInfo = nullptr) override;

  BOOL m_bAutoDelete = TRUE;

 protected:
  friend class CDocTemplate;
  CDocTemplate* m_pDocTemplate = nullptr;
  CString m_strTitle;
  CString m_strPathName;
  BOOL m_bModified = FALSE;
  std::vector<CView*> m_viewList;
};

class PGR_UI_API CDocTemplate : public CCmdTarget {
  DECLARE_DYNAMIC(CDocTemplate)

 public:
  // The fields of the template's string resource, in order, separated by "\n".
  enum DocStringIndex {
    windowTitle,
    docName,
    fileNewName,
    filterName,
    filterExt,
    regFileTypeId,
    regFileTypeName,
  };

  ~CDocTemplate() override;
  CDocTemplate(const CDocTemplate&) = delete;
  CDocTemplate& operator=(const CDocTemplate&) = delete;

  // Reads the string resource (AfxGetResourceHandle) once; the application's
  // AddDocTemplate calls it.
  virtual void LoadTemplate();
  // FALSE, empty, when the field is missing or empty.
  virtual BOOL GetDocString(CString& field, DocStringIndex index) const;

  // A new document of the class, added to the template; null when the class cannot be
  // made.
  virtual CDocument* CreateNewDocument();
  // A new frame of the class, loaded from the template's resource with a view of the
  // view class on `document`; it deletes itself with its window. Null when it cannot be
  // made (nothing is left behind).
  virtual CFrameWnd* CreateNewFrame(CDocument* document, CFrameWnd* other);
  // The frame's views get their initial update, the title follows the document.
  virtual void InitialUpdateFrame(CFrameWnd* frame, CDocument* document, BOOL makeVisible = TRUE);
  // A document (new with a null path, else read from the path) in a frame; null when it
  // fails.
  virtual CDocument* OpenDocumentFile(const WCHAR* path, BOOL makeVisible = TRUE) = 0;
  virtual void AddDocument(CDocument* document);
  virtual void RemoveDocument(CDocument* document);
  virtual void SetDefaultTitle(CDocument* document) = 0;
  // Closes every document (each ends its frames).
  virtual void CloseAllDocuments(BOOL endSession);
  // FALSE when a document's SaveModified said Cancel.
  virtual BOOL SaveAllModified();
  virtual const std::vector<CDocument*>& GetDocuments() const { return m_docList; }

  UINT m_nIDResource;
  const CRuntimeClass* m_pDocClass;
  const CRuntimeClass* m_pFrameClass;
  const CRuntimeClass* m_pViewClass;
  CString m_strDocStrings;

 protected:
  CDocTemplate(UINT resourceId, const CRuntimeClass* documentClass, const CRuntimeClass* frameClass,
               const CRuntimeClass* viewClass);
  std::vector<CDocument*> m_docList;
};

class PGR_UI_API CSingleDocTemplate : public CDocTemplate {
  DECLARE_DYNAMIC(CSingleDocTemplate)

 public:
  CSingleDocTemplate(UINT resourceId, const CRuntimeClass* documentClass,
                     const CRuntimeClass* frameClass, const CRuntimeClass* viewClass);
  ~CSingleDocTemplate() override;

  // The one document is reused (after its SaveModified agreed) once it exists; otherwise
  // a new document and frame are made and the frame becomes the main window when there
  // is none. A failure shows no message; a frame made for the failed document is
  // destroyed again. The frame is made visible only with `makeVisible`.
  CDocument* OpenDocumentFile(const WCHAR* path, BOOL makeVisible = TRUE) override;
  // The "untitled" name: the template's docName field, else "Untitled".
  void SetDefaultTitle(CDocument* document) override;
  CDocument* GetOnlyDocument() const { return m_docList.empty() ? nullptr : m_docList.front(); }
};

// What the start asks of the application (ProcessShellCommand).
class PGR_UI_API CCommandLineInfo : public CObject {
 public:
  enum { FileNew, FileOpen, FileNothing = 5 } m_nShellCommand = FileNew;
  CString m_strFileName;
};

// The popup menus shown on right clicks, by name and menu resource id.
class PGR_UI_API CContextMenuManager {
 public:
  CContextMenuManager() = default;
  ~CContextMenuManager();
  CContextMenuManager(const CContextMenuManager&) = delete;
  CContextMenuManager& operator=(const CContextMenuManager&) = delete;

  // Keeps the first popup of menu resource `menuId` (AfxGetResourceHandle) under the
  // name; FALSE when the resource has none. A name or id given again replaces the menu.
  BOOL AddMenu(const WCHAR* name, UINT menuId);
  // The name is string `nameId`.
  BOOL AddMenu(UINT nameId, UINT menuId);
  HMENU GetMenuById(UINT menuId) const;
  HMENU GetMenuByName(const WCHAR* name, UINT* menuId = nullptr) const;
  // Shows the kept menu at the screen point; a chosen command goes as WM_COMMAND to the
  // owner itself (ownMessage) or to the owner's top-level frame, where it is routed.
  // FALSE when there is no such menu or it cannot be shown.
  BOOL ShowPopupMenu(UINT menuId, int x, int y, CWnd* owner, BOOL ownMessage = FALSE,
                     BOOL rightAlign = FALSE);
  // Shows any popup menu and returns the chosen command (0 when dismissed); nothing is
  // sent.
  UINT TrackPopupMenu(HMENU menu, int x, int y, CWnd* owner, BOOL rightAlign = FALSE);

 private:
  struct Entry {
    CString name;
    UINT menuId;
    HMENU bar;    // the loaded resource, destroyed with the manager
    HMENU popup;  // its first popup
  };
  std::vector<Entry> menus_;
};

class PGR_UI_API CWinAppEx : public CWinApp {
  DECLARE_DYNAMIC(CWinAppEx)

 public:
  explicit CWinAppEx(const WCHAR* appName = nullptr);
  ~CWinAppEx() override;

  // ---- registry ----
  // Names the key under "Software\" and makes the application's name the profile name.
  void SetRegistryKey(const WCHAR* key);
  // The workspace base below the profile ("Workspace" unless given); the old base.
  CString SetRegistryBase(const WCHAR* base = nullptr);
  const CString& GetRegistryKeyName() const { return m_strRegistryKey; }
  const CString& GetProfileName() const { return m_strProfileName; }
  // "Software\<key>\<profile>\<base>\" and, when `add` is not empty, add + "\" after it.
  CString GetRegSectionPath(const WCHAR* add = u"") const;

  UINT GetProfileInt(const WCHAR* section, const WCHAR* entry, int defaultValue) const;
  BOOL WriteProfileInt(const WCHAR* section, const WCHAR* entry, int value);
  // REG_SZ and REG_EXPAND_SZ (not expanded) read; REG_SZ written.
  CString GetProfileString(const WCHAR* section, const WCHAR* entry,
                           const WCHAR* defaultValue = u"") const;
  BOOL WriteProfileString(const WCHAR* section, const WCHAR* entry, const WCHAR* value);
  BOOL GetProfileBinary(const WCHAR* section, const WCHAR* entry, std::vector<BYTE>& data) const;
  BOOL WriteProfileBinary(const WCHAR* section, const WCHAR* entry, const BYTE* data, UINT size);

  // The same in the workspace: the section is a path below the base ("" the base itself).
  int GetSectionInt(const WCHAR* section, const WCHAR* entry, int defaultValue = 0) const;
  BOOL WriteSectionInt(const WCHAR* section, const WCHAR* entry, int value);
  CString GetSectionString(const WCHAR* section, const WCHAR* entry,
                           const WCHAR* defaultValue = u"") const;
  BOOL WriteSectionString(const WCHAR* section, const WCHAR* entry, const WCHAR* value);
  BOOL GetSectionBinary(const WCHAR* section, const WCHAR* entry, std::vector<BYTE>& data) const;
  BOOL WriteSectionBinary(const WCHAR* section, const WCHAR* entry, const BYTE* data, UINT size);
  int GetInt(const WCHAR* entry, int defaultValue = 0) const {
    return GetSectionInt(u"", entry, defaultValue);
  }
  BOOL WriteInt(const WCHAR* entry, int value) { return WriteSectionInt(u"", entry, value); }
  CString GetString(const WCHAR* entry, const WCHAR* defaultValue = u"") const {
    return GetSectionString(u"", entry, defaultValue);
  }
  BOOL WriteString(const WCHAR* entry, const WCHAR* value) {
    return WriteSectionString(u"", entry, value);
  }

  // ---- window placement (the workspace's "WindowPlacement") ----
  // FALSE when nothing complete was stored.
  BOOL LoadWindowPlacement(CRect& normalPosition, int& flags, int& showCommand) const;
  BOOL StoreWindowPlacement(const CRect& normalPosition, int flags, int showCommand);
  // Gives the frame its stored normal rectangle (not shown); a stored maximised state
  // becomes the show command while that is still the plain one. FALSE when none stored.
  BOOL ReloadWindowPlacement(CFrameWnd* frame);

  // ---- workspace state (CFrameWndEx::LoadFrame calls LoadState) ----
  // Base: PreLoadState, then LoadCustomState; TRUE. Docking layouts are not kept, so
  // there is nothing more to restore.
  virtual BOOL LoadState(CFrameWnd* frame, const WCHAR* section = nullptr);
  virtual BOOL SaveState(CFrameWnd* frame, const WCHAR* section = nullptr);
  virtual void PreLoadState() {}
  virtual void LoadCustomState() {}
  virtual void SaveCustomState() {}

  // ---- managers ----
  BOOL InitContextMenuManager();
  // Null until InitContextMenuManager.
  CContextMenuManager* GetContextMenuManager() const { return m_contextMenuManager.get(); }

  // ---- documents ----
  // The application owns the template from now on; its string resource is read here.
  void AddDocTemplate(CDocTemplate* docTemplate);
  const std::vector<std::unique_ptr<CDocTemplate>>& GetDocTemplates() const { return m_templates; }
  // FileNew: the application's own ID_FILE_NEW handler if its map has one, else OnFileNew;
  // FileOpen: OpenDocumentFile with the file name; FileNothing: nothing. FALSE when it
  // failed or left no main window (FileNothing needs none).
  BOOL ProcessShellCommand(CCommandLineInfo& info);
  // The first template's OpenDocumentFile(path); null without a template.
  virtual CDocument* OpenDocumentFile(const WCHAR* path);
  void CloseAllDocuments(BOOL endSession);
  BOOL SaveAllModified();

  // Closes the documents that are left (their frames go with them).
  int ExitInstance() override;

 protected:
  // ID_FILE_NEW: a new document from the first template.
  void OnFileNew();
  // ID_FILE_OPEN: an Open dialog on the first template's filter, then the chosen file.
  void OnFileOpen();
  DECLARE_MESSAGE_MAP()

  CString m_strRegistryKey;
  CString m_strProfileName;
  CString m_strRegistryBase = u"Workspace";
  std::unique_ptr<CContextMenuManager> m_contextMenuManager;
  std::vector<std::unique_ptr<CDocTemplate>> m_templates;
};
