#pragma once
// The ribbon: a bar across the top of a CFrameWndEx with category tabs, panels of
// elements (buttons, check boxes, labels, combo boxes, separators), elements beside the
// tabs and an application button with its menu.
//
// What the program relies on is commands and state, not pixels:
// - Every element carries a command id. Clicking it posts WM_COMMAND (the id, lParam 0)
//   to the frame that holds the ribbon, so the frame's ordinary routing runs the handler
//   (a command left disabled by its state handler is dropped there). A combo box posts its
//   id after the user picked an entry; the handler reads GetCurSel and GetItemData.
// - A button with sub-items is a split button when it keeps its default command (the main
//   part runs its own id, the arrow opens the sub-items) and a menu button otherwise. The
//   sub-items are shown as a popup menu; the popup's entries carry the sub-items' ids.
//   A combo box's drop-down list is a popup menu too, its entries numbered 1 + index.
// - On the idle update (WM_IDLEUPDATECMDUI) the ribbon asks the frame for the state of
//   the shown elements (ON_UPDATE_COMMAND_UI: enable, check, radio mark, text), and for
//   the sub-items' states right before their popup opens.
// - UpdateTooltipInfo takes an element's tip from the string resource whose id is its
//   command: "description\ntooltip" (no line break: the whole string is the tooltip).
// - Categories can be hidden (no tab; an active one hands over to the next visible) and
//   activated; a minimised ribbon shows only its tab row, and the frame lays out the rest
//   below it.
//
// The ribbon draws with the Qt style of its widget, on the bar-face colour of the
// application's visual manager. A button's image is square `index` of its category's
// small or large strip (bitmap resources of the resource module, the strip's height being
// the side); the application button shows its bitmap fitted into the tab row, else the
// main category's name. All of it lives on the GUI thread.
//
// Ownership: the ribbon owns its categories, the tab elements and the main category; a
// category owns its panels, a panel its elements, a button its sub-items. The application
// button stays its caller's (SetApplicationButton only refers to it).

#include <memory>
#include <vector>

#include "platform/ui/afx_rect.h"
#include "platform/ui/afx_string.h"
#include "platform/ui/afx_wnd.h"

class CMFCRibbonBar;
class CMFCRibbonCategory;
class CMFCRibbonPanel;
class CFrameWnd;

// The ribbon's usual window id.
inline constexpr UINT AFX_IDW_RIBBON_BAR = 0xE806;

class PGR_UI_API CMFCRibbonBaseElement : public CObject {
  DECLARE_DYNAMIC(CMFCRibbonBaseElement)

 public:
  ~CMFCRibbonBaseElement() override;
  CMFCRibbonBaseElement(const CMFCRibbonBaseElement&) = delete;
  CMFCRibbonBaseElement& operator=(const CMFCRibbonBaseElement&) = delete;

  UINT GetID() const { return m_nID; }
  void SetID(UINT id) { m_nID = id; }
  // The text as given ('&' marks the mnemonic). Changing it asks the ribbon to lay out
  // again before it next draws.
  const CString& GetText() const { return m_strText; }
  virtual void SetText(const WCHAR* text);
  const CString& GetKeys() const { return m_strKeys; }
  void SetKeys(const WCHAR* keys) { m_strKeys = keys != nullptr ? keys : u""; }

  const CString& GetToolTip() const { return m_strToolTip; }
  void SetToolTipText(const WCHAR* text) { m_strToolTip = text != nullptr ? text : u""; }
  const CString& GetDescription() const { return m_strDescription; }
  void SetDescription(const WCHAR* text) { m_strDescription = text != nullptr ? text : u""; }
  // Tip and description from the string resource of the command id (see the top).
  virtual void UpdateTooltipInfo();

  // The state the command's update handler left.
  BOOL IsDisabled() const { return m_bIsDisabled; }
  BOOL IsChecked() const { return m_bIsChecked; }
  BOOL IsRadioChecked() const { return m_bIsRadio; }
  void SetDisabled(BOOL disabled);
  void SetChecked(BOOL checked);
  void SetRadio(BOOL radio);

  BOOL IsVisible() const { return m_bIsVisible; }
  void SetVisible(BOOL visible);

  // Where the element was last laid out, in the ribbon's client coordinates (empty while
  // it is not shown).
  CRect GetRect() const { return m_rect; }

  CMFCRibbonBar* GetParentRibbonBar() const { return m_pRibbonBar; }
  CMFCRibbonPanel* GetParentPanel() const { return m_pParentPanel; }
  // The button whose sub-item this is, or null.
  CMFCRibbonBaseElement* GetParent() const { return m_pParent; }

  // This element or a sub-item with the id, or null.
  virtual CMFCRibbonBaseElement* FindByID(UINT id);
  // Appends this element and every sub-item with the id.
  virtual void GetElementsByID(UINT id, std::vector<CMFCRibbonBaseElement*>& found);
  // Appends this element and its sub-items, depth first.
  virtual void GetElements(std::vector<CMFCRibbonBaseElement*>& found);

  virtual BOOL IsSeparator() const { return FALSE; }

 protected:
  CMFCRibbonBaseElement() = default;
  explicit CMFCRibbonBaseElement(UINT id, const WCHAR* text = nullptr);

  // Something shown changed: the ribbon redraws (relayout: lays out first).
  void Changed(bool relayout);
  virtual void SetParentRibbonBar(CMFCRibbonBar* ribbon);

  UINT m_nID = 0;
  CString m_strText;
  CString m_strKeys;
  CString m_strToolTip;
  CString m_strDescription;
  BOOL m_bIsDisabled = FALSE;
  BOOL m_bIsChecked = FALSE;
  BOOL m_bIsRadio = FALSE;
  BOOL m_bIsVisible = TRUE;
  CRect m_rect;
  CMFCRibbonBar* m_pRibbonBar = nullptr;
  CMFCRibbonPanel* m_pParentPanel = nullptr;
  CMFCRibbonBaseElement* m_pParent = nullptr;

  friend class CMFCRibbonBar;
  friend class CMFCRibbonPanel;
  friend class CMFCRibbonButton;
  friend class CMFCRibbonCategory;
  friend class CMFCRibbonMainPanel;
};

class PGR_UI_API CMFCRibbonButton : public CMFCRibbonBaseElement {
  DECLARE_DYNAMIC(CMFCRibbonButton)

 public:
  // Image indexes refer to the category's image lists (-1: none); a button with a large
  // image, or one set always large, takes a column of its own.
  CMFCRibbonButton(UINT id, const WCHAR* text, int smallImage = -1, int largeImage = -1,
                   BOOL alwaysShowDescription = FALSE);
  ~CMFCRibbonButton() override;

  int GetImageIndex(BOOL large) const { return large ? m_nLargeImageIndex : m_nSmallImageIndex; }
  void SetImageIndex(int index, BOOL large);
  void SetAlwaysLargeImage(BOOL large = TRUE);
  BOOL IsAlwaysLargeImage() const { return m_bAlwaysLarge; }
  BOOL IsLarge() const { return m_bAlwaysLarge || m_nLargeImageIndex >= 0; }

  // Sub-items: the button takes ownership. index -1 appends.
  void AddSubItem(CMFCRibbonBaseElement* item, int index = -1);
  // Deletes the sub-item at the index; FALSE when there is none.
  BOOL RemoveSubItem(int index);
  void RemoveAllSubItems();
  int GetSubItemCount() const { return static_cast<int>(subItems_.size()); }
  CMFCRibbonBaseElement* GetSubItem(int index) const;
  BOOL HasMenu() const { return !subItems_.empty(); }

  // With sub-items: TRUE (the default) makes a split button whose main part runs the
  // button's own command, FALSE a menu button.
  void SetDefaultCommand(BOOL on = TRUE) { m_bIsDefaultCommand = on; }
  BOOL IsDefaultCommand() const { return m_bIsDefaultCommand; }

  CMFCRibbonBaseElement* FindByID(UINT id) override;
  void GetElementsByID(UINT id, std::vector<CMFCRibbonBaseElement*>& found) override;
  void GetElements(std::vector<CMFCRibbonBaseElement*>& found) override;

 protected:
  CMFCRibbonButton() = default;
  void SetParentRibbonBar(CMFCRibbonBar* ribbon) override;

  int m_nSmallImageIndex = -1;
  int m_nLargeImageIndex = -1;
  BOOL m_bAlwaysLarge = FALSE;
  BOOL m_bIsDefaultCommand = TRUE;
  std::vector<std::unique_ptr<CMFCRibbonBaseElement>> subItems_;
};

class PGR_UI_API CMFCRibbonCheckBox : public CMFCRibbonButton {
  DECLARE_DYNAMIC(CMFCRibbonCheckBox)

 public:
  CMFCRibbonCheckBox(UINT id, const WCHAR* text);
};

// Text only; its id is 0 unless set.
class PGR_UI_API CMFCRibbonLabel : public CMFCRibbonButton {
  DECLARE_DYNAMIC(CMFCRibbonLabel)

 public:
  explicit CMFCRibbonLabel(const WCHAR* text, BOOL multiLine = FALSE);
};

class PGR_UI_API CMFCRibbonSeparator : public CMFCRibbonBaseElement {
  DECLARE_DYNAMIC(CMFCRibbonSeparator)

 public:
  explicit CMFCRibbonSeparator(BOOL horizontal = FALSE);
  BOOL IsSeparator() const override { return TRUE; }
  BOOL IsHorizontal() const { return m_bHorizontal; }

 private:
  BOOL m_bHorizontal;
};

// An edit field's place in the ribbon: the width of its box (the combo box draws its
// current entry there).
class PGR_UI_API CMFCRibbonEdit : public CMFCRibbonButton {
  DECLARE_DYNAMIC(CMFCRibbonEdit)

 public:
  CMFCRibbonEdit(UINT id, int width, const WCHAR* text = nullptr, int image = -1);
  int GetWidth() const { return m_nWidth; }
  void SetWidth(int width);

 protected:
  int m_nWidth;
};

class PGR_UI_API CMFCRibbonComboBox : public CMFCRibbonEdit {
  DECLARE_DYNAMIC(CMFCRibbonComboBox)

 public:
  // width -1: 108 pixels. The label, when given, is drawn before the box.
  explicit CMFCRibbonComboBox(UINT id, BOOL hasEditBox = TRUE, int width = -1,
                              const WCHAR* label = nullptr, int image = -1);
  ~CMFCRibbonComboBox() override;

  // The new entry's index.
  int AddItem(const WCHAR* text, DWORD_PTR data = 0);
  int GetCount() const { return static_cast<int>(items_.size()); }
  // Null past the end.
  const WCHAR* GetItem(int index) const;
  DWORD_PTR GetItemData(int index) const;
  // Empties the list; nothing is selected then.
  void RemoveAllItems();
  BOOL DeleteItem(int index);
  // -1 when nothing is selected.
  int GetCurSel() const { return m_nCurSel; }
  // FALSE (selection unchanged) for an index outside the list; -1 clears the selection.
  BOOL SelectItem(int index);
  // The first entry with that data; FALSE when none has it.
  BOOL SelectItem(DWORD_PTR data);
  // The first entry with that text (case-insensitive); FALSE when none has it.
  BOOL SelectItem(const WCHAR* text);
  // Index of the first entry with that text (case-insensitive), -1 when none.
  int FindItem(const WCHAR* text) const;
  BOOL HasEditBox() const { return m_bHasEditBox; }

 private:
  struct Item {
    CString text;
    DWORD_PTR data;
  };
  std::vector<Item> items_;
  int m_nCurSel = -1;
  BOOL m_bHasEditBox;
};

// The application button, at the left of the tab row: opens the main category's menu.
class PGR_UI_API CMFCRibbonApplicationButton : public CMFCRibbonButton {
  DECLARE_DYNAMIC(CMFCRibbonApplicationButton)

 public:
  CMFCRibbonApplicationButton();
  explicit CMFCRibbonApplicationButton(UINT bitmapId);
  ~CMFCRibbonApplicationButton() override;
  // The bitmap resource the button shows.
  void SetImage(UINT bitmapId) { m_uiImage = bitmapId; }
  UINT GetImage() const { return m_uiImage; }

 private:
  UINT m_uiImage = 0;
};

// A button at the bottom of the application menu (Exit and the like).
class PGR_UI_API CMFCRibbonMainPanelButton : public CMFCRibbonButton {
  DECLARE_DYNAMIC(CMFCRibbonMainPanelButton)

 public:
  CMFCRibbonMainPanelButton(UINT id, const WCHAR* text, int image = -1);
};

class PGR_UI_API CMFCRibbonPanel : public CObject {
  DECLARE_DYNAMIC(CMFCRibbonPanel)

 public:
  ~CMFCRibbonPanel() override;
  CMFCRibbonPanel(const CMFCRibbonPanel&) = delete;
  CMFCRibbonPanel& operator=(const CMFCRibbonPanel&) = delete;

  // The panel takes ownership of the element.
  virtual void Add(CMFCRibbonBaseElement* element);
  void AddSeparator();
  // Before the index; an index past the end appends. FALSE for a null element.
  BOOL Insert(CMFCRibbonBaseElement* element, int index);
  // Removes (and with `destroy`, deletes) the element at the index.
  BOOL Remove(int index, BOOL destroy = TRUE);
  int GetCount() const { return static_cast<int>(elements_.size()); }
  CMFCRibbonBaseElement* GetElement(int index) const;

  const CString& GetName() const { return m_strName; }
  void SetName(const WCHAR* name);
  const CString& GetKeys() const { return m_strKeys; }
  void SetKeys(const WCHAR* keys) { m_strKeys = keys != nullptr ? keys : u""; }

  CMFCRibbonCategory* GetParentCategory() const { return m_pParent; }
  virtual CMFCRibbonBaseElement* FindByID(UINT id) const;
  virtual void GetElementsByID(UINT id, std::vector<CMFCRibbonBaseElement*>& found) const;
  virtual void GetElements(std::vector<CMFCRibbonBaseElement*>& found) const;
  // Where the panel was last laid out (empty while not shown).
  CRect GetRect() const { return m_rect; }

 protected:
  CMFCRibbonPanel(const WCHAR* name, CMFCRibbonCategory* parent);

  CString m_strName;
  CString m_strKeys;
  CMFCRibbonCategory* m_pParent;
  std::vector<std::unique_ptr<CMFCRibbonBaseElement>> elements_;
  CRect m_rect;

  friend class CMFCRibbonCategory;
  friend class CMFCRibbonBar;
};

// The panel of the application menu: its elements make the menu's upper part, the
// buttons added to the bottom its lower row.
class PGR_UI_API CMFCRibbonMainPanel : public CMFCRibbonPanel {
  DECLARE_DYNAMIC(CMFCRibbonMainPanel)

 public:
  ~CMFCRibbonMainPanel() override;
  void AddToBottom(CMFCRibbonMainPanelButton* button);
  int GetBottomCount() const { return static_cast<int>(bottom_.size()); }
  CMFCRibbonBaseElement* GetBottomElement(int index) const;

  CMFCRibbonBaseElement* FindByID(UINT id) const override;
  void GetElementsByID(UINT id, std::vector<CMFCRibbonBaseElement*>& found) const override;
  void GetElements(std::vector<CMFCRibbonBaseElement*>& found) const override;

 protected:
  explicit CMFCRibbonMainPanel(CMFCRibbonCategory* parent);

 private:
  std::vector<std::unique_ptr<CMFCRibbonBaseElement>> bottom_;
  friend class CMFCRibbonCategory;
  friend class CMFCRibbonBar;
};

class PGR_UI_API CMFCRibbonCategory : public CObject {
  DECLARE_DYNAMIC(CMFCRibbonCategory)

 public:
  ~CMFCRibbonCategory() override;
  CMFCRibbonCategory(const CMFCRibbonCategory&) = delete;
  CMFCRibbonCategory& operator=(const CMFCRibbonCategory&) = delete;

  // index -1 appends.
  CMFCRibbonPanel* AddPanel(const WCHAR* name, int index = -1);
  int GetPanelCount() const { return static_cast<int>(panels_.size()); }
  CMFCRibbonPanel* GetPanel(int index) const;
  BOOL RemovePanel(int index);

  const CString& GetName() const { return m_strName; }
  void SetName(const WCHAR* name);
  const CString& GetKeys() const { return m_strKeys; }
  void SetKeys(const WCHAR* keys) { m_strKeys = keys != nullptr ? keys : u""; }
  // The bitmap resources of the category's small and large image strips.
  UINT GetSmallImagesId() const { return m_uiSmallImages; }
  UINT GetLargeImagesId() const { return m_uiLargeImages; }

  BOOL IsVisible() const { return m_bIsVisible; }
  BOOL IsActive() const;
  CMFCRibbonBar* GetParentRibbonBar() const { return m_pParentRibbonBar; }

  CMFCRibbonBaseElement* FindByID(UINT id) const;
  void GetElementsByID(UINT id, std::vector<CMFCRibbonBaseElement*>& found) const;
  void GetElements(std::vector<CMFCRibbonBaseElement*>& found) const;
  // The rectangle of the category's tab (empty while hidden).
  CRect GetTabRect() const { return m_rectTab; }

 protected:
  CMFCRibbonCategory(CMFCRibbonBar* parent, const WCHAR* name, UINT smallImages,
                     UINT largeImages);

  CMFCRibbonBar* m_pParentRibbonBar;
  CString m_strName;
  CString m_strKeys;
  UINT m_uiSmallImages;
  UINT m_uiLargeImages;
  BOOL m_bIsVisible = TRUE;
  CRect m_rectTab;
  std::vector<std::unique_ptr<CMFCRibbonPanel>> panels_;

  friend class CMFCRibbonBar;
};

class PGR_UI_API CMFCRibbonBar : public CWnd {
  DECLARE_DYNAMIC(CMFCRibbonBar)

 public:
  CMFCRibbonBar();
  ~CMFCRibbonBar() override;

  // A child of the frame across its top. A CFrameWndEx parent lays it out first (above
  // every bar added after it) and again whenever it is minimised or restored. The low
  // word of the style (bar styles: the edge and the like) is ignored.
  virtual BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE, UINT id = AFX_IDW_RIBBON_BAR);

  // ---- structure ----
  // index -1 appends.
  CMFCRibbonCategory* AddCategory(const WCHAR* name, UINT smallImages = 0, UINT largeImages = 0,
                                  int index = -1);
  int GetCategoryCount() const { return static_cast<int>(categories_.size()); }
  int GetVisibleCategoryCount() const;
  CMFCRibbonCategory* GetCategory(int index) const;
  // -1 when the category is not the ribbon's.
  int GetCategoryIndex(const CMFCRibbonCategory* category) const;
  BOOL RemoveCategory(int index);
  void RemoveAllCategories();

  // The category of the application menu (not counted among the categories above); made
  // on the first call, renamed on later ones.
  CMFCRibbonMainPanel* AddMainCategory(const WCHAR* name, UINT smallImages = 0,
                                       UINT largeImages = 0);
  CMFCRibbonCategory* GetMainCategory() const { return mainCategory_.get(); }
  // The button stays the caller's; null removes it. The size is what it is drawn with.
  void SetApplicationButton(CMFCRibbonApplicationButton* button, CSize size);
  CMFCRibbonApplicationButton* GetApplicationButton() const { return m_pMainButton; }
  CSize GetApplicationButtonSize() const { return m_sizeMainButton; }

  // An element at the right end of the tab row; the ribbon takes ownership.
  void AddToTabs(CMFCRibbonBaseElement* element);
  int GetTabElementCount() const { return static_cast<int>(tabElements_.size()); }
  CMFCRibbonBaseElement* GetTabElement(int index) const;

  // ---- look-ups ----
  // The first element with the id (searched: tab elements, application menu, then the
  // categories in order, hidden ones only without visibleOnly). There is no quick-access
  // toolbar, so excludeQuickAccess changes nothing.
  CMFCRibbonBaseElement* FindByID(UINT id, BOOL visibleOnly = TRUE,
                                  BOOL excludeQuickAccess = FALSE) const;
  // Every element with the id, sub-items included, in the order above, hidden categories
  // too.
  void GetElementsByID(UINT id, std::vector<CMFCRibbonBaseElement*>& found) const;

  // ---- categories shown ----
  // A hidden category loses its tab; when it was active, the next visible category (else
  // the previous) becomes active. FALSE for a bad index.
  BOOL ShowCategory(int index, BOOL show = TRUE);
  // FALSE for a hidden category or one not the ribbon's. Runs the idle update of the
  // newly shown elements when the ribbon has a frame.
  BOOL SetActiveCategory(CMFCRibbonCategory* category);
  CMFCRibbonCategory* GetActiveCategory() const { return m_pActiveCategory; }

  // ---- minimised state ----
  // The ribbon shows only its tab row (the frame gives the rest to the view) or again its
  // panels. A click on a tab of a minimised ribbon drops its category's panels down over
  // the view until a command is chosen or the user clicks elsewhere.
  void ToggleMinimizeState();
  void SetMinimized(BOOL minimized);
  BOOL IsMinimized() const { return m_bMinimized; }
  // Whether a minimised ribbon shows a category dropped down now.
  BOOL IsDroppedDown() const { return dropped_ ? TRUE : FALSE; }

  // ---- settings ----
  void EnableToolTips(BOOL tips = TRUE, BOOL descriptions = TRUE);
  BOOL IsToolTipEnabled() const { return m_bToolTips; }
  BOOL IsToolTipDescrEnabled() const { return m_bToolTipDescriptions; }
  void EnableKeyTips(BOOL enable = TRUE) { m_bKeyTips = enable; }
  BOOL IsKeyTipEnabled() const { return m_bKeyTips; }
  void EnablePrintPreview(BOOL enable = TRUE) { m_bPrintPreview = enable; }
  BOOL IsPrintPreviewEnabled() const { return m_bPrintPreview; }
  void SetWindows7Look(BOOL on, BOOL recalc = TRUE);
  BOOL IsWindows7Look() const { return m_bWindows7Look; }

  // ---- stored state ----
  // The ribbon keeps no customisation: nothing is read or written, and both answer TRUE.
  virtual BOOL LoadState(const WCHAR* profileName = nullptr, int index = -1, UINT id = static_cast<UINT>(-1));
  virtual BOOL SaveState(const WCHAR* profileName = nullptr, int index = -1, UINT id = static_cast<UINT>(-1));

  // ---- layout and state ----
  // Places the tabs, the active category's panels and their elements, sizes the window
  // to its height (minimised: the tab row) and has the frame lay out again.
  virtual void RecalcLayout();
  // The height the ribbon takes now.
  int GetRibbonHeight() const;
  // Asks the frame for the state of the shown elements (see the top of this header).
  void UpdateCommandStates(BOOL disableIfNoHandler = TRUE);
  // The element under a point of the client area, or null.
  CMFCRibbonBaseElement* HitTest(CPoint point);
  // The frame the commands go to: the nearest CFrameWnd among the ancestors.
  CFrameWnd* GetParentFrame() const;

 protected:
  int OnCreate(LPCREATESTRUCT create);
  void OnDestroy();
  void OnSize(UINT type, int cx, int cy);
  void OnPaint();
  BOOL OnEraseBkgnd(CDC* dc);
  void OnMouseMove(UINT flags, CPoint point);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnLButtonUp(UINT flags, CPoint point);
  LRESULT OnIdleUpdateCmdUI(WPARAM wParam, LPARAM lParam);
  LRESULT OnDoubleClick(WPARAM wParam, LPARAM lParam);
  LRESULT OnMouseLeave(WPARAM wParam, LPARAM lParam);
  LRESULT OnCaptureChanged(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  // An element changed (see CMFCRibbonBaseElement::Changed).
  void ElementChanged(bool relayout);
  void EnsureLayout();
  // Places tabs, panels and elements for the client width (no resizing).
  void LayoutElements(int width);
  // Forgets an element about to be deleted.
  void ElementGone(const CMFCRibbonBaseElement* element);
  bool Owns(const CMFCRibbonBaseElement* element) const;
  // What a click on the element does: its command, its popup, its list.
  void ClickElement(CMFCRibbonBaseElement* element, CPoint point);
  void ShowSubItemMenu(CMFCRibbonButton* button);
  void ShowComboList(CMFCRibbonComboBox* combo);
  void ShowApplicationMenu();
  void PostCommand(UINT id) const;
  void UpdateElementState(CMFCRibbonBaseElement* element, BOOL disableIfNoHandler);
  // The tab row's own parts.
  CRect MinimizeButtonRect() const;
  CRect ApplicationButtonRect() const;
  void ShowTip(CMFCRibbonBaseElement* element);
  // The drop-down of a minimised ribbon.
  void DropDown();
  void CloseDropDown();
  bool PanelsShown() const { return (!m_bMinimized || dropped_) && m_pActiveCategory != nullptr; }

  std::vector<std::unique_ptr<CMFCRibbonCategory>> categories_;
  std::unique_ptr<CMFCRibbonCategory> mainCategory_;
  std::vector<std::unique_ptr<CMFCRibbonBaseElement>> tabElements_;
  CMFCRibbonApplicationButton* m_pMainButton = nullptr;
  CSize m_sizeMainButton;
  CMFCRibbonCategory* m_pActiveCategory = nullptr;
  CMFCRibbonBaseElement* m_pPressed = nullptr;
  CMFCRibbonBaseElement* m_pHot = nullptr;
  bool pressedMain_ = false;
  bool pressedMinimize_ = false;
  bool layoutDirty_ = true;
  bool dropped_ = false;
  BOOL m_bMinimized = FALSE;
  BOOL m_bToolTips = TRUE;
  BOOL m_bToolTipDescriptions = TRUE;
  BOOL m_bKeyTips = TRUE;
  BOOL m_bPrintPreview = TRUE;
  BOOL m_bWindows7Look = FALSE;

  friend class CMFCRibbonBaseElement;
  friend class CMFCRibbonApplicationButton;
  friend class CMFCRibbonPanel;
  friend class CMFCRibbonMainPanel;
  friend class CMFCRibbonCategory;
};
