#pragma once
// The MFC-like drag and drop classes over the layer's model (ole_dragdrop.h): a drop
// target that a window object registers, and the data object its handlers read.
//
// COleDropTarget's handlers get points in the window's client coordinates. As in MFC, the
// effect a handler answers is fitted to what the source allows (a move the source does not
// allow becomes a copy and the other way round, else none), and a drop first asks
// OnDragOver at the drop point: OnDrop runs only when that proposes an effect, otherwise
// the target gets OnDragLeave.

#include "platform/ui/afx_wnd.h"
#include "platform/ui/ole_dragdrop.h"

class PGR_UI_API COleDataObject {
 public:
  COleDataObject() = default;
  // Reads `data` (not owned) until Release or destruction.
  void Attach(const pgr::ui::DataObject* data) { data_ = data; }
  void Release() { data_ = nullptr; }
  const pgr::ui::DataObject* GetData() const { return data_; }

  BOOL IsDataAvailable(CLIPFORMAT format) const;
  // A new global block with a copy of the format's bytes (the caller frees it), or null.
  HGLOBAL GetGlobalData(CLIPFORMAT format) const;
  // The format's bytes, or null (valid while the data object lives).
  const std::vector<BYTE>* GetDataBytes(CLIPFORMAT format) const;

 private:
  const pgr::ui::DataObject* data_ = nullptr;
};

class PGR_UI_API COleDropTarget : public CCmdTarget {
 public:
  COleDropTarget();
  // Revokes a registration still in place.
  ~COleDropTarget() override;
  COleDropTarget(const COleDropTarget&) = delete;
  COleDropTarget& operator=(const COleDropTarget&) = delete;

  // FALSE when the window has no handle or already has a target.
  BOOL Register(CWnd* window);
  void Revoke();
  CWnd* GetRegisteredWindow() const { return window_; }

  virtual DROPEFFECT OnDragEnter(CWnd* window, COleDataObject* data, DWORD keyState, CPoint point);
  virtual DROPEFFECT OnDragOver(CWnd* window, COleDataObject* data, DWORD keyState, CPoint point);
  virtual BOOL OnDrop(CWnd* window, COleDataObject* data, DROPEFFECT effect, CPoint point);
  // -1: not handled, OnDrop runs; anything else is the drop's result.
  virtual DROPEFFECT OnDropEx(CWnd* window, COleDataObject* data, DROPEFFECT effect,
                              DROPEFFECT allowed, CPoint point);
  virtual void OnDragLeave(CWnd* window);

 private:
  class Adapter : public IDropTarget {
   public:
    explicit Adapter(COleDropTarget* owner) : owner_(owner) {}
    HRESULT DragEnter(const pgr::ui::DataObject* data, DWORD keyState, POINTL point,
                      DWORD* effect) override;
    HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
    HRESULT DragLeave() override;
    HRESULT Drop(const pgr::ui::DataObject* data, DWORD keyState, POINTL point,
                 DWORD* effect) override;

   private:
    CPoint ClientPoint(POINTL point) const;
    COleDropTarget* owner_;
  };

  Adapter adapter_;
  CWnd* window_ = nullptr;
  HWND hwnd_ = nullptr;
  COleDataObject current_;  // the data of the drag over the window
};

// The effect `effect` becomes when the source allows only `allowed`.
PGR_UI_API DROPEFFECT AfxFilterDropEffect(DROPEFFECT effect, DROPEFFECT allowed);
