#pragma once
// The file box (template 955): a small always-on-top window of one remote-control window
// through which the operator and the Host's user exchange files. Files and folders dropped
// or pasted into it are sent to the Host's box through the owner (CFileBoxTransferHelper:
// the remote-control window, which runs the transfers on the control); what the Host puts
// into its box arrives in the Guest's box folder and is listed. Each row shows a transfer
// with its progress, origin and error; its menu opens, shows, saves, clears or deletes the
// file.
//
// The rows a Host's reports make always name files inside the Guest's box folder, under
// the single name the Host gave (file_box_rules.h); received files lose their execute
// bits. Opening hands the file to the desktop's opener as one argument.
//
// Enter and Esc do not close the box; closing it posts command 30111 to the owner window,
// which hides it. GUI thread only.

#include <memory>

#include "platform/sys/types.h"
#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_dialog.h"
#include "platform/ui/afx_menu.h"
#include "platform/ui/keyboard.h"
#include "products/winnt/guest/panes/file_box_transfer.h"
#include "products/winnt/guest/panes/list_file_box.h"

inline constexpr UINT IDD_FILE_BOX = 955;
inline constexpr int IDC_FILE_BOX_BUTTON = 4946;
inline constexpr UINT IDR_FILE_BOX_MENU = 170;
inline constexpr UINT IDR_FILE_BOX_KEYS = 171;
inline constexpr UINT IDI_FILE_BOX = 180;
inline constexpr UINT IDI_FILE_BOX_FOLDER = 181;
inline constexpr UINT IDI_FILE_BOX_FILE = 182;
inline constexpr UINT kFileBoxClosedCommand = 30111;
inline constexpr UINT kFileBoxCopyCommand = 57634;
inline constexpr UINT kFileBoxPasteCommand = 57637;

// Texts.
inline constexpr UINT IDS_FILE_BOX_TITLE = 20220;
inline constexpr UINT IDS_FILE_BOX_FROM_HOST = 20222;
inline constexpr UINT IDS_FILE_BOX_FROM_YOU = 20223;
inline constexpr UINT IDS_FILE_BOX_CANCEL_HINT = 20224;
inline constexpr UINT IDS_FILE_BOX_CANCELLING = 20225;
inline constexpr UINT IDS_FILE_BOX_DROP_HINT = 20226;
inline constexpr UINT IDS_FILE_BOX_REFUSED_NAME = 20227;
inline constexpr UINT IDS_FILE_BOX_DELETE_ASK = 20230;
inline constexpr UINT IDS_FILE_BOX_DELETE_FAILED = 20001;
inline constexpr UINT IDS_FILE_BOX_FILTER = 20604;
inline constexpr UINT IDS_FILE_BOX_DEFAULT_EXT = 20605;

class CDlgPrmFileBox : public CDialog, public CListFileBoxHelper {
  DECLARE_DYNAMIC(CDlgPrmFileBox)

 public:
  explicit CDlgPrmFileBox(CWnd* ownerFrame);
  ~CDlgPrmFileBox() override;

  // Makes the window (owned by nobody, on the topmost band, in the bottom-right corner of
  // the frame's monitor) with `title`; FALSE when it could not be made.
  BOOL CreateBox(const CString& title);
  void SetTransferHelper(CFileBoxTransferHelper* helper) { m_pTransferHelper = helper; }
  // The local folder the Host's files arrive in (file_box::LocalFolderFor); the box
  // folder until set.
  void SetLocalFolder(const CString& folder) { m_localFolder = folder; }

  // ---- what the owner calls ----
  void ShowCancelHint();
  void ShowDropHint();
  // A folder transfer's row: `boxPath` is the Host-side box path with "\*.*".
  void AddFolderItem(const CString& boxPath, const CString& origin, int id);
  void ResetItemProgress(int id);
  // One transfer ended with `result` (0 success); `name` is the transfer's box path.
  void AddFile(int id, const CString& name, int result);
  // A transfer status report.
  struct Status {
    int instance = 0;
    int type = 0;
    CString fileName;
    int flags = 0;
    int error = 0;
    ULONGLONG size = 0;
    ULONGLONG remaining = 0;
  };
  void UpdateStatus(const Status& status);
  // A row for a name the Host sent that the box refuses.
  void AddRefusedItem(const CString& hostPath, int id);

  // ---- CListFileBoxHelper ----
  void OnFileDropped(const CString& path, bool isFolder) override;
  void ShowItemMenu(int row) override;
  void CloseItemMenu() override;
  void OpenItem(int row) override;
  CString GetErrorText(int code) override;

  // The row commands, also as the menu runs them.
  void RunItemCommand(UINT command);

  CListFileBox& GetList() { return m_list; }
  CButton& GetButton() { return m_button; }
  BOOL IsBusy() const { return m_busy; }
  int CurrentItem() const { return m_currentItem; }
  void SetCurrentItem(int row) { m_currentItem = row; }

  // The Save as target chooser: the program's save dialog unless a test puts its own in
  // place (null: the dialog again). It gets the item's name; false when nothing was chosen.
  using SaveTargetChooser = bool (*)(CWnd* owner, const CString& name, CString* target);
  static SaveTargetChooser SetSaveTargetChooser(SaveTargetChooser chooser);

  BOOL PreTranslateMessage(MSG* msg) override;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Layout(int cx, int cy);
  void OnButton();
  HICON IconFor(const CString& path, bool folder) const;
  int ListItem(const CString& path, const CString& origin, bool outgoing, bool folder, int id,
               const CString& transferName);
  CString Text(UINT id) const;
  // Message 20001 with the error's code and the system's text.
  void ShowFileError(DWORD error);
  void DeleteItem(int row);
  void SaveItemAs(int row);

  CWnd* m_pOwnerFrame;
  CFileBoxTransferHelper* m_pTransferHelper = nullptr;
  HACCEL m_accelerators = nullptr;
  CListFileBox m_list;
  CButton m_button;
  BYTE m_controlsBound = 0;
  BYTE m_busy = 0;
  int m_currentItem = -1;
  HICON m_icon = nullptr;
  CString m_localFolder;
};
