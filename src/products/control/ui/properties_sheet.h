#pragma once
// Opening the Connection Properties sheet: its eight pages read the control's connection
// properties when it opens and write the changed ones on OK or Apply, so the caller has
// nothing to do with its result.

#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"

namespace QRavix::UI {

class SubscriberSet;
class SubscriberU_Dlg;

// Runs the sheet modal over `parent` (null: no parent), with `owner` as the owner of the
// sheet and of all its pages, joined to `relaySet` (null: it hears no UI event) while it is
// up. IDOK or IDCANCEL; -1 (the last error says why) when the sheet could not be shown.
INT_PTR RunPropertiesSheet(SubscriberU_Dlg* owner, HWND parent, SubscriberSet* relaySet);

}  // namespace QRavix::UI
