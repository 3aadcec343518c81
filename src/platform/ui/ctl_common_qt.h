#pragma once
// What every basic control shares: notifying the parent, fonts, WM_CTLCOLOR* colouring and
// text conversion. For the controls' own sources only (Qt inside).

#include <string>
#include <vector>

#include <QImage>
#include <QPalette>
#include <QString>
#include <QWidget>

#include "platform/ui/ctl_types.h"
#include "platform/ui/ui_qt.h"

namespace pgr::ui::ctl {

QString ToQString(const WCHAR* text);
QString ToQString(const std::u16string& text);
std::u16string ToU16(const QString& text);

// Copies `text` into a WM_GETTEXT-style buffer of `chars` characters (NUL included) and
// returns the characters copied, without the NUL.
LRESULT CopyOut(const QString& text, WCHAR* buffer, std::size_t chars);

DWORD StyleOf(HWND hwnd);

// WM_COMMAND (MAKEWPARAM(id, code), hwnd) to the control's parent; nothing for a top-level
// control. Sent, as Windows does, so the parent has acted when this returns.
LRESULT NotifyCommand(HWND hwnd, WORD code);
// WM_NOTIFY to the parent; fills hdr's sender fields.
LRESULT NotifyParent(HWND hwnd, NMHDR* hdr);

// A refusal of the user's input: the default sound (MessageBeep(MB_OK)).
void Beep();

// The state every control keeps beside its widget.
struct Common {
  HWND hwnd = nullptr;
  HFONT font = nullptr;  // as WM_SETFONT gave it; null means the dialog font
  // The palette before any WM_CTLCOLOR* answer coloured the widget.
  QPalette basePalette;
  bool basePaletteKept = false;
};

// WM_SETFONT / WM_GETFONT for any control; false when `message` is neither.
bool HandleFont(QWidget* widget, Common& common, UINT message, WPARAM wParam, LPARAM lParam,
                LRESULT* result);

// Asks the parent for colours before the widget paints (WM_CTLCOLOR*, with a DC the
// handler colours as on Windows). A solid brush returned colours the palette's
// `background` role and the DC's text colour its `text` role; without one the widget keeps
// its own palette. Returns whether a brush came back (*fill gets its colour, for widgets
// whose background Qt paints before the palette could change).
bool AskColors(QWidget* widget, Common& common, UINT ctlColorMessage, QPalette::ColorRole background,
               QPalette::ColorRole text, QColor* fill);

// Has the parent draw `items` (WM_DRAWITEM, each record's hDC set to one DC on an image of
// `size` cleared to `face`, with the control's font selected) and returns the picture they
// drew. A handler that destroys the control ends the drawing there.
QImage DrawByOwner(HWND hwnd, const Common& common, QSize size, QColor face,
                   std::vector<DRAWITEMSTRUCT>& items);

// The system classes, one per source file; ctl_register.cpp registers them.
using ControlFactory = QWidget* (*)(HWND hwnd, const CREATESTRUCTW& create, QWidget* parent);
SystemClass ControlClass(const WCHAR* name, ControlFactory factory, WNDPROC procedure, UINT style = 0);
SystemClass StaticClass();
SystemClass ButtonClass();
SystemClass EditClass();
SystemClass ComboBoxClass();
SystemClass ListBoxClass();
SystemClass ProgressClass();
SystemClass SysLinkClass();

// Whether the window is of the named class (without case).
bool IsClass(HWND hwnd, const WCHAR* className);

// The picture behind a bitmap or icon handle (null image for anything else).
QImage ImageOfHandle(WPARAM imageType, HANDLE handle);

}  // namespace pgr::ui::ctl
