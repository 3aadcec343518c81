#include "products/winnt/guest/framework/drop_target.h"

#include "lib/base/qtl_trace.h"
#include "platform/sys/file_system.h"
#include "platform/ui/shell_info.h"

namespace {

// A dropped path longer than this is left out whole: cut short it would name another file.
constexpr UINT kMaxDroppedPathChars = 260;

UINT g_nimbaraListFormat = 0;
UINT g_networkListFormat = 0;

IDropTargetHelper* NoDropTargetHelper() {
  static const bool traced = [] {
    QtlLogPrintf("\r\nCBaseDropTarget: no drag-image helper on this platform, drags show no image");
    return true;
  }();
  (void)traced;
  return nullptr;
}

DropTargetHelperFactory g_helperFactory = &NoDropTargetHelper;

}  // namespace

BOOL RegisterGuestListClipboardFormats() {
  g_nimbaraListFormat = RegisterClipboardFormatW(kNimbaraListClipboardFormatName);
  g_networkListFormat = RegisterClipboardFormatW(kNetworkListClipboardFormatName);
  return g_nimbaraListFormat != 0 && g_networkListFormat != 0;
}

UINT GetNimbaraListClipboardFormat() { return g_nimbaraListFormat; }
UINT GetNetworkListClipboardFormat() { return g_networkListFormat; }
UINT GetPhoneBookListClipboardFormat() {
  return RegisterClipboardFormatW(kPhoneBookListClipboardFormatName);
}
UINT GetPhoneBookTreeClipboardFormat() {
  return RegisterClipboardFormatW(kPhoneBookTreeClipboardFormatName);
}

DropTargetHelperFactory SetDropTargetHelperFactory(DropTargetHelperFactory factory) {
  const DropTargetHelperFactory previous = g_helperFactory;
  g_helperFactory = factory != nullptr ? factory : &NoDropTargetHelper;
  return previous;
}

// ---- CBaseDropTargetHandler ---------------------------------------------------------------------

CBaseDropTargetHandler::CBaseDropTargetHandler(CBaseDropTarget* owner) : m_pOwner(owner) {}

CBaseDropTargetHandler::~CBaseDropTargetHandler() {
  if (m_pDropTargetHelper != nullptr) m_pDropTargetHelper->Release();
  m_pDropTargetHelper = nullptr;
}

bool CBaseDropTargetHandler::CarriesForeignFiles(COleDataObject* data) const {
  const UINT own = m_pOwner->GetPrivateFormat();
  if (own != 0 && data->IsDataAvailable(static_cast<CLIPFORMAT>(own))) return false;
  return data->IsDataAvailable(CF_HDROP) != FALSE;
}

POINT CBaseDropTargetHandler::ScreenPoint(CWnd* window, CPoint point) const {
  POINT p = point;
  if (window != nullptr) window->ClientToScreen(&p);
  return p;
}

DROPEFFECT CBaseDropTargetHandler::OnDragEnter(CWnd* window, COleDataObject* data, DWORD,
                                               CPoint point) {
  const DROPEFFECT effect = CarriesForeignFiles(data) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (m_bHelperCreated) {
    POINT p = ScreenPoint(window, point);
    m_pDropTargetHelper->DragEnter(window != nullptr ? window->GetSafeHwnd() : nullptr,
                                   data->GetData(), &p, effect);
  }
  return effect;
}

DROPEFFECT CBaseDropTargetHandler::OnDragOver(CWnd* window, COleDataObject* data, DWORD keyState,
                                              CPoint point) {
  DROPEFFECT effect = DROPEFFECT_NONE;
  if (CarriesForeignFiles(data)) effect = (keyState & MK_CONTROL) ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
  m_pOwner->OnDragOver(&effect, keyState, point);
  if (m_bHelperCreated) {
    POINT p = ScreenPoint(window, point);
    m_pDropTargetHelper->DragOver(&p, effect);
  }
  return effect;
}

BOOL CBaseDropTargetHandler::OnDrop(CWnd* window, COleDataObject* data, DROPEFFECT effect,
                                    CPoint point) {
  if (!data->IsDataAvailable(CF_HDROP)) return FALSE;
  const HGLOBAL block = data->GetGlobalData(CF_HDROP);
  const HDROP drop = HDropOf(block);
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    if (length > kMaxDroppedPathChars) {
      QtlLogPrintf("\r\nCBaseDropTarget: dropped path %u of %u characters left out", i, length);
      continue;
    }
    WCHAR path[kMaxDroppedPathChars + 1];
    DragQueryFileW(drop, i, path, kMaxDroppedPathChars + 1);
    SHFILEINFOW info{};
    const bool ghosted = SHGetFileInfoW(path, 0, &info, sizeof info, SHGFI_ATTRIBUTES) != 0 &&
                         (info.dwAttributes & SFGAO_GHOSTED) != 0;
    const DWORD attributes = GetFileAttributesW(path);
    const BOOL isFolder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const BOOL move = ghosted || effect == DROPEFFECT_MOVE;
    m_pOwner->OnDropFile(CString(path), move, move, isFolder, effect, point);
  }
  GlobalFree(block);
  if (m_bHelperCreated) {
    POINT p = ScreenPoint(window, point);
    m_pDropTargetHelper->Drop(data->GetData(), &p, effect);
  }
  // A list from elsewhere that holds no readable path is no file drop.
  return count > 0 ? TRUE : FALSE;
}

void CBaseDropTargetHandler::OnDragLeave(CWnd*) {
  m_pOwner->OnDragLeave();
  if (m_bHelperCreated) m_pDropTargetHelper->DragLeave();
}

// ---- CBaseDropTarget ------------------------------------------------------------------------------

CBaseDropTarget::CBaseDropTarget() : m_handler(this) {
  m_handler.m_pDropTargetHelper = g_helperFactory();
  m_handler.m_bHelperCreated = m_handler.m_pDropTargetHelper != nullptr;
}

CBaseDropTarget::~CBaseDropTarget() = default;

BOOL CBaseDropTarget::OnDropFile(const CString&, BOOL, BOOL, BOOL, DROPEFFECT, CPoint) {
  return FALSE;
}

void CBaseDropTarget::OnDragOver(DROPEFFECT*, DWORD, CPoint) {}

BOOL CBaseDropTarget::OnDragLeave() { return FALSE; }

BOOL CBaseDropTarget::RegisterDropTarget(CWnd* window, UINT privateFormat) {
  m_privateFormat = privateFormat;
  return m_handler.Register(window);
}
