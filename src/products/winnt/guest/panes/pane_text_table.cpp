/*
 * Rebuilds a pane's text records from nothing: old ones are cleared, the root is set, then the
 * texts follow in order.
 */
#include "products/winnt/guest/panes/pane_text_table.h"

void BuildPaneTextTable(CControlRecordSet& records, UINT templateId,
                        std::span<const PaneTextRecord> texts) {
  CSimpleControl::ClearLayout(records);
  records.SetRootForTemplate(templateId);
  for (const PaneTextRecord& text : texts) {
    CSimpleControl::AddControl(records, kRecordSimple, text.controlId, {text.stringId});
  }
}
