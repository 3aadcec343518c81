#pragma once
// The text tables of the navigation panes: which string becomes the window text of which
// group box, label and button. Every pane builds its table the same way, so the rule lives
// here once.
//
// Only the GUI thread uses it.

#include <span>

#include "lib/layout/control_records.h"

struct PaneTextRecord {
  int controlId;
  int stringId;
};

// Replaces `records` with the pane's table: the root record for the pane itself (template
// id + 40000, a string no language has, so the pane keeps no caption), then one simple
// record per entry of `texts`.
void BuildPaneTextTable(CControlRecordSet& records, UINT templateId,
                        std::span<const PaneTextRecord> texts);
