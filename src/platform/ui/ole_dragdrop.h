#pragma once
// Drag and drop as the layer's own in-process model, so that it behaves the same on a
// display and offscreen (where Qt drags nothing):
// - a drop target is registered for a window (RegisterDragDrop); the target for a screen
//   point is the first registered window among the window under the point and its
//   ancestors;
// - a drag carries a DataObject (bytes per clipboard format); a DragSession walks it over
//   windows, sending enter, over and leave as the target changes and drop at the end;
//   DoDragDrop runs one session from the current cursor, driven by the mouse and keys;
// - a drag from another program (Qt drag events on a registered window's widget) becomes
//   a session of its own: "text/uri-list" local file URLs become CF_HDROP, our MIME types
//   (clipboard_formats.h) the private formats, plain text CF_UNICODETEXT.
//
// CF_HDROP data is the shell's block: a 20-byte DROPFILES header, then the paths as
// zero-terminated strings (wide when fWide is set, else UTF-8) ended by an empty one.
// DragQueryFileW reads it within the block's size, so a block from elsewhere cannot make it
// read past its end. A dropped path is only ever a name here: nothing opens or runs it.
//
// Everything here except the CF_HDROP block functions runs on the GUI thread.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/clipboard_formats.h"
#include "platform/ui/ui_types.h"

using DROPEFFECT = DWORD;
inline constexpr DROPEFFECT DROPEFFECT_NONE = 0;
inline constexpr DROPEFFECT DROPEFFECT_COPY = 1;
inline constexpr DROPEFFECT DROPEFFECT_MOVE = 2;
inline constexpr DROPEFFECT DROPEFFECT_LINK = 4;
inline constexpr DROPEFFECT DROPEFFECT_SCROLL = 0x80000000u;

inline constexpr DWORD MK_ALT = 0x0020;  // key state bit of drags only (MK_XBUTTON1 elsewhere)

inline constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
inline constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;
inline constexpr HRESULT DRAGDROP_E_NOTREGISTERED = static_cast<HRESULT>(0x80040100u);
inline constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = static_cast<HRESULT>(0x80040101u);
inline constexpr HRESULT DRAGDROP_E_INVALIDHWND = static_cast<HRESULT>(0x80040102u);

struct POINTL {
  LONG x;
  LONG y;
};

// ---- CF_HDROP ---------------------------------------------------------------------------------

struct DROPFILES {
  DWORD pFiles;  // offset of the file list from the start of the block
  POINT pt;      // drop point
  BOOL fNC;      // the point is in the non-client area
  BOOL fWide;    // the names are UTF-16
};
static_assert(sizeof(DROPFILES) == 20, "the shell's header is 20 bytes");

// A CF_HDROP block is a global memory block (clipboard_formats.h).
struct HDROP__;
using HDROP = HDROP__*;
inline HDROP HDropOf(HGLOBAL block) { return reinterpret_cast<HDROP>(block); }

// iFile 0xFFFFFFFF: the number of paths. buffer null: the length of path iFile without its
// terminator. Otherwise copies path iFile (truncated to bufferChars - 1) with a terminator
// and returns the units copied. 0 for a path number out of range, and 0 with
// ERROR_INVALID_DATA (no paths at all) for a block that is not a well-formed list.
PGR_UI_API UINT DragQueryFileW(HDROP drop, UINT iFile, WCHAR* buffer, UINT bufferChars);
// The drop point of the header; TRUE when it is in the client area.
PGR_UI_API BOOL DragQueryPoint(HDROP drop, POINT* point);
// Frees the block.
PGR_UI_API void DragFinish(HDROP drop);

namespace pgr::ui {

// The smallest block for `paths` (wide names, header point (0, 0)).
PGR_UI_API std::vector<BYTE> BuildDropFilesBlock(const std::vector<std::u16string>& paths);
// The paths of a block, in order; false (paths empty, *error saying why) when the header
// is short, the list offset lies outside the block, a name runs past the end or holds
// malformed UTF-8 or an unpaired surrogate. The end of the block may stand in for the final
// empty name.
PGR_UI_API bool ReadDropFilesBlock(const void* block, std::size_t size,
                                   std::vector<std::u16string>* paths, std::string* error = nullptr);

// ---- what a drag carries --------------------------------------------------------------------

class PGR_UI_API DataObject {
 public:
  // Replaces the format's bytes; formats keep the order in which they were first set.
  void SetData(UINT format, std::vector<BYTE> bytes);
  // CF_HDROP with the paths; CF_UNICODETEXT with the text and its terminator.
  void SetFiles(const std::vector<std::u16string>& paths);
  void SetText(const std::u16string& text);
  bool HasFormat(UINT format) const;
  // The format's bytes, or null.
  const std::vector<BYTE>* GetData(UINT format) const;
  std::vector<UINT> Formats() const;

 private:
  std::vector<std::pair<UINT, std::vector<BYTE>>> items_;
};

}  // namespace pgr::ui

// ---- drop targets ------------------------------------------------------------------------------

// What a registered window answers. Points are screen coordinates; *effect comes in as the
// effects the source allows and goes out as the one the target would perform (Drop: did).
class IDropTarget {
 public:
  virtual ~IDropTarget() = default;
  virtual HRESULT DragEnter(const pgr::ui::DataObject* data, DWORD keyState, POINTL point,
                            DWORD* effect) = 0;
  virtual HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(const pgr::ui::DataObject* data, DWORD keyState, POINTL point,
                       DWORD* effect) = 0;
};

// The target stays the caller's; it is forgotten (without a call) when the window is
// destroyed. DRAGDROP_E_INVALIDHWND for a stale window, E_INVALIDARG for a null target,
// DRAGDROP_E_ALREADYREGISTERED when the window has one. The window's widget then accepts
// Qt drags from other programs.
PGR_UI_API HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target);
// DRAGDROP_E_NOTREGISTERED when the window has none. A drag inside the window is left first.
PGR_UI_API HRESULT RevokeDragDrop(HWND hwnd);

// Runs a drag of `data` from the cursor's position, driven by the mouse and keys until the
// left button goes up (drop: DRAGDROP_S_DROP, *effect what the target did, NONE when it
// refused) or Esc is pressed or a right button pressed (DRAGDROP_S_CANCEL). Input during
// the drag goes to the drag, not to the windows under the cursor (as under the capture).
// The key state follows the keyboard modifiers (MK_CONTROL, MK_SHIFT, MK_ALT) and buttons.
// E_INVALIDARG for null arguments or no allowed effect.
PGR_UI_API HRESULT DoDragDrop(const pgr::ui::DataObject* data, DWORD allowedEffects,
                              DWORD* effect);

namespace pgr::ui {

// The registered window for a screen point (null when none), and its target.
PGR_UI_API HWND DropWindowAt(POINT screen);
PGR_UI_API IDropTarget* DropTargetOf(HWND hwnd);

// One drag over the windows of this process, step by step: the core of DoDragDrop and of
// drags from other programs, and a way for tests to drag without a modal loop.
class PGR_UI_API DragSession {
 public:
  DragSession(std::shared_ptr<const DataObject> data, DWORD allowedEffects);
  // Leaves the current target when the drag is still over one.
  ~DragSession();
  DragSession(const DragSession&) = delete;
  DragSession& operator=(const DragSession&) = delete;

  // Moves the drag to `screen`: leave and enter when the target changes, else over.
  // Returns the effect the target proposes (NONE outside any target).
  DROPEFFECT Move(POINT screen, DWORD keyState);
  // Moves to `screen`, then drops there when the target proposes an effect (else leaves
  // it). Returns the effect performed. The session is over afterwards.
  DROPEFFECT Drop(POINT screen, DWORD keyState);
  // Leaves the current target; the session is over.
  void Cancel();
  // The same with the target window given (a drag that Qt delivers to a window's widget):
  // null is no target.
  DROPEFFECT MoveOver(HWND window, POINT screen, DWORD keyState);
  DROPEFFECT DropOn(HWND window, POINT screen, DWORD keyState);

  HWND Target() const { return target_; }
  DROPEFFECT Effect() const { return effect_; }
  const DataObject& Data() const { return *data_; }

 private:
  void Leave();

  std::shared_ptr<const DataObject> data_;
  DWORD allowed_;
  HWND target_ = nullptr;
  IDropTarget* targetObject_ = nullptr;
  DROPEFFECT effect_ = DROPEFFECT_NONE;
  bool over_ = false;
  bool ended_ = false;
  POINT last_{};
};

}  // namespace pgr::ui
