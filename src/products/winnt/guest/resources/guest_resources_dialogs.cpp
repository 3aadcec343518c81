// The small common dialogs: the wait window and its self-closing notice, the hint dialog,
// the text-input dialog and the find dialog, with their texts.
//
// The find dialog takes its texts from the records (control id + 40000), so it exists in
// German too; the others show what their callers pass (string ids of their own) and the
// texts of their templates.

#include <iterator>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;
using pgr::ui::ResString;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kHiddenChild = WS_CHILD;
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
// The message field: a read-only edit, so that long texts wrap and can be selected.
constexpr DWORD kMessageStyle = ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL;

// ---- 970: the wait window --------------------------------------------------------------------
// The progress bar sits inside the message field's lower part: showing it shortens the
// field to end where the bar begins.
constexpr ResDialogItem kWaitItems[] = {
    {4940, u"Edit", u"", kChild | kMessageStyle, 0, 7, 7, 238, 32},
    {4941, u"msctls_progress32", nullptr, kHiddenChild | PBS_SMOOTH, 0, 7, 26, 238, 9},
    {IDOK, u"Button", u"OK", kHiddenChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 141, 41, 50, 14},
    {IDCANCEL, u"Button", u"Cancel", kHiddenChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 195, 41, 50,
     14},
};

// ---- 971: the self-closing notice (no caption) ---------------------------------------------
// OK, Cancel and the bar are there, hidden, so that the wait window's exchange finds every
// control it binds in both templates.
constexpr ResDialogItem kNoticeItems[] = {
    {4940, u"Edit", u"", kChild | kMessageStyle, 0, 3, 5, 176, 12},
    {4941, u"msctls_progress32", nullptr, kHiddenChild, 0, 3, 18, 176, 2},
    {IDOK, u"Button", u"OK", kHiddenChild | BS_PUSHBUTTON, 0, 0, 0, 1, 1},
    {IDCANCEL, u"Button", u"Cancel", kHiddenChild | BS_PUSHBUTTON, 0, 0, 0, 1, 1},
};

// ---- 744: the hint about sending the secure attention keys ---------------------------------
constexpr ResDialogItem kHintItems[] = {
    {4471, u"Static", u"", kChild | SS_LEFT, 0, 7, 7, 226, 26},
    {4470, u"Static", u"", kChild | SS_LEFT, 0, 7, 36, 226, 16},
    {4472, u"SysLink", u"", kChild | WS_TABSTOP, 0, 7, 54, 226, 10},
    {4473, u"Button", u"Don't show again", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 68, 150,
     10},
    {IDOK, u"Button", u"OK", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 103, 82, 76, 14},
    {IDCANCEL, u"Button", u"Cancel", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 183, 82, 50, 14},
};

// ---- 952: one line of text -----------------------------------------------------------------
// The frame comes after what it holds: the first control of a template lies on top, and
// the frame's face would hide the label and the edit.
constexpr ResDialogItem kTextInputItems[] = {
    {4922, u"Static", u"Label:", kChild | SS_LEFT, 0, 14, 22, 44, 8},
    {4920, u"Edit", u"", kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 60, 19, 146, 14},
    {4921, u"Button", u"Prompt", kChild | BS_GROUPBOX, 0, 7, 4, 206, 38},
    {IDOK, u"Button", u"OK", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 109, 49, 50, 14},
    {IDCANCEL, u"Button", u"Cancel", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 163, 49, 50, 14},
};

// ---- 954: find -----------------------------------------------------------------------------
// The two frames have ids of their own (4357 "Match", 4358 "Direction") so that their
// titles are localised as every other text. The radio group ends at "Find", which starts a
// group.
constexpr ResDialogItem kFindItems[] = {
    {4355, u"Static", u"Find text:", kChild | SS_LEFT, 0, 7, 9, 44, 8},
    {4352, u"Edit", u"", kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 54, 7, 130, 14},
    {4357, u"Button", u"Match", kChild | BS_GROUPBOX, 0, 7, 27, 98, 48},
    {4351, u"Button", u"Whole words only", kChild | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 0, 14,
     40, 86, 10},
    {4350, u"Button", u"Case", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 14, 56, 86, 10},
    {4358, u"Button", u"Direction", kChild | BS_GROUPBOX, 0, 110, 27, 74, 48},
    {4354, u"Button", u"Up", kChild | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 0, 117, 40, 60,
     10},
    {4353, u"Button", u"Down", kChild | BS_AUTORADIOBUTTON, 0, 117, 56, 60, 10},
    {4356, u"Button", u"Find", kChild | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 0, 191, 7, 52,
     14},
    {IDCANCEL, u"Button", u"Cancel", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 191, 25, 52, 14},
};

constexpr ResDialog kDialogs[] = {
    {970, u"Please wait ...", kDialogStyle, 0, u"MS Shell Dlg", 8, 0, 0, 252, 59, kWaitItems,
     std::size(kWaitItems)},
    {971, nullptr, WS_POPUP | WS_BORDER | DS_SETFONT, WS_EX_TOOLWINDOW, u"Arial", 10, 0, 0, 182,
     22, kNoticeItems, std::size(kNoticeItems)},
    {744, u"Hint", kDialogStyle, 0, u"MS Shell Dlg", 8, 0, 0, 240, 103, kHintItems,
     std::size(kHintItems)},
    {952, u"Dialog title", kDialogStyle, 0, u"MS Shell Dlg", 8, 0, 0, 220, 70, kTextInputItems,
     std::size(kTextInputItems)},
    {954, u"Find", kDialogStyle, 0, u"MS Shell Dlg", 8, 0, 0, 250, 82, kFindItems,
     std::size(kFindItems)},
};

// Ascending ids (the module sorts anyway; kept sorted for the reader).
constexpr ResString kEnglish[] = {
    {11081, u"Successfully blanked screen"},
    {11084, u"Successfully unblanked screen"},
    {11510, u"Quiven Host download link copied to clipboard"},
    {20205, u"Don't show hint again"},
    {20206, u"Send Ctrl-Alt-Del"},
    {20207, u"Send Ctrl-Alt-Del"},
    {20208,
     u"The remote desktop is currently locked or no user is logged on. To unlock or log on, "
     u"you must send Ctrl-Alt-Del."},
    {20209, u"Ctrl-Alt-Del can always be sent from the toolbar."},
    {20366, u"Cancel"},
    {20372, u"Information"},
    {40001, u"OK"},
    {40002, u"Cancel"},
    {40954, u"Find"},
    {44350, u"Case"},
    {44351, u"Whole words only"},
    {44353, u"Down"},
    {44354, u"Up"},
    {44355, u"Find text:"},
    {44356, u"Find"},
    {44357, u"Match"},
    {44358, u"Direction"},
};

constexpr ResString kGerman[] = {
    {40001, u"OK"},
    {40002, u"Abbrechen"},
    {40954, u"Suchen"},
    {44350, u"Groß-/Kleinschreibung"},
    {44351, u"Nur ganze Wörter"},
    {44353, u"Abwärts"},
    {44354, u"Aufwärts"},
    {44355, u"Suchtext:"},
    {44356, u"Weitersuchen"},
    {44357, u"Übereinstimmung"},
    {44358, u"Richtung"},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, kDialogs, {}},
    {1031, kGerman, {}, {}},
};

}  // namespace

std::span<const GroupTables> DialogsTables() { return kTables; }

}  // namespace guest_res
