/*
 * Turns the drag calls that arrive for a registered window into COleDropTarget's virtual handlers.
 * Register gives the embedded adapter to RegisterDragDrop; the adapter keeps the drag's data in
 * current_, converts screen points to client points and fits the handlers' proposed effects to
 * what the source allows. current_ is filled on enter and on drop and released on leave and after
 * a drop, so handlers must not keep the data beyond the drag.
 */
#include "platform/ui/afx_ole.h"

BOOL COleDataObject::IsDataAvailable(CLIPFORMAT format) const {
  return data_ != nullptr && data_->HasFormat(format) ? TRUE : FALSE;
}

HGLOBAL COleDataObject::GetGlobalData(CLIPFORMAT format) const {
  const std::vector<BYTE>* bytes = GetDataBytes(format);
  return bytes != nullptr ? pgr::ui::GlobalFromBytes(bytes->data(), bytes->size()) : nullptr;
}

const std::vector<BYTE>* COleDataObject::GetDataBytes(CLIPFORMAT format) const {
  return data_ != nullptr ? data_->GetData(format) : nullptr;
}

// A bit both sides share wins at once. Otherwise copy and move stand in for each other: a copy
// where only a move is allowed gives a move, while a link where only a copy is allowed gives none.
DROPEFFECT AfxFilterDropEffect(DROPEFFECT effect, DROPEFFECT allowed) {
  if ((effect & allowed) != 0) return effect & (allowed | DROPEFFECT_SCROLL);
  switch (effect & ~DROPEFFECT_SCROLL) {
    case DROPEFFECT_COPY:
      if (allowed & DROPEFFECT_MOVE) return DROPEFFECT_MOVE;
      break;
    case DROPEFFECT_MOVE:
      if (allowed & DROPEFFECT_COPY) return DROPEFFECT_COPY;
      break;
    default:
      break;
  }
  return DROPEFFECT_NONE;
}

// The adapter just stores the pointer, as the members after it are not yet constructed.
COleDropTarget::COleDropTarget() : adapter_(this) {}

COleDropTarget::~COleDropTarget() { Revoke(); }

BOOL COleDropTarget::Register(CWnd* window) {
  if (window == nullptr || window->GetSafeHwnd() == nullptr || hwnd_ != nullptr) return FALSE;
  if (RegisterDragDrop(window->GetSafeHwnd(), &adapter_) != S_OK) return FALSE;
  // Set only after registration succeeded, so a non-null hwnd_ means registered; moving to another
  // window takes a Revoke first.
  window_ = window;
  hwnd_ = window->GetSafeHwnd();
  return TRUE;
}

void COleDropTarget::Revoke() {
  // Revokes only this object's own registration; the window may have another target by now.
  if (hwnd_ != nullptr && pgr::ui::DropTargetOf(hwnd_) == &adapter_) RevokeDragDrop(hwnd_);
  hwnd_ = nullptr;
  window_ = nullptr;
  current_.Release();
}

DROPEFFECT COleDropTarget::OnDragEnter(CWnd*, COleDataObject*, DWORD, CPoint) {
  return DROPEFFECT_NONE;
}

DROPEFFECT COleDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD, CPoint) {
  return DROPEFFECT_NONE;
}

BOOL COleDropTarget::OnDrop(CWnd*, COleDataObject*, DROPEFFECT, CPoint) { return FALSE; }

DROPEFFECT COleDropTarget::OnDropEx(CWnd*, COleDataObject*, DROPEFFECT, DROPEFFECT, CPoint) {
  return static_cast<DROPEFFECT>(-1);
}

void COleDropTarget::OnDragLeave(CWnd*) {}

CPoint COleDropTarget::Adapter::ClientPoint(POINTL point) const {
  POINT p{point.x, point.y};
  ScreenToClient(owner_->hwnd_, &p);
  return CPoint(p);
}

HRESULT COleDropTarget::Adapter::DragEnter(const pgr::ui::DataObject* data, DWORD keyState,
                                           POINTL point, DWORD* effect) {
  COleDropTarget* o = owner_;
  // Kept for the DragOver calls that follow, which bring no data. The effect parameter comes in as
  // what the source allows and goes out as the answer.
  o->current_.Attach(data);
  *effect = AfxFilterDropEffect(o->OnDragEnter(o->window_, &o->current_, keyState, ClientPoint(point)),
                                *effect);
  return S_OK;
}

HRESULT COleDropTarget::Adapter::DragOver(DWORD keyState, POINTL point, DWORD* effect) {
  COleDropTarget* o = owner_;
  if (o->current_.GetData() == nullptr) {
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  *effect = AfxFilterDropEffect(o->OnDragOver(o->window_, &o->current_, keyState, ClientPoint(point)),
                                *effect);
  return S_OK;
}

HRESULT COleDropTarget::Adapter::DragLeave() {
  COleDropTarget* o = owner_;
  o->OnDragLeave(o->window_);
  o->current_.Release();
  return S_OK;
}

HRESULT COleDropTarget::Adapter::Drop(const pgr::ui::DataObject* data, DWORD keyState,
                                      POINTL point, DWORD* effect) {
  COleDropTarget* o = owner_;
  o->current_.Attach(data);
  const CPoint client = ClientPoint(point);
  const DROPEFFECT allowed = *effect;
  DROPEFFECT result =
      AfxFilterDropEffect(o->OnDragOver(o->window_, &o->current_, keyState, client), allowed);
  // Asked even when the result so far is none, and its answer is taken unfiltered. Example:
  // OnDragOver says move, the source allows only copy, so both drop handlers are offered copy; if
  // OnDrop then returns FALSE, the source is told none.
  const DROPEFFECT ex = o->OnDropEx(o->window_, &o->current_, result, allowed, client);
  if (ex != static_cast<DROPEFFECT>(-1)) {
    result = ex;
  } else if (result != DROPEFFECT_NONE) {
    if (!o->OnDrop(o->window_, &o->current_, result, client)) result = DROPEFFECT_NONE;
  } else {
    o->OnDragLeave(o->window_);
  }
  o->current_.Release();
  *effect = result;
  return S_OK;
}
