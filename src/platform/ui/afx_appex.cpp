// Documents, the single-document template, the context-menu manager and CWinAppEx.

#include "platform/ui/afx_appex.h"

#include <algorithm>
#include <cstring>

#include "platform/sys/registry.h"
#include "platform/sys/wire_le.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/menu.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

// ---- CDocument ------------------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CDocument, CCmdTarget)

CDocument::~CDocument() {
  for (CView* view : m_viewList) view->m_pDocument = nullptr;
  m_viewList.clear();
  if (m_pDocTemplate != nullptr) m_pDocTemplate->RemoveDocument(this);
}

void CDocument::SetTitle(const WCHAR* title) {
  m_strTitle = title;
  for (CView* view : m_viewList) {
    if (CFrameWnd* frame = view->GetParentFrame()) frame->OnUpdateFrameTitle(TRUE);
  }
}

void CDocument::SetPathName(const WCHAR* path, BOOL /*addToMru*/) {
  m_strPathName = path;
  const int slash = std::max(m_strPathName.ReverseFind(u'/'), m_strPathName.ReverseFind(u'\\'));
  SetTitle(m_strPathName.Mid(slash + 1));
}

BOOL CDocument::OnNewDocument() {
  DeleteContents();
  m_strPathName.Empty();
  SetModifiedFlag(FALSE);
  return TRUE;
}

BOOL CDocument::OnOpenDocument(const WCHAR* /*path*/) {
  DeleteContents();
  SetModifiedFlag(FALSE);
  return TRUE;
}

BOOL CDocument::OnSaveDocument(const WCHAR* /*path*/) { return FALSE; }

void CDocument::DeleteContents() {}

void CDocument::OnCloseDocument() {
  // The frames go first; their views leave the list as they go, and the document must
  // outlive that walk.
  const BOOL autoDelete = m_bAutoDelete;
  m_bAutoDelete = FALSE;
  while (!m_viewList.empty()) {
    CView* view = m_viewList.front();
    CFrameWnd* frame = view->GetParentFrame();
    if (frame != nullptr && frame->m_hWnd != nullptr) {
      frame->DestroyWindow();
    } else {
      view->DestroyWindow();
    }
    // A view that stayed (not a window, or not told): let go of it all the same.
    if (!m_viewList.empty() && m_viewList.front() == view) RemoveView(view);
  }
  m_bAutoDelete = autoDelete;
  DeleteContents();
  if (m_bAutoDelete) delete this;
}

BOOL CDocument::SaveModified() {
  if (!IsModified()) return TRUE;
  CString name = m_strTitle.IsEmpty() ? CString(u"Untitled") : m_strTitle;
  CString prompt;
  prompt.Format(u"Save changes to %s?", name.GetString());
  switch (AfxMessageBox(prompt.GetString(), MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES: return OnSaveDocument(m_strPathName);
    case IDNO: return TRUE;
    default: return FALSE;
  }
}

BOOL CDocument::CanCloseFrame(CFrameWnd* frame) {
  for (CView* view : m_viewList) {
    CFrameWnd* other = view->GetParentFrame();
    if (other != nullptr && other != frame) return TRUE;
  }
  return SaveModified();
}

void CDocument::AddView(CView* view) {
  if (view == nullptr || view->m_pDocument == this) return;
  if (view->m_pDocument != nullptr) view->m_pDocument->RemoveView(view);
  m_viewList.push_back(view);
  view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view) {
  auto it = std::find(m_viewList.begin(), m_viewList.end(), view);
  if (it == m_viewList.end()) return;
  m_viewList.erase(it);
  view->m_pDocument = nullptr;
  // A document nobody shows any more is closed.
  if (m_viewList.empty() && m_bAutoDelete) OnCloseDocument();
}

void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject) {
  const std::vector<CView*> views = m_viewList;
  for (CView* view : views) {
    if (view != sender) view->OnUpdate(sender, hint, hintObject);
  }
}

BOOL CDocument::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* handlerInfo) {
  if (CCmdTarget::OnCmdMsg(nID, nCode, pExtra, handlerInfo)) return TRUE;
  return m_pDocTemplate != nullptr && m_pDocTemplate->OnCmdMsg(nID, nCode, pExtra, handlerInfo);
}

// ---- CDocTemplate -----------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDocTemplate, CCmdTarget)
IMPLEMENT_DYNAMIC(CSingleDocTemplate, CDocTemplate)

CDocTemplate::CDocTemplate(UINT resourceId, const CRuntimeClass* documentClass,
                           const CRuntimeClass* frameClass, const CRuntimeClass* viewClass)
    : m_nIDResource(resourceId),
      m_pDocClass(documentClass),
      m_pFrameClass(frameClass),
      m_pViewClass(viewClass) {}

CDocTemplate::~CDocTemplate() {
  // Documents left over belong to the template: they go with it.
  while (!m_docList.empty()) {
    CDocument* document = m_docList.back();
    m_docList.pop_back();
    document->m_pDocTemplate = nullptr;
    if (document->m_bAutoDelete) {
      document->m_bAutoDelete = FALSE;
      delete document;
    }
  }
}

void CDocTemplate::LoadTemplate() {
  if (m_strDocStrings.IsEmpty()) m_strDocStrings.LoadString(m_nIDResource);
}

BOOL CDocTemplate::GetDocString(CString& field, DocStringIndex index) const {
  field.Empty();
  int start = 0;
  for (int i = 0; i < static_cast<int>(index); ++i) {
    start = m_strDocStrings.Find(u'\n', start);
    if (start < 0) return FALSE;
    ++start;
  }
  const int end = m_strDocStrings.Find(u'\n', start);
  field = end < 0 ? m_strDocStrings.Mid(start) : m_strDocStrings.Mid(start, end - start);
  return !field.IsEmpty();
}

CDocument* CDocTemplate::CreateNewDocument() {
  if (m_pDocClass == nullptr) return nullptr;
  CObject* object = m_pDocClass->CreateObject();
  auto* document = dynamic_cast<CDocument*>(object);
  if (document == nullptr) {
    delete object;
    return nullptr;
  }
  AddDocument(document);
  return document;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* document, CFrameWnd* other) {
  if (m_pFrameClass == nullptr) return nullptr;
  CObject* object = m_pFrameClass->CreateObject();
  auto* frame = dynamic_cast<CFrameWnd*>(object);
  if (frame == nullptr) {
    delete object;
    return nullptr;
  }
  CCreateContext context;
  context.m_pCurrentFrame = other;
  context.m_pCurrentDoc = document;
  context.m_pNewViewClass = m_pViewClass;
  context.m_pNewDocTemplate = this;
  // Owned here until the frame stands; from then on its window's end deletes it.
  frame->m_bAutoDelete = FALSE;
  if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) {
    delete frame;
    return nullptr;
  }
  frame->m_bAutoDelete = TRUE;
  return frame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* frame, CDocument* document, BOOL makeVisible) {
  frame->InitialUpdateFrame(document, makeVisible);
}

void CDocTemplate::AddDocument(CDocument* document) {
  if (document->m_pDocTemplate == this) return;
  if (document->m_pDocTemplate != nullptr) document->m_pDocTemplate->RemoveDocument(document);
  m_docList.push_back(document);
  document->m_pDocTemplate = this;
}

void CDocTemplate::RemoveDocument(CDocument* document) {
  auto it = std::find(m_docList.begin(), m_docList.end(), document);
  if (it == m_docList.end()) return;
  m_docList.erase(it);
  document->m_pDocTemplate = nullptr;
}

void CDocTemplate::CloseAllDocuments(BOOL /*endSession*/) {
  while (!m_docList.empty()) {
    CDocument* document = m_docList.back();
    const BOOL autoDelete = document->m_bAutoDelete;
    document->OnCloseDocument();
    // A document that keeps itself leaves the list here.
    if (!autoDelete) RemoveDocument(document);
  }
}

BOOL CDocTemplate::SaveAllModified() {
  const std::vector<CDocument*> documents = m_docList;
  for (CDocument* document : documents) {
    if (!document->SaveModified()) return FALSE;
  }
  return TRUE;
}

// ---- CSingleDocTemplate -------------------------------------------------------------------------

CSingleDocTemplate::CSingleDocTemplate(UINT resourceId, const CRuntimeClass* documentClass,
                                       const CRuntimeClass* frameClass,
                                       const CRuntimeClass* viewClass)
    : CDocTemplate(resourceId, documentClass, frameClass, viewClass) {}

CSingleDocTemplate::~CSingleDocTemplate() = default;

void CSingleDocTemplate::SetDefaultTitle(CDocument* document) {
  CString title;
  if (!GetDocString(title, docName)) title = u"Untitled";
  document->SetTitle(title);
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const WCHAR* path, BOOL makeVisible) {
  CDocument* document = GetOnlyDocument();
  CFrameWnd* frame = nullptr;
  bool createdDocument = false;
  if (document != nullptr) {
    if (!document->SaveModified()) return nullptr;
    if (!document->GetViews().empty()) frame = document->GetViews().front()->GetParentFrame();
  } else {
    document = CreateNewDocument();
    if (document == nullptr) return nullptr;
    createdDocument = true;
  }
  bool createdFrame = false;
  if (frame == nullptr) {
    // The new frame's views must not close the document while the frame is still made.
    const BOOL autoDelete = document->m_bAutoDelete;
    document->m_bAutoDelete = FALSE;
    frame = CreateNewFrame(document, nullptr);
    document->m_bAutoDelete = autoDelete;
    if (frame == nullptr) {
      if (createdDocument) delete document;
      return nullptr;
    }
    createdFrame = true;
  }
  if (path == nullptr) {
    SetDefaultTitle(document);
    if (!document->OnNewDocument()) {
      // The frame's end closes the new document with it.
      if (createdFrame) frame->DestroyWindow();
      return nullptr;
    }
  } else {
    if (!document->OnOpenDocument(path)) {
      if (createdFrame) {
        frame->DestroyWindow();
      } else if (document->IsModified()) {
        // Half read: start it again empty rather than show part of a file.
        SetDefaultTitle(document);
        document->OnNewDocument();
      }
      return nullptr;
    }
    document->SetPathName(path);
  }
  CWinApp* app = AfxGetApp();
  if (createdFrame && app != nullptr && app->m_pMainWnd == nullptr) app->m_pMainWnd = frame;
  InitialUpdateFrame(frame, document, makeVisible);
  return document;
}

// ---- CContextMenuManager ---------------------------------------------------------------------

CContextMenuManager::~CContextMenuManager() {
  for (Entry& entry : menus_) ::DestroyMenu(entry.bar);
}

BOOL CContextMenuManager::AddMenu(const WCHAR* name, UINT menuId) {
  const HMENU bar =
      ::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(static_cast<WORD>(menuId)));
  if (bar == nullptr) return FALSE;
  const HMENU popup = ::GetSubMenu(bar, 0);
  if (popup == nullptr) {
    ::DestroyMenu(bar);
    return FALSE;
  }
  const CString key = name != nullptr ? CString(name) : CString();
  for (auto it = menus_.begin(); it != menus_.end();) {
    if (it->menuId == menuId || it->name == key) {
      ::DestroyMenu(it->bar);
      it = menus_.erase(it);
    } else {
      ++it;
    }
  }
  menus_.push_back(Entry{key, menuId, bar, popup});
  return TRUE;
}

BOOL CContextMenuManager::AddMenu(UINT nameId, UINT menuId) {
  CString name;
  name.LoadString(nameId);
  return AddMenu(name.GetString(), menuId);
}

HMENU CContextMenuManager::GetMenuById(UINT menuId) const {
  for (const Entry& entry : menus_) {
    if (entry.menuId == menuId) return entry.popup;
  }
  return nullptr;
}

HMENU CContextMenuManager::GetMenuByName(const WCHAR* name, UINT* menuId) const {
  for (const Entry& entry : menus_) {
    if (name != nullptr && entry.name == name) {
      if (menuId != nullptr) *menuId = entry.menuId;
      return entry.popup;
    }
  }
  return nullptr;
}

BOOL CContextMenuManager::ShowPopupMenu(UINT menuId, int x, int y, CWnd* owner, BOOL ownMessage,
                                        BOOL rightAlign) {
  const HMENU popup = GetMenuById(menuId);
  if (popup == nullptr || owner == nullptr || owner->m_hWnd == nullptr) return FALSE;
  // The frame routes a choice to where the command's handler is (view, document, app).
  CWnd* target = ownMessage ? owner : owner->GetTopLevelParent();
  if (target == nullptr) target = owner;
  const UINT flags = TPM_LEFTBUTTON | TPM_RIGHTBUTTON | (rightAlign ? TPM_RIGHTALIGN : 0);
  return ::TrackPopupMenu(popup, flags, x, y, 0, target->m_hWnd, nullptr);
}

UINT CContextMenuManager::TrackPopupMenu(HMENU menu, int x, int y, CWnd* owner, BOOL rightAlign) {
  if (menu == nullptr || owner == nullptr || owner->m_hWnd == nullptr) return 0;
  const UINT flags = TPM_LEFTBUTTON | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY |
                     (rightAlign ? TPM_RIGHTALIGN : 0);
  return static_cast<UINT>(::TrackPopupMenu(menu, flags, x, y, 0, owner->m_hWnd, nullptr));
}

// ---- CWinAppEx: registry --------------------------------------------------------------------

namespace {

// A key path without the trailing separator the section paths carry.
std::u16string KeyPath(const CString& path) {
  std::u16string p = path.str();
  while (!p.empty() && p.back() == u'\\') p.pop_back();
  return p;
}

class RegKey {
 public:
  RegKey(const CString& path, bool write) {
    const std::u16string p = KeyPath(path);
    const LONG result = write ? RegCreateKeyExW(HKEY_CURRENT_USER, p.c_str(), 0, nullptr, 0,
                                                KEY_ALL_ACCESS, nullptr, &key_, nullptr)
                              : RegOpenKeyExW(HKEY_CURRENT_USER, p.c_str(), 0, KEY_READ, &key_);
    if (result != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  bool Read(const WCHAR* entry, DWORD& type, std::vector<BYTE>& data) const {
    if (key_ == nullptr) return false;
    DWORD size = 0;
    if (RegQueryValueExW(key_, entry, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      return false;
    data.assign(size, 0);
    if (size == 0) return true;
    return RegQueryValueExW(key_, entry, nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
  }
  bool Write(const WCHAR* entry, DWORD type, const BYTE* data, DWORD size) const {
    return key_ != nullptr && RegSetValueExW(key_, entry, 0, type, data, size) == ERROR_SUCCESS;
  }

 private:
  HKEY key_ = nullptr;
};

bool RegReadDword(const CString& path, const WCHAR* entry, DWORD& value) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!RegKey(path, false).Read(entry, type, data) || data.size() != 4) return false;
  if (type == REG_DWORD) {
    value = KxLoadLe32(data.data());
  } else if (type == REG_DWORD_BIG_ENDIAN) {
    value = (DWORD{data[0]} << 24) | (DWORD{data[1]} << 16) | (DWORD{data[2]} << 8) | data[3];
  } else {
    return false;
  }
  return true;
}

bool RegWriteDword(const CString& path, const WCHAR* entry, DWORD value) {
  BYTE data[4];
  KxStoreLe32(data, value);
  return RegKey(path, true).Write(entry, REG_DWORD, data, sizeof data);
}

bool RegReadString(const CString& path, const WCHAR* entry, CString& value) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!RegKey(path, false).Read(entry, type, data)) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  std::u16string text(data.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
  // The stored terminators are not part of the text.
  const size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  value = CString(std::move(text));
  return true;
}

bool RegWriteString(const CString& path, const WCHAR* entry, const WCHAR* value) {
  const std::u16string text = value != nullptr ? value : u"";
  return RegKey(path, true)
      .Write(entry, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
             static_cast<DWORD>((text.size() + 1) * 2));
}

bool RegReadBinary(const CString& path, const WCHAR* entry, std::vector<BYTE>& value) {
  DWORD type = 0;
  return RegKey(path, false).Read(entry, type, value) && type == REG_BINARY;
}

bool RegWriteBinary(const CString& path, const WCHAR* entry, const BYTE* data, UINT size) {
  return RegKey(path, true).Write(entry, REG_BINARY, data, size);
}

constexpr const WCHAR* kPlacementSection = u"WindowPlacement";

}  // namespace

IMPLEMENT_DYNAMIC(CWinAppEx, CWinApp)

BEGIN_MESSAGE_MAP(CWinAppEx, CWinApp)
ON_COMMAND(ID_FILE_NEW, OnFileNew)
ON_COMMAND(ID_FILE_OPEN, OnFileOpen)
END_MESSAGE_MAP()

CWinAppEx::CWinAppEx(const WCHAR* appName) : CWinApp(appName) {}

CWinAppEx::~CWinAppEx() {
  // Frames may still show documents: those go with their templates, the frames stay the
  // program's own.
  m_templates.clear();
}

void CWinAppEx::SetRegistryKey(const WCHAR* key) {
  m_strRegistryKey = key;
  if (m_strAppName.IsEmpty()) m_strAppName.LoadString(AFX_IDS_APP_TITLE);
  m_strProfileName = m_strAppName;
}

CString CWinAppEx::SetRegistryBase(const WCHAR* base) {
  const CString old = m_strRegistryBase;
  m_strRegistryBase = base != nullptr ? base : u"Workspace";
  return old;
}

namespace {
CString ProfileRoot(const CString& key, const CString& profile) {
  return u"Software\\" + key + u"\\" + profile + u"\\";
}
}  // namespace

CString CWinAppEx::GetRegSectionPath(const WCHAR* add) const {
  CString path = ProfileRoot(m_strRegistryKey, m_strProfileName) + m_strRegistryBase + u"\\";
  if (add != nullptr && add[0] != 0) path += CString(add) + u"\\";
  return path;
}

namespace {
bool Unkept(const CString& key) { return key.IsEmpty(); }
}  // namespace

UINT CWinAppEx::GetProfileInt(const WCHAR* section, const WCHAR* entry, int defaultValue) const {
  DWORD value = 0;
  if (Unkept(m_strRegistryKey) ||
      !RegReadDword(ProfileRoot(m_strRegistryKey, m_strProfileName) + section, entry, value)) {
    return static_cast<UINT>(defaultValue);
  }
  return value;
}

BOOL CWinAppEx::WriteProfileInt(const WCHAR* section, const WCHAR* entry, int value) {
  return !Unkept(m_strRegistryKey) &&
         RegWriteDword(ProfileRoot(m_strRegistryKey, m_strProfileName) + section, entry,
                       static_cast<DWORD>(value));
}

CString CWinAppEx::GetProfileString(const WCHAR* section, const WCHAR* entry,
                                    const WCHAR* defaultValue) const {
  CString value;
  if (Unkept(m_strRegistryKey) ||
      !RegReadString(ProfileRoot(m_strRegistryKey, m_strProfileName) + section, entry, value)) {
    return CString(defaultValue != nullptr ? defaultValue : u"");
  }
  return value;
}

BOOL CWinAppEx::WriteProfileString(const WCHAR* section, const WCHAR* entry, const WCHAR* value) {
  return !Unkept(m_strRegistryKey) &&
         RegWriteString(ProfileRoot(m_strRegistryKey, m_strProfileName) + section, entry, value);
}

BOOL CWinAppEx::GetProfileBinary(const WCHAR* section, const WCHAR* entry,
                                 std::vector<BYTE>& data) const {
  data.clear();
  return !Unkept(m_strRegistryKey) &&
         RegReadBinary(ProfileRoot(m_strRegistryKey, m_strProfileName) + section, entry, data);
}

BOOL CWinAppEx::WriteProfileBinary(const WCHAR* section, const WCHAR* entry, const BYTE* data,
                                   UINT size) {
  return !Unkept(m_strRegistryKey) &&
         RegWriteBinary(ProfileRoot(m_strRegistryKey, m_strProfileName) + section, entry, data,
                        size);
}

int CWinAppEx::GetSectionInt(const WCHAR* section, const WCHAR* entry, int defaultValue) const {
  DWORD value = 0;
  if (Unkept(m_strRegistryKey) || !RegReadDword(GetRegSectionPath(section), entry, value)) {
    return defaultValue;
  }
  return static_cast<int>(value);
}

BOOL CWinAppEx::WriteSectionInt(const WCHAR* section, const WCHAR* entry, int value) {
  return !Unkept(m_strRegistryKey) &&
         RegWriteDword(GetRegSectionPath(section), entry, static_cast<DWORD>(value));
}

CString CWinAppEx::GetSectionString(const WCHAR* section, const WCHAR* entry,
                                    const WCHAR* defaultValue) const {
  CString value;
  if (Unkept(m_strRegistryKey) || !RegReadString(GetRegSectionPath(section), entry, value)) {
    return CString(defaultValue != nullptr ? defaultValue : u"");
  }
  return value;
}

BOOL CWinAppEx::WriteSectionString(const WCHAR* section, const WCHAR* entry, const WCHAR* value) {
  return !Unkept(m_strRegistryKey) && RegWriteString(GetRegSectionPath(section), entry, value);
}

BOOL CWinAppEx::GetSectionBinary(const WCHAR* section, const WCHAR* entry,
                                 std::vector<BYTE>& data) const {
  data.clear();
  return !Unkept(m_strRegistryKey) && RegReadBinary(GetRegSectionPath(section), entry, data);
}

BOOL CWinAppEx::WriteSectionBinary(const WCHAR* section, const WCHAR* entry, const BYTE* data,
                                   UINT size) {
  return !Unkept(m_strRegistryKey) && RegWriteBinary(GetRegSectionPath(section), entry, data, size);
}

// ---- CWinAppEx: placement and state -----------------------------------------------------------

BOOL CWinAppEx::LoadWindowPlacement(CRect& normalPosition, int& flags, int& showCommand) const {
  std::vector<BYTE> rect;
  DWORD storedFlags = 0;
  DWORD storedShow = 0;
  if (Unkept(m_strRegistryKey)) return FALSE;
  const CString path = GetRegSectionPath(kPlacementSection);
  if (!RegReadBinary(path, u"MainWindowRect", rect) || rect.size() != 16 ||
      !RegReadDword(path, u"Flags", storedFlags) || !RegReadDword(path, u"ShowCmd", storedShow)) {
    return FALSE;
  }
  normalPosition =
      CRect(static_cast<LONG>(KxLoadLe32(&rect[0])), static_cast<LONG>(KxLoadLe32(&rect[4])),
            static_cast<LONG>(KxLoadLe32(&rect[8])), static_cast<LONG>(KxLoadLe32(&rect[12])));
  flags = static_cast<int>(storedFlags);
  showCommand = static_cast<int>(storedShow);
  return TRUE;
}

BOOL CWinAppEx::StoreWindowPlacement(const CRect& normalPosition, int flags, int showCommand) {
  if (Unkept(m_strRegistryKey)) return FALSE;
  BYTE rect[16];
  KxStoreLe32(&rect[0], static_cast<DWORD>(normalPosition.left));
  KxStoreLe32(&rect[4], static_cast<DWORD>(normalPosition.top));
  KxStoreLe32(&rect[8], static_cast<DWORD>(normalPosition.right));
  KxStoreLe32(&rect[12], static_cast<DWORD>(normalPosition.bottom));
  const CString path = GetRegSectionPath(kPlacementSection);
  return RegWriteBinary(path, u"MainWindowRect", rect, sizeof rect) &&
         RegWriteDword(path, u"Flags", static_cast<DWORD>(flags)) &&
         RegWriteDword(path, u"ShowCmd", static_cast<DWORD>(showCommand));
}

BOOL CWinAppEx::ReloadWindowPlacement(CFrameWnd* frame) {
  CRect normal;
  int flags = 0;
  int showCommand = 0;
  if (frame == nullptr || frame->m_hWnd == nullptr ||
      !LoadWindowPlacement(normal, flags, showCommand)) {
    return FALSE;
  }
  if (normal.Width() > 0 && normal.Height() > 0) {
    ::SetWindowPos(frame->m_hWnd, nullptr, normal.left, normal.top, normal.Width(), normal.Height(),
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // A program that chose to start hidden or minimised keeps its choice.
  if (showCommand == SW_SHOWMAXIMIZED && (m_nCmdShow == SW_SHOWNORMAL || m_nCmdShow == SW_SHOW)) {
    m_nCmdShow = SW_SHOWMAXIMIZED;
  }
  return TRUE;
}

BOOL CWinAppEx::LoadState(CFrameWnd* /*frame*/, const WCHAR* /*section*/) {
  PreLoadState();
  LoadCustomState();
  return TRUE;
}

BOOL CWinAppEx::SaveState(CFrameWnd* /*frame*/, const WCHAR* /*section*/) {
  SaveCustomState();
  return TRUE;
}

BOOL CWinAppEx::InitContextMenuManager() {
  if (!m_contextMenuManager) m_contextMenuManager = std::make_unique<CContextMenuManager>();
  return TRUE;
}

// ---- CWinAppEx: documents --------------------------------------------------------------------

void CWinAppEx::AddDocTemplate(CDocTemplate* docTemplate) {
  if (docTemplate == nullptr) return;
  docTemplate->LoadTemplate();
  m_templates.emplace_back(docTemplate);
}

CDocument* CWinAppEx::OpenDocumentFile(const WCHAR* path) {
  if (m_templates.empty()) return nullptr;
  return m_templates.front()->OpenDocumentFile(path);
}

void CWinAppEx::OnFileNew() {
  if (!m_templates.empty()) m_templates.front()->OpenDocumentFile(nullptr);
}

void CWinAppEx::OnFileOpen() {
  if (m_templates.empty()) return;
  CDocTemplate* docTemplate = m_templates.front().get();
  CString name;
  CString extension;
  std::u16string filter;
  if (docTemplate->GetDocString(name, CDocTemplate::filterName) &&
      docTemplate->GetDocString(extension, CDocTemplate::filterExt)) {
    filter = name.str() + u'\0' + u"*" + extension.str() + u'\0';
  }
  filter += std::u16string(u"All Files (*.*)") + u'\0' + u"*.*" + u'\0' + u'\0';
  WCHAR file[1024] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = m_pMainWnd != nullptr ? m_pMainWnd->m_hWnd : nullptr;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = file;
  ofn.nMaxFile = static_cast<DWORD>(std::size(file));
  ofn.Flags = OFN_FILEMUSTEXIST;
  if (GetOpenFileNameW(&ofn)) OpenDocumentFile(file);
}

BOOL CWinAppEx::ProcessShellCommand(CCommandLineInfo& info) {
  switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
      // Only the application's own map: there is no document or frame to route through yet.
      if (!OnCmdMsg(ID_FILE_NEW, static_cast<int>(CN_COMMAND), nullptr, nullptr)) {
        OnFileNew();
      }
      return m_pMainWnd != nullptr;
    case CCommandLineInfo::FileOpen:
      return OpenDocumentFile(info.m_strFileName) != nullptr && m_pMainWnd != nullptr;
    case CCommandLineInfo::FileNothing: return TRUE;
  }
  return FALSE;
}

void CWinAppEx::CloseAllDocuments(BOOL endSession) {
  for (auto& docTemplate : m_templates) docTemplate->CloseAllDocuments(endSession);
}

BOOL CWinAppEx::SaveAllModified() {
  for (auto& docTemplate : m_templates) {
    if (!docTemplate->SaveAllModified()) return FALSE;
  }
  return TRUE;
}

int CWinAppEx::ExitInstance() {
  CloseAllDocuments(TRUE);
  return CWinApp::ExitInstance();
}
