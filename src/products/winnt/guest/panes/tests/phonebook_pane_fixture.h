/*
 * Builds a phonebook pane inside a real frame and view, points it at a temporary folder of entry
 * files and swaps in a host that logs the pane's requests. A test writes entries first, then makes
 * the pane, which reads the folder on its configuration load; selections, commands and state
 * questions then go in as ordinary list and window messages. The pane answers by calling the host,
 * which appends to one shared log that tests filter by kind. The host must be installed before the
 * pane is made, and the earlier host is put back at teardown.
 */
#pragma once
// The phonebook pane as the main frame holds it (in its navigation view), over a folder of
// entry files the test writes, with a host that records what the pane asks of the main
// frame and answers as the test tells it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/kx/kx_phonebook_entry.h"
#include "platform/sys/codepage.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/tests/page_views_fixture.h"
#include "products/winnt/guest/panes/base_action_dlg.h"
#include "products/winnt/guest/panes/dlg_action_phonebook.h"
#include "products/winnt/guest/shell/connection_records.h"

namespace pane_test {

namespace fs = std::filesystem;

// One call the pane made.
struct HostCall {
  // Takes just the values that the connection calls share. The recording methods fill in the rest
  // afterwards, so a field that a kind of call does not use keeps its default.
  explicit HostCall(std::string kind, std::u16string host = u"", DWORD kindBits = 0, UINT command = 0,
                    bool many = false)
      : what(std::move(kind)), address(std::move(host)), kinds(kindBits), commandId(command),
        multiple(many) {}

  std::string what;  // "connect", "start", "end", "message", "error", "edit", "folder"
  // For an "edit" call this holds the folder the pane passed, not a network address.
  std::u16string address;
  // For an "error" call this holds the system error code instead of open kinds.
  DWORD kinds = 0;
  UINT commandId = 0;
  // For an "edit" call this is the create flag: true for a new entry, false for an existing one.
  bool multiple = false;
  CISabrel* connection = nullptr;
  // The text shown by a "message" or "error" call, or the sheet's title for an "edit" call.
  UINT textId = 0;
  std::u16string file;
  // The request the call found in its slot (a copy of its script part), if any.
  bool hadRequest = false;
  std::u16string script;
  // Stays -1 when the call found no request in its slot.
  LONG scriptMode = -1;
};

class RecordingHost final : public IActionPaneHost {
 public:
  // The request is noted before the call is pushed, because the log stores a copy and later
  // changes to the local call would be lost. The result is true whatever the arguments, and the
  // final bool pointer is left unwritten.
  bool Connect(const KxString& address, const KxString&, const KxString&, DWORD kinds,
               DWORD commandId, bool multiple, ConnectRequest** requestSlot,
               const KxString& entryFile, const NimbaraConnectInfo*, bool*) override {
    HostCall call{"connect", Wide(address), kinds, commandId, multiple};
    call.file = Wide(entryFile);
    NoteRequest(call, requestSlot);
    calls.push_back(call);
    return true;
  }
  void StartSession(CISabrel* connection, DWORD kinds, DWORD commandId,
                    ConnectRequest** requestSlot) override {
    HostCall call{"start", u"", kinds, commandId};
    call.connection = connection;
    NoteRequest(call, requestSlot);
    calls.push_back(call);
  }
  // Just logs the call. It does not report back to the pane, so the row keeps its connection and
  // open kinds until the test itself changes them.
  bool EndSessions(CISabrel* connection, DWORD kinds) override {
    HostCall call{"end", u"", kinds};
    call.connection = connection;
    calls.push_back(call);
    return true;
  }
  CString GetConnectionPropertiesPath(bool) override { return CString(defaults.u16string().c_str()); }
  CString GetScriptFolder() override { return CString(scripts.u16string().c_str()); }
  int ShowMessage(UINT textId, UINT, UINT) override {
    HostCall call{"message"};
    call.textId = textId;
    calls.push_back(call);
    return messageAnswer;
  }
  int messageAnswer = IDOK;  // what the operator answers a question
  int ShowSystemError(UINT textId, DWORD error) override {
    HostCall call{"error"};
    call.textId = textId;
    call.kinds = error;
    calls.push_back(call);
    return IDOK;
  }
  bool IsDeviceHost(CISabrel* connection) override { return connection == deviceHost; }
  bool RegisterRibbonCommand(UINT commandId) override {
    registered.push_back(commandId);
    return true;
  }
  DWORD GetHostOpenKinds(const KxString&, const KxString&) override { return 0; }
  CWnd* MenuOwner() override { return menuOwner; }
  CString GetPhonebookFolder() override { return CString(phonebook.c_str()); }
  bool NewPhonebookFolder() override {
    calls.push_back(HostCall{"folder"});
    return true;
  }
  // The call is logged before the callback runs, so a cancelled edit still counts in the log.
  // Without a callback the answer is false, as for Cancel.
  bool EditConnectionProperties(UINT titleId, const CString& file, const CString&, bool create,
                                const CString& folder, CString& savedPath) override {
    HostCall call{"edit"};
    call.textId = titleId;
    call.file = file.GetString();
    call.multiple = create;
    call.address = folder.GetString();
    calls.push_back(call);
    if (!edit) return false;
    return edit(file, create, folder, savedPath);
  }

  // Returns copies in the order the calls were made, so a result kept by a test outlives a later
  // clearing of the log.
  std::vector<HostCall> Calls(const std::string& what) const {
    std::vector<HostCall> found;
    for (const HostCall& c : calls) {
      if (c.what == what) found.push_back(c);
    }
    return found;
  }

  std::vector<HostCall> calls;
  std::vector<UINT> registered;
  fs::path defaults;
  fs::path scripts;
  std::u16string phonebook;
  CISabrel* deviceHost = nullptr;
  CWnd* menuOwner = nullptr;
  // Whether the frame keeps the request it finds in the slot (it then owns it).
  bool adoptRequest = false;
  std::function<bool(const CString& file, bool create, const CString& folder, CString& saved)> edit;

 private:
  // GetWide can give null, which must not reach the string constructor; it becomes empty text.
  static std::u16string Wide(const KxString& text) {
    return text.GetWide() != nullptr ? std::u16string(text.GetWide()) : std::u16string();
  }
  // The script path and mode are copied out before the request may be deleted. When the host
  // adopts it, the slot is set to null so the pane is not left with a pointer to freed memory.
  void NoteRequest(HostCall& call, ConnectRequest** slot) {
    if (slot == nullptr || *slot == nullptr) return;
    call.hadRequest = true;
    call.script = (*slot)->scriptPath.GetString();
    call.scriptMode = (*slot)->scriptMode;
    if (adoptRequest) {
      delete *slot;
      *slot = nullptr;
    }
  }
};

// Stand-ins for connections: only their addresses count.
inline CISabrel* Connection(int n) { return reinterpret_cast<CISabrel*>(static_cast<std::uintptr_t>(0x1000 * n)); }

// Writes an entry file; its path.
inline fs::path WriteEntry(const fs::path& folder, const std::string& name, const char16_t* description,
                           const char16_t* address, const char16_t* profile = u"TCP/IP (TCP)",
                           const char16_t* comment = u"") {
  const fs::path path = folder / name;
  PhonebookEntry entry;
  // The result is ignored because the file need not exist yet. The same helper therefore serves
  // for new entries and for rewriting one in place.
  entry.Load(path.string().c_str(), nullptr, false);
  EXPECT_TRUE(entry.SetDescription(KxString(description)));
  EXPECT_TRUE(entry.SetAddress(KxString(address)));
  EXPECT_TRUE(entry.SetProfileName(KxString(profile)));
  EXPECT_TRUE(entry.SetComment(KxString(comment)));
  EXPECT_TRUE(entry.Save(path.string().c_str(), false));
  return path;
}


class PhonebookPaneTest : public guest_test::PageViewsTest {
 protected:
  PhonebookPaneTest() : PageViewsTest(CSize(900, 600)) {}

  void SetUp() override {
    PageViewsTest::SetUp();
    // The process id and test name keep the folders of parallel runs and of different tests apart.
    root_ = fs::temp_directory_path() /
            ("pgr_phonebook_pane_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // folder_ and the host's script folder are assigned within the calls that create them.
    fs::create_directories(folder_ = root_ / "Phonebook" / "Office");
    fs::create_directories(host_.scripts = root_ / "Scripts");
    host_.defaults = root_ / "ConPropDefault.xml";
    host_.phonebook = FolderText(folder_);
    previousHost_ = SetDefaultActionPaneHost(&host_);
  }
  void TearDown() override {
    SetDefaultActionPaneHost(previousHost_);
    PageViewsTest::TearDown();
    fs::remove_all(root_);
  }

  // A folder's text as the main frame passes it: with a closing separator.
  static std::u16string FolderText(const fs::path& folder) { return folder.u16string() + u"/"; }

  // The pane in its view, shown, with the configuration loaded once (which shows the
  // phonebook's default folder).
  CDlgActionPhoneBook* MakePane() {
    // pane_ is set even on failure, so it is null then and tests must check the result before
    // using the helpers below.
    pane_ = static_cast<CDlgActionPhoneBook*>(CreatePageView(new CDlgActionPhoneBook, CDlgActionPhoneBook::IDD));
    if (pane_ == nullptr) return nullptr;
    frame_->ShowWindow(SW_SHOW);
    views_.back()->ShowWindow(SW_SHOW);
    pane_->LoadFromConfig(nullptr);
    return pane_;
  }

  HWND List() const { return ::GetDlgItem(pane_->m_hWnd, CDlgActionPhoneBook::IDC_ENTRIES); }
  int RowCount() const { return static_cast<int>(pane_->List().GetItemCount()); }
  std::u16string RowText(int row, int column) const {
    return std::u16string(pane_->List().GetItemText(row, column).GetString());
  }
  // Gives the texts from top to bottom, so comparing it checks the order of the rows as well as
  // their content.
  std::vector<std::u16string> Column(int column) const {
    std::vector<std::u16string> texts;
    for (int row = 0; row < RowCount(); ++row) texts.push_back(RowText(row, column));
    return texts;
  }
  int RowOfAddress(const std::u16string& address) const {
    for (int row = 0; row < RowCount(); ++row) {
      if (RowText(row, 1) == address) return row;
    }
    return -1;
  }
  // Selects exactly these rows, the first of them focused, as a user's clicks do.
  void Select(const std::vector<int>& rows) {
    // Index -1 applies the change to all rows, which drops the old selection and focus first.
    // Selecting the same row twice thus makes it lose and regain the focus.
    pane_->List().SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const UINT state = LVIS_SELECTED | (i == 0 ? LVIS_FOCUSED : 0);
      // The state doubles as its own mask, so rows after the first are selected without disturbing
      // the focus bit.
      pane_->List().SetItemState(rows[i], state, state);
    }
  }
  // The state the pane gives a command (the main frame's 0x90E question).
  struct CommandState {
    bool enabled;
    int check;
  };
  CommandState StateOf(UINT id) const {
    // The state starts disabled and unchecked, so a command the pane leaves unanswered reads as
    // disabled with check 0.
    CCmdUIState state(id);
    state.Enable(FALSE);
    state.SetCheck(0);
    ::SendMessageW(pane_->m_hWnd, 0x90E, id, reinterpret_cast<LPARAM>(&state));
    return CommandState{state.m_bEnabled != FALSE, state.m_nCheck};
  }
  // SendMessage returns after the handler has run, so the host's log can be checked on the next
  // line. A command that opens a box or menu needs its answer prepared beforehand.
  void Command(UINT id) const { ::SendMessageW(pane_->m_hWnd, WM_COMMAND, id, 0); }

  fs::path root_;
  fs::path folder_;
  RecordingHost host_;
  CDlgActionPhoneBook* pane_ = nullptr;

 private:
  IActionPaneHost* previousHost_ = nullptr;
};

}  // namespace pane_test
