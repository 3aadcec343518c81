#pragma once
// The program's icon in the desktop's notification area, with its popup menu, its tip, an
// optional animation through a list of icons, and its return after the notification area
// was gone (the desktop's panel restarted).
//
// Each CTrayIcon owns a hidden window that runs its timer, hears of the area's return and,
// unless another window is named to receive them, the icon's mouse notifications. A
// window named instead passes the notifications on to OnTrayNotification itself.
//
// Everything runs on the GUI thread: the window layer tells the tray window on that
// thread when the area comes back, so the icon is added again there and no other thread
// ever touches the icon or the list of tray windows.

#include <vector>

#include "platform/ui/afx_wnd.h"
#include "platform/ui/notify_icon.h"

// The icon's mouse notifications as the main frame asks for them.
inline constexpr UINT kTrayNotifyMessage = 0x0A02;
// Posted to every tray window when the notification area is back.
inline constexpr UINT kTrayReAddMessage = 0x0A07;
inline constexpr UINT_PTR kTrayAnimationTimer = 1007;

// The main frame's icon, its animation frames and its menu.
inline constexpr UINT IDI_TRAY = 205;
inline constexpr UINT IDI_TRAY_ACTIVE = 206;
inline constexpr UINT IDR_TRAY_MENU = 106;
inline constexpr UINT kTrayIconId = 106;
inline constexpr UINT ID_TRAY_SHOW_HIDE = 32811;
inline constexpr UINT ID_TRAY_EXIT = 32812;

// The longest tip the notification area shows.
inline constexpr size_t kTrayTipMaxLength = 127;

class CTrayIcon : public CWnd {
  DECLARE_DYNAMIC(CTrayIcon)

 public:
  CTrayIcon();
  // Removes the icon and destroys the window.
  ~CTrayIcon() override;

  // Makes the tray window and adds the icon: `notifyWindow` (null: the tray window)
  // receives `callbackMessage` with the icon id in wParam and the mouse message in
  // lParam; the tip is cut to 127 characters; `menuId` names the popup menu (its first
  // submenu is shown). TRUE when the notification area took the icon. When the area is
  // absent, the icon is added once it comes. FALSE also when this object made its window
  // already.
  BOOL CreateIcon(CWnd* notifyWindow, UINT callbackMessage, const WCHAR* tip, HICON icon,
                  UINT iconId, UINT menuId);

  // The tip, cut to 127 characters; kept for later adds either way. TRUE when the icon is
  // shown and the area took the change.
  BOOL SetTooltip(const WCHAR* text);
  // The icon resource of the program (the resource manager's icon), or a handle the
  // caller keeps alive as long as it is shown. FALSE when the icon was never added, or
  // the resource does not exist.
  BOOL SetIcon(UINT iconResourceId);
  BOOL SetIcon(HICON icon);

  // Takes the icon out of the area and marks it hidden; nothing when it is not shown.
  void HideIcon();
  // Adds a hidden icon again (message, icon, tip) and clears the mark.
  void ShowIcon();
  // The same under the names the administration side uses: TRUE when something changed.
  BOOL RemoveIcon();
  BOOL RestoreIcon();

  // The icon resources first..last as animation frames; FALSE (frames cleared) when last
  // is below first or a frame cannot be loaded.
  BOOL SetIconList(UINT firstId, UINT lastId);
  // Shows the next frame every `intervalMs`, for `seconds` (0 or less: until stopped),
  // after which the icon shown before comes back. FALSE without frames or window.
  BOOL Animate(UINT intervalMs, int seconds);
  // Stops the animation and shows the icon shown before it began.
  void StopAnimation();
  bool IsAnimating() const { return m_animating; }

  // Which item of the menu is its default (shown bold, sent on a double click): an item
  // position (the default: position 0) or a command id.
  void SetMenuDefaultItem(UINT item, bool byPosition);
  // Shows a balloon over the icon; clicking it sends `command` (0: nothing) to the main
  // window. FALSE when the icon is not shown.
  BOOL ShowBalloon(const WCHAR* text, const WCHAR* title, DWORD infoFlags, UINT timeoutMs,
                   UINT command);

  // The icon's mouse notification (icon id, mouse message): a right-button release shows
  // the menu at the cursor, owned by the main window; a double click sends the menu's
  // default command to the main window; a balloon click sends the balloon's command.
  // Other icons' notifications are ignored (0).
  virtual LRESULT OnTrayNotification(WPARAM iconId, LPARAM mouseMessage);

  bool IsAdded() const { return m_added; }
  bool IsHidden() const { return m_hidden; }
  // The record the area is given (tip, icon, owner window, ids).
  const NOTIFYICONDATAW& IconData() const { return m_data; }
  HWND NotifyWindow() const { return m_data.hWnd; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // Adds the icon with the whole record; TRUE when the area took it.
  BOOL AddToArea();
  void OnAreaBack();
  void OnAnimationTick();
  // The menu's default command, or 0 when the menu or its item is missing.
  UINT DefaultCommand() const;
  // Where commands go: the main window, else the notify window.
  HWND CommandTarget() const;

  NOTIFYICONDATAW m_data{};
  bool m_added = false;
  bool m_hidden = true;
  // CreateIcon found no notification area: the icon is added when the area comes.
  bool m_addWhenAreaBack = false;
  UINT m_menuId = 0;
  UINT m_defaultItem = 0;
  bool m_defaultByPosition = true;
  UINT m_balloonCommand = 0;

  std::vector<HICON> m_frames;
  size_t m_frame = 0;
  bool m_animating = false;
  DWORD m_animationStart = 0;
  int m_animationSeconds = 0;
  HICON m_iconBefore = nullptr;
};
