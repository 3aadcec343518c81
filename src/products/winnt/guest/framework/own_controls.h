#pragma once
// The Guest program's own static and button classes: a static showing a PNG picture, a
// static that behaves as a hyperlink, and bold copies of static text and buttons. Each is
// attached to its window by SubclassDlgItem / DDX_Control or made with Create, and lives on
// the GUI thread.

#include <memory>

#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_gdi.h"
#include "platform/ui/afx_string.h"

class QImage;

// ---- CStaticPng -------------------------------------------------------------------------------

// Shows a "PNG" resource of the program's resource module (the module's images), scaled to
// the client area keeping its aspect ratio and centred; the background is not erased, so
// the parts the picture leaves free show what was there.
class CStaticPng : public CStatic {
  DECLARE_DYNAMIC(CStaticPng)

 public:
  CStaticPng();
  ~CStaticPng() override;

  // Replaces the picture with the resource `id` of AfxGetResourceHandle() (the old one is
  // dropped even when the new one cannot be read) and repaints; true when a picture is held.
  bool LoadPng(UINT id);
  bool HasPicture() const { return m_picture != nullptr; }
  // The held picture's size (0, 0 without one).
  CSize GetPictureSize() const;

 protected:
  BOOL OnEraseBkgnd(CDC* dc);
  void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  std::unique_ptr<QImage> m_picture;
};

// ---- CStaticHyperlink -------------------------------------------------------------------------

// Static text drawn as a link: normal, hover and visited colours, underlined, a hand cursor,
// a focus rectangle, Enter or Space to follow it. Following it opens the target through the
// shell ("open"); without a target the parent is told as by a button click (WM_COMMAND with
// the control's id, BN_CLICKED and its window), so a dialog can act on the link itself.
class CStaticHyperlink : public CStatic {
  DECLARE_DYNAMIC(CStaticHyperlink)

 public:
  static constexpr COLORREF kNormalColor = 0xCC6600;
  static constexpr COLORREF kHoverColor = 0xA04600;
  static constexpr COLORREF kVisitedColor = 0x8B1A55;

  CStaticHyperlink();
  ~CStaticHyperlink() override;

  void SetTarget(const CString& target) { m_strTarget = target; }
  const CString& GetTarget() const { return m_strTarget; }
  void SetUnderline(bool underline) { m_bUnderline = underline; }

  bool IsHover() const { return m_bHover; }
  bool IsVisited() const { return m_bVisited; }
  // The colour the text is painted in now.
  COLORREF CurrentColor() const;

  // Marks the link visited and repaints; then opens the target, or tells the parent.
  void Open();

 protected:
  BOOL OnEraseBkgnd(CDC* dc);
  void OnPaint();
  void OnMouseMove(UINT flags, CPoint point);
  LRESULT OnLButtonDownOrDouble(WPARAM wParam, LPARAM lParam);
  LRESULT OnMouseLeave(WPARAM wParam, LPARAM lParam);
  void OnLButtonUp(UINT flags, CPoint point);
  BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
  UINT OnGetDlgCode();
  LRESULT OnChar(WPARAM ch, LPARAM flags);
  void OnSetFocus(CWnd* oldWnd);
  void OnKillFocus(CWnd* newWnd);
  DECLARE_MESSAGE_MAP()

 private:
  void MakeFonts();

  CString m_strTarget;
  bool m_bHover = false;
  bool m_bVisited = false;
  bool m_bUnderline = true;
  CFont m_fontNormal;
  CFont m_fontUnderline;
  HCURSOR m_hHandCursor = nullptr;
};

// ---- bold copies ------------------------------------------------------------------------------

// The control's current font with weight 700, set on the control with redraw; nothing
// happens for a control without a font. The bold font lives as long as the object.
class CStaticBold : public CStatic {
  DECLARE_DYNAMIC(CStaticBold)

 public:
  void MakeBold();

 private:
  CFont m_fontBold;
};

class CButtonBold : public CButton {
  DECLARE_DYNAMIC(CButtonBold)

 public:
  void MakeBold();

 private:
  CFont m_fontBold;
};
