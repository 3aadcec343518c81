#pragma once
// The splash window shown while the program starts: bitmap 556 with a status text and the
// version text written over its lower edge, centred over its parent (the desktop when it
// has none), hidden after an optional time-out and destroyed by Close.
//
// Ownership: the object belongs to its window and deletes itself once the window is gone
// (Close, or the owner's destruction taking the owned popup with it), so make it with new
// and do not use it after Close. Close also deletes an object whose window never came.
//
// Only the GUI thread uses it.

#include <string>

#include "platform/ui/afx_gdi.h"
#include "platform/ui/afx_wnd.h"
#include "products/winnt/guest/framework/image.h"

inline constexpr UINT IDB_SPLASH = 556;
// Hides the window when the time-out given to Show has run.
inline constexpr UINT_PTR kSplashHideTimer = 1;

// Where and how one text is written over the picture.
struct SplashTextArea {
  // Negative: the area ends that many pixels above the picture's bottom edge; else the
  // area's top.
  int offset;
  int height;
  int marginLeft;
  int marginRight;
  UINT format;  // DT_* flags
  const WCHAR* face;
  // In points; 0 until chosen automatically, then kept for the window's life.
  int pointSize;
  // The line height the chosen size gives (0 until chosen).
  int lineHeight;
  COLORREF color;
};

class CWndSplashScreen : public CWnd {
  DECLARE_DYNAMIC(CWndSplashScreen)

 public:
  CWndSplashScreen();
  ~CWndSplashScreen() override;

  // Keeps the texts and the time-out, makes the window of the picture's size centred over
  // the parent's window rectangle (the desktop's without parent; the rectangle is taken
  // once and kept), owned by the parent and in the topmost band when there is none, and
  // shows it painted. With a time-out above 0 the window hides that many milliseconds
  // later. Showing an existing window again takes the new texts and time-out. FALSE when
  // the picture cannot be loaded or the window cannot be made.
  BOOL Show(CWnd* parent, const WCHAR* statusText, const WCHAR* versionText, UINT timeoutMs);
  // Centres the window over this screen rectangle instead of its parent (before Show).
  void CentreOver(const CRect& rect) { m_centreOver = rect; }
  // Replaces the status text and repaints at once.
  void SetText(const WCHAR* statusText);
  void Hide();
  // Destroys the window (which deletes the object) and then, when the application's main
  // window exists and is visible, brings it to the foreground and repaints it at once.
  void Close();

  const std::u16string& StatusText() const { return m_status; }
  const std::u16string& VersionText() const { return m_version; }
  const SplashTextArea& StatusArea() const { return m_statusArea; }
  const SplashTextArea& VersionArea() const { return m_versionArea; }
  // The area's rectangle over a picture of that size, in client coordinates.
  static CRect AreaRect(const SplashTextArea& area, int pictureWidth, int pictureHeight);

 protected:
  int OnCreate(LPCREATESTRUCT create);
  void OnPaint();
  BOOL OnEraseBkgnd(CDC* dc);
  void OnTimer(UINT_PTR id);
  void PostNcDestroy() override;
  DECLARE_MESSAGE_MAP()

 private:
  // Where the area's text is sized and drawn: the area, but the status text stays above
  // the version area, which overlaps the status area's lower part.
  CRect TextRect(const SplashTextArea& area) const;
  void DrawArea(CDC& dc, SplashTextArea& area, const std::u16string& text);

  std::u16string m_version;
  std::u16string m_status;
  UINT m_timeout = 0;
  CImage m_picture;
  CRect m_centreOver;  // empty until first shown
  SplashTextArea m_statusArea;
  SplashTextArea m_versionArea;
};

// The automatic size of a text in an area of that width and height: 8 points and then 2
// points more at a time, the largest at which the widest line fits the width and the line
// height fits the height shared by the lines; 6 points when 8 already does not fit.
// `lineHeight` receives the chosen size's line height.
int ChooseSplashPointSize(HDC dc, const WCHAR* face, const std::u16string& text, int width,
                          int height, int* lineHeight = nullptr);
