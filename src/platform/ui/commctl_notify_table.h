#pragma once
// Which Qt source produces each notification of the list and tree views, and whether a
// change made by code sends it (the basic controls' table is ctl_notify_table.h, with the
// same row layout). Both views keep selection and expansion out of Qt's hands, so Qt's
// signals never speak for them; every change, by the user or by code, runs through one
// path that asks the parent first. Tests walk the rows, making each change once as a user
// and once by code. Qt-free.

#include <array>

#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_notify_table.h"

namespace pgr::ui::ctl {

inline constexpr std::array<NotifyRow, 16> kCommonControlNotifyTable{{
    {WC_LISTVIEWW, LVS_REPORT, WM_NOTIFY, LVN_ITEMCHANGING, "mouse click on a row",
     "QTreeView::mousePressEvent (overridden; Qt's selection is off)", "LVM_SETITEMSTATE",
     CodeChange::kSends, "click and message share the change path that asks the parent first"},
    {WC_LISTVIEWW, LVS_REPORT, WM_NOTIFY, LVN_ITEMCHANGED, "mouse click on a row",
     "QTreeView::mousePressEvent (overridden; Qt's selection is off)", "LVM_SETITEMSTATE",
     CodeChange::kSends, "sent by the same path once no row refused"},
    {WC_LISTVIEWW, LVS_REPORT, WM_NOTIFY, LVN_KEYDOWN, "Down key", "WM_KEYDOWN (QKeyEvent)",
     "WM_KEYDOWN sent", CodeChange::kSends, "sent from the class procedure's WM_KEYDOWN"},
    {WC_LISTVIEWW, LVS_REPORT, WM_NOTIFY, LVN_COLUMNCLICK, "click on a header section",
     "QHeaderView::sectionClicked", "none", CodeChange::kNoCodePath,
     "sectionClicked is user-only; sorting by code never clicks"},
    {WC_LISTVIEWW, LVS_REPORT, WM_NOTIFY, NM_CLICK, "mouse click", "QTreeView::mousePressEvent",
     "none", CodeChange::kNoCodePath, "sent only from the mouse handler"},
    {WC_LISTVIEWW, LVS_REPORT, WM_NOTIFY, NM_RCLICK, "right click", "QTreeView::mousePressEvent",
     "none", CodeChange::kNoCodePath, "sent only from the mouse handler"},
    {WC_LISTVIEWW, LVS_REPORT, WM_NOTIFY, NM_DBLCLK, "double click",
     "QTreeView::mouseDoubleClickEvent", "none", CodeChange::kNoCodePath,
     "sent only from the mouse handler"},
    {WC_TREEVIEWW, TVS_HASBUTTONS, WM_NOTIFY, TVN_SELCHANGINGW, "mouse click on an item",
     "QTreeView::mousePressEvent (overridden; Qt's selection is off)", "TVM_SELECTITEM",
     CodeChange::kSends, "click and message share the change path that asks the parent first"},
    {WC_TREEVIEWW, TVS_HASBUTTONS, WM_NOTIFY, TVN_SELCHANGEDW, "mouse click on an item",
     "QTreeView::mousePressEvent (overridden; Qt's selection is off)", "TVM_SELECTITEM",
     CodeChange::kSends, "sent by the same path once the parent agreed"},
    {WC_TREEVIEWW, TVS_HASBUTTONS, WM_NOTIFY, TVN_ITEMEXPANDINGW, "click on the expander",
     "QTreeView::mousePressEvent over the branch area (Qt's expanding is off)", "TVM_EXPAND",
     CodeChange::kSends,
     "code is asked only until the item was expanded once, as Windows; the rows use new items"},
    {WC_TREEVIEWW, TVS_HASBUTTONS, WM_NOTIFY, TVN_ITEMEXPANDEDW, "click on the expander",
     "QTreeView::mousePressEvent over the branch area (Qt's expanding is off)", "TVM_EXPAND",
     CodeChange::kSends, "as TVN_ITEMEXPANDINGW"},
    {WC_TREEVIEWW, TVS_HASBUTTONS, WM_NOTIFY, TVN_KEYDOWN, "Down key", "WM_KEYDOWN (QKeyEvent)",
     "WM_KEYDOWN sent", CodeChange::kSends, "sent from the class procedure's WM_KEYDOWN"},
    {WC_TREEVIEWW, TVS_HASBUTTONS, WM_NOTIFY, TVN_DELETEITEMW, "none", "none", "TVM_DELETEITEM",
     CodeChange::kSends, "only code deletes items; destroying the tree reports each item too"},
    {WC_TREEVIEWW, TVS_HASBUTTONS, WM_NOTIFY, NM_CLICK, "mouse click",
     "QTreeView::mousePressEvent", "none", CodeChange::kNoCodePath,
     "sent only from the mouse handler"},
    {WC_TREEVIEWW, TVS_HASBUTTONS, WM_NOTIFY, NM_DBLCLK, "double click",
     "QTreeView::mouseDoubleClickEvent", "none", CodeChange::kNoCodePath,
     "sent only from the mouse handler, before the double click toggles the item"},
    {WC_TREEVIEWW, TVS_HASBUTTONS | TVS_EDITLABELS, WM_NOTIFY, TVN_ENDLABELEDITW,
     "Enter in the label edit", "the edit's WM_KEYDOWN (subclassed)", "TVM_ENDEDITLABELNOW",
     CodeChange::kSends, "key and message end the edit through the same function"},
}};

}  // namespace pgr::ui::ctl
