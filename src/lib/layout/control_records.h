#pragma once
// Control text records: which resource texts belong to which control of a dialog or
// property page, one small record per control plus one for the window's own caption.
// Applying them (at initialisation and on every language switch) loads the texts from a
// text source (the Guest program's resource manager, the engine control's UI text table)
// and puts them into the controls, so a window's builder names only ids and never text.
//
// Only the GUI thread uses them.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/gdi_types.h"
#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"

class CControlRecordSet;

// Where records take their texts and icons from.
class CControlTextSource {
 public:
  virtual ~CControlTextSource() = default;
  // The text of a string id in the current language; false when there is none.
  virtual bool LoadControlText(UINT id, std::u16string& text) = 0;
  // Whether an icon record of that id has its picture (a record that reports false still
  // tries to apply).
  virtual bool HasControlIcon(UINT id) = 0;
  // The icon an icon record shows: a shared handle the caller does not destroy.
  virtual bool LoadControlIcon(UINT id, HICON& icon) = 0;
};

// The number every builder adds to a control id (and to the template id, for the caption)
// to get the id of its text: control 2, the standard Cancel button, reads string 40002.
inline constexpr int kControlStringIdOffset = 40000;

// The kinds AddControl takes; the numbers are what builders pass.
inline constexpr int kRecordSimple = 1;
inline constexpr int kRecordCombo = 2;
inline constexpr int kRecordStatic = 3;
inline constexpr int kRecordIcon = 4;

class CControlBase {
 public:
  explicit CControlBase(int controlId) : m_controlId(controlId) {}
  virtual ~CControlBase() = default;
  CControlBase(const CControlBase&) = delete;
  CControlBase& operator=(const CControlBase&) = delete;

  // A new record of the same class for another control; its string or icon id is the
  // first of `ids` (a combo record takes them all). Null when `ids` is empty.
  virtual std::unique_ptr<CControlBase> Clone(int controlId, const std::vector<int>& ids) const = 0;
  // Loads the record's texts into `texts` (appended); true when all of them loaded.
  virtual bool GetTexts(CControlTextSource& resources, std::vector<std::u16string>& texts) const;
  // Puts the texts into `window` (the control, or the dialog itself for the caption
  // record). A record whose texts do not all load changes nothing and returns false.
  virtual bool Apply(CControlTextSource& resources, HWND window) = 0;

  int ControlId() const { return m_controlId; }

  // Makes a record of a kind (kRecord*) from ids as AddControl does; null for another kind
  // or no ids.
  static std::unique_ptr<CControlBase> Make(int kind, int controlId, const std::vector<int>& ids);

 protected:
  int m_controlId;
};

// The caption of a plain control (button, check box, group box...) or of the window itself.
class CSimpleControl : public CControlBase {
 public:
  CSimpleControl(int controlId, int stringId) : CControlBase(controlId), m_stringId(stringId) {}

  std::unique_ptr<CControlBase> Clone(int controlId, const std::vector<int>& ids) const override;
  bool GetTexts(CControlTextSource& resources, std::vector<std::u16string>& texts) const override;
  // A property page inside a property sheet gets the text (cut to 99 characters) as the
  // title of its tab; any other window as its window text.
  bool Apply(CControlTextSource& resources, HWND window) override;

  int StringId() const { return m_stringId; }

  // Stores a new record of `kind` for the control, replacing one it had; false (nothing
  // added) for an unknown kind or no ids.
  static bool AddControl(CControlRecordSet& records, int kind, int controlId,
                         const std::vector<int>& ids);
  // Deletes every record and the root record; builders start with it, so that building
  // twice gives the same set.
  static void ClearLayout(CControlRecordSet& records);

 private:
  int m_stringId;
};

class CStaticControl : public CControlBase {
 public:
  CStaticControl(int controlId, int stringId) : CControlBase(controlId), m_stringId(stringId) {}

  std::unique_ptr<CControlBase> Clone(int controlId, const std::vector<int>& ids) const override;
  bool GetTexts(CControlTextSource& resources, std::vector<std::u16string>& texts) const override;
  bool Apply(CControlTextSource& resources, HWND window) override;

  int StringId() const { return m_stringId; }

 private:
  int m_stringId;
};

// An icon drawn in a control: the control's own painting is replaced by the icon at its
// top-left corner.
class CIconControl : public CControlBase {
 public:
  CIconControl(int controlId, int iconId) : CControlBase(controlId), m_iconId(iconId) {}

  std::unique_ptr<CControlBase> Clone(int controlId, const std::vector<int>& ids) const override;
  // Only whether the icon loads; no text is added.
  bool GetTexts(CControlTextSource& resources, std::vector<std::u16string>& texts) const override;
  // The control's procedure becomes IconControlProc (which answers 0 to everything, the
  // control's own handling included) and its GWLP_USERDATA the icon handle.
  bool Apply(CControlTextSource& resources, HWND window) override;

  int IconId() const { return m_iconId; }

 private:
  int m_iconId;
};

// The procedure of a control that shows an icon record's icon.
LRESULT IconControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The items of a combo box, in order; a switch keeps the selected index.
class CComboControl : public CControlBase {
 public:
  CComboControl(int controlId, std::vector<int> stringIds)
      : CControlBase(controlId), m_stringIds(std::move(stringIds)) {}

  std::unique_ptr<CControlBase> Clone(int controlId, const std::vector<int>& ids) const override;
  // Stops at the first missing string; those loaded before it stay in `texts`.
  bool GetTexts(CControlTextSource& resources, std::vector<std::u16string>& texts) const override;
  bool Apply(CControlTextSource& resources, HWND window) override;

  const std::vector<int>& StringIds() const { return m_stringIds; }

 private:
  std::vector<int> m_stringIds;
};

// The records of one dialog or page: the caption record (or none) and one record per
// control id, iterated in ascending control id order. Owns them all.
class CControlRecordSet {
 public:
  using Map = std::map<int, std::unique_ptr<CControlBase>>;

  CSimpleControl* Root() const { return m_root.get(); }
  void SetRoot(std::unique_ptr<CSimpleControl> root) { m_root = std::move(root); }
  // The caption record by the builders' convention: the template id as control id, the
  // template id plus the offset as string id.
  void SetRootForTemplate(UINT templateId, int stringIdOffset = kControlStringIdOffset);

  // Replaces a record the control had.
  void Put(std::unique_ptr<CControlBase> record);
  CControlBase* Find(int controlId) const;
  void Clear();

  size_t size() const { return m_records.size(); }
  bool empty() const { return m_records.empty(); }
  Map::const_iterator begin() const { return m_records.begin(); }
  Map::const_iterator end() const { return m_records.end(); }

 private:
  std::unique_ptr<CSimpleControl> m_root;
  Map m_records;
};

// Where a property page's caption goes when the page sits in a property sheet: the sheet's
// tab control and the page's index there (pages not yet made count too). False, tab null
// and index -1, for any window that is no page of a sheet.
bool FindSheetTabOfPage(HWND page, HWND* tab, int* index);
// Sets a sheet tab's title (cut to kSheetTabTitleMax); false when the tab cannot take it.
bool SetSheetTabTitle(HWND tab, int index, const std::u16string& title);

// The longest title a sheet tab takes from a page caption.
inline constexpr size_t kSheetTabTitleMax = 99;
