#pragma once
// The file box's list (control 4945 of the file box): one owner-drawn row per file or
// folder with its icon, name or progress bar, origin line, optional error line and a menu
// button. Rows are selected with Ctrl and Shift clicks, dragged out to other programs as
// copies, copied to the clipboard as a file list, and files dropped or pasted onto the
// list are reported to the owner. The list knows nothing of transfers: it tells its owner
// (CListFileBoxHelper) of drops, menu requests and double clicks, and the owner adds rows
// and sets their progress and errors by row index.
//
// Sizes are pixels, not scaled: rows are 38 pixels high, 54 with an error line.
//
// GUI thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_listtree.h"
#include "platform/ui/afx_ole.h"
#include "platform/ui/afx_string.h"

inline constexpr int IDC_FILE_BOX_LIST = 4945;
inline constexpr UINT IDB_FILE_BOX_MENU_BUTTON = 550;
inline constexpr UINT IDI_FILE_BOX_ERROR = 183;

// The longest dropped or pasted name the list takes; a longer one is refused whole (a cut
// name would be another file's).
inline constexpr int kFileBoxMaxDroppedName = 260;

// One row.
struct FileBoxItem {
  FileBoxItem();
  ~FileBoxItem();
  FileBoxItem(const FileBoxItem&) = delete;
  FileBoxItem& operator=(const FileBoxItem&) = delete;

  std::unique_ptr<CImageList> images;  // the icon and, after an error, the overlay
  CString path;            // the local file or folder the row's commands act on
  CString name;            // a folder's whole path, a file's part after the last separator
  CString origin;          // second line
  CString errorText;       // third line
  // What the transfers call the file in their reports (the path as sent or received);
  // the row is found by it. Equal to the path for the Guest's own files.
  CString transferName;
  BYTE outgoing = 0;       // the Guest's own file
  BYTE folder = 0;
  BYTE complete = 0;
  int iconIndex = -1;
  int overlayIndex = -1;
  int iconWidth = 32;
  int iconHeight = 32;
  int progress = -1;       // -1 none, else 0..100
  int drawnStep = 0;       // the last progress step (multiple of 5) the row was redrawn for
  int errorCode = 0;
  int id = -1;
};

// What the list tells its owner.
class CListFileBoxHelper {
 public:
  virtual ~CListFileBoxHelper() = default;
  virtual void OnFileDropped(const CString& path, bool isFolder);
  virtual void ShowItemMenu(int row);
  virtual void CloseItemMenu();
  virtual void OpenItem(int row);
  // "Error: %d" with the code.
  virtual CString GetErrorText(int code);
};

class CListFileBox : public CListBox {
  DECLARE_DYNAMIC(CListFileBox)

 public:
  static constexpr int kRowHeight = 38;
  static constexpr int kErrorLineHeight = 16;

  CListFileBox();
  ~CListFileBox() override;

  // Builds a row from the arguments (name, complete and progress follow the folder flag),
  // adds the icon (kept by the caller) to the row's image list and appends the row; its
  // index, or -1 when it could not be added.
  int AddItem(const CString& path, const CString& origin, HICON icon, BOOL outgoing, BOOL folder,
              int id);
  void RemoveItem(int row);
  FileBoxItem* GetItem(int row) const;
  void RedrawItem(int row);
  // Clamped to -1..100 (any negative value is -1); complete becomes value == 100. Below 100
  // the row is redrawn only when the value reaches another step of 5; 100 always redraws.
  void SetProgress(int row, int value);
  // The error's code and text, the overlay icon; the row moves to the end, unselected, so
  // that its new height is measured.
  void SetError(int row, int code);
  int FindById(int id) const;
  // The first row whose transfer name is `name` exactly (complete rows skipped with
  // `inProgressOnly`), the row this list found last tried first. An empty name answers the
  // row this list found last (-1 before any), unchecked.
  int FindByName(const CString& name, BOOL inProgressOnly);
  void SetHelper(CListFileBoxHelper* helper) { m_pListFileBoxHelper = helper; }
  CListFileBoxHelper* GetHelper() const { return m_pListFileBoxHelper; }

  // The clipboard commands (Copy 57634, Paste 57637) and their enabling rules.
  void CopyToClipboard();
  void OnPaste();
  BOOL CanCopy() const { return GetSafeHwnd() != nullptr && GetSelCount() > 0; }
  static BOOL CanPaste();

  // Registers the list as a drop target (when the dialog binds it).
  BOOL RegisterDropTarget();
  // Dropped or pasted names: those that exist go to the owner, with their folder flag.
  void HandleDroppedFiles(const std::vector<std::u16string>& names);

  // The rows' owner drawing (the dialog hands them WM_MEASUREITEM and WM_DRAWITEM).
  void MeasureItem(MEASUREITEMSTRUCT* measure);
  void DrawItem(DRAWITEMSTRUCT* draw);

  // The selected rows' paths in row order.
  std::vector<std::u16string> SelectedPaths() const;
  // How often a row was redrawn since the list was made (its progress steps show in it).
  int RedrawCount() const { return m_redrawCount; }
  int PressedRow() const { return m_pressedRow; }

  // Shows "m_pListFileBoxHelper ..." boxes on every left press (the program's diagnostic
  // start flag).
  static void SetDiagnosticBoxes(bool on);

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  class DropTarget : public COleDropTarget {
   public:
    explicit DropTarget(CListFileBox* list) : list_(list) {}
    DROPEFFECT OnDragEnter(CWnd* window, COleDataObject* data, DWORD keyState, CPoint point) override;
    DROPEFFECT OnDragOver(CWnd* window, COleDataObject* data, DWORD keyState, CPoint point) override;
    BOOL OnDrop(CWnd* window, COleDataObject* data, DROPEFFECT effect, CPoint point) override;
    void OnDragLeave(CWnd* window) override;

   private:
    DROPEFFECT EffectFor(COleDataObject* data) const;
    CListFileBox* list_;
  };

  void OnLButtonDown(UINT flags, CPoint point);
  void OnLButtonUp(UINT flags, CPoint point);
  void OnMouseMove(UINT flags, CPoint point);
  // The row under a client point, -1 when none.
  int RowAt(CPoint point) const;
  void SetOverlay(FileBoxItem* item, UINT iconId);
  void DragOut();
  void DrawFirstLine(HDC dc, const FileBoxItem& item, const RECT& line, COLORREF text);

  CListFileBoxHelper* m_pListFileBoxHelper = nullptr;
  CImageList m_buttonImages;
  int m_pressedRow = -1;
  int m_pendingRow = -1;
  BYTE m_pendingWithModifier = 0;
  BYTE m_pendingSelectValue = 0;
  int m_rememberedRow = -1;
  int m_redrawCount = 0;
  DropTarget m_dropTarget;
};
