#pragma once
// Drag and drop for the Guest program's windows: the mix-in that makes a window a drop
// target for files from the desktop's file manager (or our own file lists), and the private
// clipboard formats under which the program's lists offer their items.
//
// A window class adds CBaseDropTarget to its bases, calls RegisterDropTarget once its
// window exists, and overrides the owner operations (OnDropFile, OnDragOver, OnDragLeave),
// which do nothing by default. The embedded handler answers the drag:
// - data carrying the window's own private format is refused (a list dragged onto itself);
// - file data (CF_HDROP) is accepted: copy on entering, then move, or copy while Ctrl is
//   held, which the owner may change;
// - a drop hands each path of at most 260 characters to OnDropFile, in the list's order,
//   with the folder flag from the disk and the move flag when the effect is move or the
//   shell shows the item ghosted (hidden files do); anything but file data is refused.
// A dropped path is only a name given to the owner: nothing here opens it, runs it or
// follows it when it is a link.
//
// The shell's drag-image helper does not exist on this platform: drags work without
// images, which the trace says once. Only the GUI thread uses these classes.

#include "platform/ui/afx_ole.h"
#include "platform/ui/afx_string.h"

// ---- private clipboard formats ----------------------------------------------------------------

// Items dragged from the hosted-service list and from the network list.
inline constexpr WCHAR kNimbaraListClipboardFormatName[] =
    u"PelgarDragDropTargetNimbaraListClipboardFormat";
inline constexpr WCHAR kNetworkListClipboardFormatName[] =
    u"PelgarDragDropTargetNetworkListClipboardFormat";
// The drop-target formats of the phonebook pane's list and the main frame's phonebook tree.
inline constexpr WCHAR kPhoneBookListClipboardFormatName[] =
    u"PelgarDragDropTargetPhoneBookListClipboardFormat";
inline constexpr WCHAR kPhoneBookTreeClipboardFormatName[] =
    u"PelgarDragDropTargetPhoneBookTreeClipboardFormat";

// Registers the two list formats (at program start) and keeps their numbers; FALSE when a
// registration failed.
BOOL RegisterGuestListClipboardFormats();
// The numbers kept by RegisterGuestListClipboardFormats (0 before it ran).
UINT GetNimbaraListClipboardFormat();
UINT GetNetworkListClipboardFormat();
// The number of a drop target's format (registered on first use).
UINT GetPhoneBookListClipboardFormat();
UINT GetPhoneBookTreeClipboardFormat();

// ---- the drag-image helper ------------------------------------------------------------------------

// The shell's drag-image helper: told of the drag so that it can draw the dragged image.
class IDropTargetHelper {
 public:
  virtual HRESULT DragEnter(HWND target, const pgr::ui::DataObject* data, POINT* point,
                            DWORD effect) = 0;
  virtual HRESULT DragOver(POINT* point, DWORD effect) = 0;
  virtual HRESULT Drop(const pgr::ui::DataObject* data, POINT* point, DWORD effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Show(BOOL show) = 0;
  // Ends the handler's hold on the helper.
  virtual void Release() = 0;

 protected:
  virtual ~IDropTargetHelper() = default;
};

// Makes the helper for a new drop target: null here (no such helper on this platform; the
// trace says so the first time). Tests install their own and get the previous one back.
using DropTargetHelperFactory = IDropTargetHelper* (*)();
DropTargetHelperFactory SetDropTargetHelperFactory(DropTargetHelperFactory factory);

// ---- the mix-in ------------------------------------------------------------------------------------

class CBaseDropTarget;

class CBaseDropTargetHandler : public COleDropTarget {
 public:
  explicit CBaseDropTargetHandler(CBaseDropTarget* owner);
  ~CBaseDropTargetHandler() override;  // releases the helper

  DROPEFFECT OnDragEnter(CWnd* window, COleDataObject* data, DWORD keyState, CPoint point) override;
  DROPEFFECT OnDragOver(CWnd* window, COleDataObject* data, DWORD keyState, CPoint point) override;
  BOOL OnDrop(CWnd* window, COleDataObject* data, DROPEFFECT effect, CPoint point) override;
  void OnDragLeave(CWnd* window) override;

  IDropTargetHelper* m_pDropTargetHelper = nullptr;
  BOOL m_bHelperCreated = FALSE;
  CBaseDropTarget* m_pOwner;

 private:
  // Neither the owner's format nor missing files: the data is something we may take.
  bool CarriesForeignFiles(COleDataObject* data) const;
  POINT ScreenPoint(CWnd* window, CPoint point) const;
};

class CBaseDropTarget {
 public:
  CBaseDropTarget();
  virtual ~CBaseDropTarget();
  CBaseDropTarget(const CBaseDropTarget&) = delete;
  CBaseDropTarget& operator=(const CBaseDropTarget&) = delete;

  // One dropped file: its path, the move flag (twice), whether it is a folder, the drop's
  // effect and point (client coordinates). Nothing in the base; FALSE.
  virtual BOOL OnDropFile(const CString& path, BOOL move, BOOL moveAgain, BOOL isFolder,
                          DROPEFFECT effect, CPoint point);
  // May change the effect proposed for the position. Nothing in the base.
  virtual void OnDragOver(DROPEFFECT* effect, DWORD keyState, CPoint point);
  // The drag left the window. Nothing in the base; FALSE.
  virtual BOOL OnDragLeave();

  // Keeps the window's private format and registers the window as a drop target; FALSE
  // when the window has no handle or is registered already.
  BOOL RegisterDropTarget(CWnd* window, UINT privateFormat);

  UINT GetPrivateFormat() const { return m_privateFormat; }
  CBaseDropTargetHandler& GetDropTargetHandler() { return m_handler; }

 protected:
  CBaseDropTargetHandler m_handler;
  UINT m_privateFormat = 0;
};
