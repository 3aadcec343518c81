#pragma once
// The base of the control's own windows: a dialog from the control's templates that takes
// its texts from the UI text table through its layout records and applies them again when
// the language changes while it is open, that hears the control's UI events while it is up
// (it joins one of the control's relay sets from its init message to its destroy
// message), and that knows whether it runs modal (closing ends the loop with Cancel) or
// modeless (closing destroys it).
//
// A concrete window builds its records and fills its fields in its own init handler and
// calls InitBase() at the point its order asks for; it chains its map to this one.
//
// GUI thread only (the control's window thread); nothing here takes a lock.

#include <string>

#include "lib/layout/control_records.h"
#include "platform/ui/atl_window.h"
#include "products/control/com/ui_events.h"
#include "products/control/ui/string_table.h"

namespace QRavix::UI {

class SubscriberU_Dlg;

// The UI text table as the layout records' source: texts by id, an icon record's check by
// the control's bitmap of that id, its picture from the system's stock icons.
class StringTableTextSource final : public CControlTextSource {
 public:
  explicit StringTableTextSource(StringTable& table) : table_(table) {}
  bool LoadControlText(UINT id, std::u16string& text) override;
  bool HasControlIcon(UINT id) override;
  bool LoadControlIcon(UINT id, HICON& icon) override;

 private:
  StringTable& table_;
};

// Applies a record set to a window: the caption record to the window, then each record in
// ascending control id to the child of that id (a missing child is skipped).
void ApplyLayout(CControlRecordSet& records, CControlTextSource& source, HWND window);

// The instance the control's window templates are registered under (on first use).
HINSTANCE ControlWindowInstance();

class LanguageWindowBase : public pgr::atl::CDialogImplBase, public LanguageListener, public SubscriberBase {
 public:
  // `relaySet`: the set the window joins while it is up (null: it hears no event).
  LanguageWindowBase(UINT templateId, SubscriberSet* relaySet);
  // Leaves the listener list and the relay set; a window still up is destroyed.
  ~LanguageWindowBase() override;

  void SetOwner(SubscriberU_Dlg* owner) { owner_ = owner; }
  SubscriberU_Dlg* Owner() const { return owner_; }

  // Modal over `parent` (null: none): the result the window ended with, -1 when it could
  // not be made.
  INT_PTR RunModal(HWND parent);
  // Made modeless over `parent` and shown; null when it could not be made.
  HWND CreateModeless(HWND parent);
  bool IsModal() const { return modal_; }

  // Ends the modal loop with `result`, or destroys a modeless window.
  void CloseWith(INT_PTR result);

  // Applies the records again and repaints.
  void OnLanguageChanged(StringTable& table) override;

  CControlRecordSet& Layout() { return layout_; }

  BEGIN_MSG_MAP(LanguageWindowBase)
    MESSAGE_HANDLER(WM_INITDIALOG, OnBaseInitDialog)
    MESSAGE_HANDLER(WM_CLOSE, OnBaseClose)
    MESSAGE_HANDLER(WM_DESTROY, OnBaseDestroy)
  END_MSG_MAP()

 protected:
  // The base part of the init message: joins the listener list (leaving it first), applies
  // the texts, joins the relay set and centres the window over its parent (the screen when
  // it has none). The init message is then answered FALSE, so the focus a concrete window
  // set stays.
  void InitBase();
  // Leaves the listener list and the relay set (also at WM_DESTROY).
  void Leave();

  LRESULT OnBaseInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnBaseClose(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnBaseDestroy(UINT, WPARAM, LPARAM, BOOL& handled);

  // The text of `id` in the current language; empty when the table has none.
  static std::u16string Text(std::uint32_t id);
  // A control's text, with the buffer it was read through overwritten (fields may hold
  // secrets).
  std::u16string ItemText(int id) const;
  // The save-file dialog over this window, asking before it overwrites: the filter from
  // text `filterText` ('|' between its parts), the title from `titleText`, `file` the name
  // it starts with (at most 299 characters) and then the one chosen. False on Cancel.
  bool PromptSaveFile(UINT filterText, UINT titleText, std::u16string* file) const;

 private:
  SubscriberU_Dlg* owner_ = nullptr;
  SubscriberSet* relaySet_;
  bool modal_ = true;
  bool listening_ = false;
  bool joined_ = false;
  CControlRecordSet layout_;
};

// Overwrites a text before it goes.
void WipeText(std::u16string* text);

}  // namespace QRavix::UI
