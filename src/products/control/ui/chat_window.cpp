/*
 * Runs one chat as a modeless dialog: a read-only history above, an input and its buttons below.
 * Received messages and the echo of sent ones arrive as UI events and are written at the end of
 * the history; the send handler itself writes nothing there. A line saying that the Host is typing
 * may stand last in the history, and it is found again only by its length. Once shown, the window
 * owns itself: it takes a reference on the control while its dialog is set up, and its final
 * message deletes it and gives that reference back. A control that goes first must close it
 * through CloseWithoutControl instead.
 */
#include "products/control/ui/chat_window.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

#include "platform/gdi/gdi.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/tick.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/fontdlg.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/resource.h"
#include "platform/ui/richedit_types.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "products/control/com/aux_objects.h"
#include "products/control/ui/builtin_ui.h"
#include "products/control/ui/rich_pictures.h"
#include "products/control/ui/window_template_styles.h"

namespace QRavix::UI {
namespace {

using namespace template_styles;

// UI texts of the window.
enum : UINT {
  kTextCaption = 2200,
  kTextHistoryLabel = 2201,
  kTextInputLabel = 2202,
  kTextSend = 2203,
  kTextFont = 2204,
  kTextSave = 2205,
  kTextEnd = 2206,
  kTextSendFailed = 2207,
  kTextSaveFilter = 2208,
  kTextSaveTitle = 2209,
  kTextSaveName = 2210,
  kTextSaveFailed = 2211,
  kTextTyping = 2212,
  kTextYou = 2213,
};

constexpr UINT_PTR kTypingTimer = 5001;
constexpr UINT kTypingTimerPeriod = 1000;
constexpr DWORD kTypingSendGap = 5000;   // at most one typing notice per 5 s
constexpr DWORD kTypingShownFor = 20000; // the Host's typing line goes 20 s after its last notice
constexpr LONG kInputLimit = 255;        // the input's characters, and the send buffer with its NUL
// An incoming message with any subcommand but these two is written to the history as it came; an
// outgoing one is not shown at all.
constexpr LONG kSubContribution = 0;
constexpr LONG kSubTyping = 1;
constexpr LONG kChatRunning = 2;
constexpr LONG kSessionTypeChat = 4;
constexpr COLORREF kTypingGrey = 0x808080;
// Opens a picture tag in a message; the next "!" closes it, as in "!img=cat.bmp!".
constexpr std::u16string_view kTag = u"!img=";

constexpr DWORD kHistoryStyle = kChild | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL;
// Enter reaches the input's key notices, which decide between sending and a new line.
constexpr DWORD kInputStyle = kStop | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;

const pgr::ui::ResDialogItem kChatItems[] = {
    {IDC_CHAT_HISTORY_LABEL, u"Static", nullptr, kLabel | SS_NOPREFIX, 0, 8, 6, 248, 11},
    {IDC_CHAT_HISTORY, u"RichEdit20W", nullptr, kHistoryStyle, 0, 8, 17, 311, 162},
    {IDC_CHAT_INPUT_LABEL, u"Static", nullptr, kLabel | SS_NOPREFIX, 0, 8, 183, 248, 11},
    {IDC_CHAT_INPUT, u"RichEdit20W", nullptr, kInputStyle, 0, 8, 194, 248, 33},
    {IDC_CHAT_SEND, u"Button", nullptr, kStop | BS_DEFPUSHBUTTON, 0, 263, 194, 56, 31},
    {IDC_CHAT_FONT, u"Button", nullptr, kStop | BS_PUSHBUTTON, 0, 8, 232, 56, 14},
    {IDC_CHAT_PICTURES, u"ComboBox", nullptr, kStop | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL, 0, 65, 233, 108,
     30},
    {IDC_CHAT_INSERT_PICTURE, u"Button", nullptr, kStop | BS_PUSHBUTTON, 0, 177, 232, 16, 15},
    {IDC_CHAT_SAVE, u"Button", nullptr, kStop | BS_PUSHBUTTON, 0, 200, 232, 56, 14},
    {IDC_CHAT_END, u"Button", nullptr, kStop | BS_PUSHBUTTON, 0, 263, 232, 56, 14},
};

const pgr::ui::ResDialog kChatTemplate{
    IDD_CHAT_WINDOW, u"",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_3DLOOK | DS_CENTER | DS_CENTERMOUSE |
        DS_SETFONT,
    0, u"MS Shell Dlg", 8, 0, 0, 328, 255, kChatItems, std::size(kChatItems)};

// Handed out by reference, so that SetChatPictureFolder can assign it; it is built at its first
// use.
std::u16string& PictureFolderOverride() {
  static std::u16string folder;
  return folder;
}

// Pads with zeros up to `width`: Digits(7, 2) gives "07", while the default width of 0 adds
// nothing.
std::u16string Digits(long long value, int width = 0) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*lld", width, value);
  return pgr::sys::Utf8ToUtf16String(buffer);
}

bool EndsWithBreak(std::u16string_view text) { return !text.empty() && (text.back() == u'\n' || text.back() == u'\r'); }

// Letters compared without case, as Windows matches "*.bmp".
bool HasBmpExtension(const std::string& name) {
  // Four characters of extension and at least one before them, so a file named just ".bmp" is not
  // listed and no empty name reaches the picture list.
  if (name.size() < 5) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".bmp";
}

ChatFontRecord NoFont() { return ChatFontRecord{}; }

}  // namespace

const pgr::ui::ResDialog& ChatWindowTemplate() { return kChatTemplate; }

// Applied to names taken from message text before they are joined to the picture folder. "cat.bmp"
// passes; "../cat.bmp", "a/cat.bmp" and "c:cat.bmp" do not, nor does "a..b.bmp", since two dots
// are refused anywhere in the name.
bool IsChatPictureName(std::u16string_view name) {
  if (name.empty()) return false;
  if (name.find(u"..") != std::u16string_view::npos) return false;
  for (const char16_t c : name) {
    if (c == u'/' || c == u'\\' || c == u':' || c < 0x20) return false;
  }
  return true;
}

// The folder set by SetChatPictureFolder wins; otherwise it is "Media/Chat images/" beside the
// executable. The result is empty when the executable's path cannot be read, and ScanPictures then
// lists nothing. The closing slash is part of the result because file names are appended to it
// directly.
std::u16string ChatPictureFolder() {
  if (!PictureFolderOverride().empty()) return PictureFolderOverride();
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return pgr::sys::Utf8ToUtf16String((exe.parent_path() / "Media" / "Chat images").string() + "/");
}

// Adds the closing slash that callers of ChatPictureFolder rely on. An empty `folder` brings back
// the default one.
void SetChatPictureFolder(std::u16string folder) {
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  PictureFolderOverride() = std::move(folder);
}

// ---- life -----------------------------------------------------------------------------------

ChatWindow::ChatWindow(SubscriberU_Dlg& ui, BuiltInUiControl& control)
    : LanguageWindowBase(IDD_CHAT_WINDOW, control.SecondRelaySet()),
      control_(&control),
      background_(static_cast<COLORREF>(GetSysColor(COLOR_WINDOW))) {
  SetOwner(&ui);
  SabrinFont::Create(&font_);
}

// Also runs for a window whose creation failed, so each resource is tested first. controlHeld_ is
// set only where the reference is taken, which keeps a window that never got that far from
// releasing one it does not have.
ChatWindow::~ChatWindow() {
  if (Owner() != nullptr) Owner()->ChatWindowGone(this);
  if (imageList_ != nullptr) ImageList_Destroy(imageList_);
  if (font_ != nullptr) font_->Release();
  if (controlHeld_ && !controlGone_) control_->ReleaseControl();
}

// For a control that is going while the window is still open. controlGone_ must be set before
// anything is destroyed: the destructor, OnFinalMessage and RemoteName read it to keep away from
// control_. Clearing the owner keeps the destructor from reporting the window as gone a second
// time. The object may be deleted on return.
void ChatWindow::CloseWithoutControl() {
  controlGone_ = true;
  if (Owner() != nullptr) Owner()->ChatWindowGone(this);
  SetOwner(nullptr);
  if (m_hWnd != nullptr) {
    KillTimer(m_hWnd, kTypingTimer);
    DestroyWindow();  // its final message deletes the object
  } else {
    delete this;
  }
}

// Returns null when the window cannot be created. ownsItself_ is set only after creation
// succeeded: should a failed creation still deliver a final message, OnFinalMessage leaves the
// object alone and the delete here is the only one.
ChatWindow* ChatWindow::Show(SubscriberU_Dlg& ui, BuiltInUiControl& control) {
  auto* window = new ChatWindow(ui, control);
  if (window->CreateModeless(nullptr) == nullptr) {
    delete window;
    return nullptr;
  }
  window->ownsItself_ = true;
  ui.ChatWindowOpened(window);
  return window;
}

void ChatWindow::OnFinalMessage(HWND) {
  if (!ownsItself_) return;
  if (controlGone_) {
    delete this;
    return;
  }
  // The object holds a reference on the control: the control must outlive its deletion.
  BuiltInUiControl* control = control_;
  // Taken before the delete because the destructor gives back the window's own reference, which
  // may be the last. The control is copied to a local since control_ is gone with the object.
  control->AddRefControl();
  delete this;
  control->ReleaseControl();
}

// Milliseconds from clock_ when one is set, else the system tick. Both wrap at 32 bits, so times
// are compared by unsigned difference and never by order.
DWORD ChatWindow::Now() const { return clock_ ? clock_() : GetTickCount(); }

std::u16string ChatWindow::RemoteName() const { return controlGone_ ? std::u16string() : control_->HostDisplayName(); }

void ChatWindow::OnLanguageChanged(StringTable& table) {
  LanguageWindowBase::OnLanguageChanged(table);
  // Without a window there is no caption to set yet. The caption holds the Host's name, so it is
  // put together here and not through the layout records, which carry only text numbers.
  if (m_hWnd == nullptr) return;
  std::u16string caption;
  StringTable::Format(table, &caption, kTextCaption, {RemoteName()});
  SetWindowTextW(m_hWnd, caption.c_str());
}

LRESULT ChatWindow::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  history_ = ::GetDlgItem(m_hWnd, IDC_CHAT_HISTORY);
  input_ = ::GetDlgItem(m_hWnd, IDC_CHAT_INPUT);

  // The records tell the base which UI text belongs to which control, so they are filled before
  // InitBase runs at the end.
  CControlRecordSet& layout = Layout();
  CSimpleControl::ClearLayout(layout);
  const std::pair<int, UINT> texts[] = {
      {IDC_CHAT_SEND, kTextSend},           {IDC_CHAT_END, kTextEnd},
      {IDC_CHAT_FONT, kTextFont},           {IDC_CHAT_SAVE, kTextSave},
      {IDC_CHAT_HISTORY_LABEL, kTextHistoryLabel}, {IDC_CHAT_INPUT_LABEL, kTextInputLabel},
  };
  for (const auto& [id, text] : texts) CSimpleControl::AddControl(layout, kRecordStatic, id, {static_cast<int>(text)});
  localName_ = Text(kTextYou);

  if (HICON icon = pgr::ui::LoadIconResource(ControlWindowInstance(), 501)) {
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }

  SendMessageW(history_, EM_EXLIMITTEXT, 0, 0x7FFFFFFF);
  SendMessageW(input_, EM_EXLIMITTEXT, 0, kInputLimit);

  // Format and focus come before the event mask is widened, so that setting up the input raises no
  // change notices of its own.
  FormatInput();
  ::SetFocus(input_);
  SendMessageW(input_, EM_SETEVENTMASK, 0,
               static_cast<LPARAM>(SendMessageW(input_, EM_GETEVENTMASK, 0, 0) | ENM_CHANGE | ENM_KEYEVENTS));

  // Paired with the release in the destructor, which looks at controlHeld_.
  control_->AddRefControl();
  controlHeld_ = true;

  ScanPictures();
  SetTimer(m_hWnd, kTypingTimer, kTypingTimerPeriod, nullptr);

  InitBase();
  // FALSE keeps the dialog manager from moving the focus away from the input, where it was set
  // above.
  return FALSE;
}

// Lists the folder's .bmp files without their extension. A folder that is absent or unreadable
// ends the loop at once through `error` and counts as having no pictures.
void ChatWindow::ScanPictures() {
  pictureFolder_ = ChatPictureFolder();
  const HWND list = ::GetDlgItem(m_hWnd, IDC_CHAT_PICTURES);
  std::error_code error;
  const std::filesystem::path folder(pgr::sys::Utf16ToUtf8String(pictureFolder_));
  if (!pictureFolder_.empty()) {
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (!HasBmpExtension(name) || !it->is_regular_file(error)) continue;
      const std::u16string wide = pgr::sys::Utf8ToUtf16String(name);
      pictures_.push_back(wide);
      const std::u16string shown = wide.substr(0, wide.size() - 4);
      const LRESULT item = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
      // The item's data is the position in pictures_ plus one, taken after the push_back: the
      // first file gets 1. The list sorts its items, so an item's index says nothing about
      // pictures_, and 0 stays free to mean no picture.
      if (item >= 0) SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(pictures_.size()));
    }
  }
  const HWND button = ::GetDlgItem(m_hWnd, IDC_CHAT_INSERT_PICTURE);
  if (SendMessageW(list, CB_GETCOUNT, 0, 0) > 0) {
    picturesAvailable_ = true;
    SendMessageW(list, CB_SETCURSEL, 0, 0);
    imageList_ = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
    HICON icon = pgr::ui::LoadIconResource(ControlWindowInstance(), 502, 16, 16);
    if (icon == nullptr) icon = LoadIconW(nullptr, IDI_APPLICATION);
    // Index -1 appends the icon. The button only refers to the image list, which therefore lives
    // until the destructor.
    if (imageList_ != nullptr && icon != nullptr) ImageList_ReplaceIcon(imageList_, -1, icon);
    BUTTON_IMAGELIST picture{};
    picture.himl = imageList_;
    picture.margin = RECT{2, 1, 0, 0};
    picture.uAlign = BUTTON_IMAGELIST_ALIGN_LEFT;
    SendMessageW(button, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&picture));
  } else {
    // picturesAvailable_ stays false here, so tags in sent messages are shown as plain text as
    // well.
    ShowWindow(list, SW_HIDE);
    ShowWindow(button, SW_HIDE);
  }
}

LRESULT ChatWindow::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  KillTimer(m_hWnd, kTypingTimer);
  handled = FALSE;  // the base leaves the relay set and the listeners
  return 0;
}

LRESULT ChatWindow::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
  EndChat();
  return 0;
}

LRESULT ChatWindow::OnEnd(WORD, WORD, HWND, BOOL&) {
  EndChat();
  return 0;
}

// Shared by the close box and the End button, the ways the user ends the chat. The event handlers
// below only close the window, as the chat has then ended elsewhere.
void ChatWindow::EndChat() {
  control_->EndChatSession();
  CloseWith(IDCANCEL);
}

// ---- events ---------------------------------------------------------------------------------

void ChatWindow::OnChatChanged(LONG, LONG newState) {
  if (newState != kChatRunning) CloseWith(IDCANCEL);
}
void ChatWindow::OnChatUIEnd() { CloseWith(IDCANCEL); }
void ChatWindow::OnEndedByHost() { CloseWith(IDCANCEL); }
void ChatWindow::OnConnectionLost() { CloseWith(IDCANCEL); }

void ChatWindow::OnChatMessageIn(const WCHAR* text, LONG subCommand, const ChatFontRecord* font,
                                 EventParamRecord* param) {
  // A message that an earlier subscriber marked as handled is not shown again.
  if ((param != nullptr && param->Handled != 0) || m_hWnd == nullptr) return;
  const std::u16string message = text != nullptr ? text : u"";
  // The first non-empty line is the sender's, the second the text; the rest is dropped.
  std::vector<std::u16string> parts;
  // "Ann\r\nHello\r\nBye" gives "Ann" and "Hello". `at` may equal the size, so an empty message
  // passes once, adds nothing and ends the loop, because `at` always moves beyond `end`.
  for (std::size_t at = 0; at <= message.size() && parts.size() < 2;) {
    std::size_t end = message.find(u'\n', at);
    if (end == std::u16string::npos) end = message.size();
    std::u16string part = message.substr(at, end - at);
    if (!part.empty() && part.back() == u'\r') part.pop_back();
    if (!part.empty()) parts.push_back(std::move(part));
    at = end + 1;
  }
  const std::u16string body = parts.size() > 1 ? parts[1] : std::u16string();
  // The name shown is the connection's Host name, not the one in the message's first line.
  const std::u16string sender = RemoteName();

  LONG length = HistoryLength();
  const bool sameSender = typingShown_ && typingName_ == sender;
  // The typing line must go before anything is written after it, because it is removed as the last
  // typingLength_ characters. It stays only when the same sender is still typing. `length` is then
  // the length without it, which decides below whether a break is needed.
  if (typingShown_ && !(subCommand == kSubTyping && sameSender)) length = RemoveTypingLine(length);

  ChatFontRecord record = font != nullptr ? *font : NoFont();
  std::u16string block;
  if (subCommand == kSubTyping) {
    // A repeated notice only renews the time, so the line stays up without flickering.
    receivedTypingTick_ = Now();
    if (sameSender) return;
    typingName_ = sender;
    // The leading break belongs to the typing line and is counted in typingLength_, so removing
    // the line leaves no empty one behind.
    block = (length > 0 ? u"\n" : u"") + FormatMessageArgs(Text(kTextTyping), {sender});
    typingLength_ = static_cast<LONG>(block.size());
    // A height of 0 means that no usable font came with the notice: a grey default is used,
    // keeping only the character set.
    if (record.height == 0) {
      const std::uint8_t charset = record.charset;
      record = ChatFontRecord{};
      record.height = -13;
      record.weight = 400;
      record.charset = charset;
      record.fgColor = kTypingGrey;
      record.bgColor = 0xFFFFFF;
      std::snprintf(record.faceName, sizeof record.faceName, "%s", "Arial");
    } else if (record.fgColor == 0) {
      record.fgColor = kTypingGrey;
    } else {
      // Halves each colour channel to darken the sender's colour: 0xFF8040 becomes 0x7F4020. The
      // mask drops the bit that the shift carries from one channel into the next. Black would stay
      // black, hence the separate case above.
      record.fgColor = (record.fgColor >> 1) & 0x7F7F7F7Fu;
    }
    typingShown_ = true;
  } else if (subCommand == kSubContribution) {
    block = (length > 0 ? u"\n" : u"") + sender + u">\n" + body;
  } else {
    block = message;
  }
  WriteAtEnd(block, record);
  ScrollToEnd();
}

void ChatWindow::OnChatMessageOut(const WCHAR* text, LONG subCommand, const ChatFontRecord* font,
                                  EventParamRecord* param) {
  if ((param != nullptr && param->Handled != 0) || m_hWnd == nullptr || subCommand != kSubContribution) return;
  std::u16string block = text != nullptr ? text : u"";
  // The text up to the first ">\n" is replaced by the local user's label: with the label "You",
  // "Bob>\nhello" becomes "You>\nhello". A block without that header is shown unchanged.
  const std::size_t header = block.find(u">\n");
  if (header != std::u16string::npos) block = localName_ + block.substr(header);
  const ChatFontRecord record = font != nullptr ? *font : NoFont();
  if (!picturesAvailable_ || block.find(kTag) == std::u16string::npos) {
    AppendText(block, record);
  } else {
    AppendWithPictures(block, record);
  }
  ScrollToEnd();
}

// Writes text and pictures in turn. In "You>\nhi !img=a.bmp! ok" the tag starts at 8 and closes at
// 18: "You>\nhi " is written, then the picture, and textStart becomes 19, leaving " ok", which is
// written as "ok". A tag without its closing "!" ends the search and stays in the remaining text.
void ChatWindow::AppendWithPictures(const std::u16string& block, const ChatFontRecord& font) {
  std::size_t textStart = 0;  // the text not yet written
  std::size_t search = 0;
  bool pictureLast = false;
  for (;;) {
    const std::size_t tag = block.find(kTag, search);
    if (tag == std::u16string::npos) break;
    const std::size_t nameStart = tag + kTag.size();
    const std::size_t close = block.find(u'!', nameStart);
    if (close == std::u16string::npos) break;
    const std::u16string name = block.substr(nameStart, close - nameStart);
    // Moves past the tag even if its name is refused below; textStart does not, so the refused tag
    // is written with the text around it.
    search = close + 1;
    // A name that could leave the picture folder stays text, like any other word.
    if (!IsChatPictureName(name)) continue;
    const std::u16string before = block.substr(textStart, tag - textStart);
    if (!before.empty()) {
      AppendTrimmed(before, font);
      if (!EndsWithBreak(before)) AppendText(u"\n", font);
    }
    ApplyFont(font);
    const std::u16string path = pictureFolder_ + name;
    if (!InsertPictureFile(history_, path.c_str())) {
      // A picture that cannot be shown is shown as its tag.
      AppendText(block.substr(tag, close + 1 - tag), font);
    }
    AppendText(u"\n", font);
    pictureLast = true;
    textStart = close + 1;
  }
  const std::u16string rest = block.substr(textStart);
  // A lone break after a picture is dropped, as one was already written behind the picture.
  if (!rest.empty() && !(rest == u"\n" && pictureLast)) AppendTrimmed(rest, font);
}

// ---- the history ----------------------------------------------------------------------------

LONG ChatWindow::HistoryLength() const {
  // Counts UTF-16 units (code page 1200) with a paragraph break as one, the same measure as
  // selection positions. The length of a block with "\n" breaks can therefore be used as a range
  // in the history.
  GETTEXTLENGTHEX how{GTL_NUMCHARS, 1200};
  return static_cast<LONG>(SendMessageW(history_, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&how), 0));
}

// Sets the format for what is inserted next: the selection is made empty at the end of the
// history, and formatting an empty selection affects only new text. Earlier messages keep their
// fonts.
void ChatWindow::ApplyFont(const ChatFontRecord& record) {
  ChatFontRecord use = record;
  if (use.fgColor == background_) {
    // Text in the background's colour would be invisible: it is written black.
    use.fgColor = 0;
    background_ = 0xFFFFFF;
  }
  if (font_ == nullptr) return;
  font_->SetRecord(use);
  CHARFORMAT2W format{};
  font_->FillCharFormat(&format);
  const LONG length = HistoryLength();
  CHARRANGE end{length, length};
  SendMessageW(history_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
  SendMessageW(history_, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

// Gives the whole input the control's chat font. It is called again after each successful send and
// after a font choice; without a chat font the input keeps its format.
void ChatWindow::FormatInput() {
  SabrinFont* chat = control_->ChatFont();
  if (chat == nullptr) return;
  CHARFORMAT2W format{};
  chat->FillCharFormat(&format);
  SendMessageW(input_, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format));
  // Moving the caret would give it the format of the text there: only a selection is undone.
  CHARRANGE selection{};
  SendMessageW(input_, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&selection));
  if (selection.cpMin != selection.cpMax) SendMessageW(input_, EM_SETSEL, static_cast<WPARAM>(-1), -1);
}

// Writes the text as given, without adding or removing breaks or the typing line. The selection is
// set again here because ApplyFont returns before setting it when there is no font object.
void ChatWindow::WriteAtEnd(const std::u16string& text, const ChatFontRecord& font) {
  ApplyFont(font);
  const LONG length = HistoryLength();
  CHARRANGE end{length, length};
  SendMessageW(history_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
  SendMessageW(history_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

// Keeps the history free of a trailing break: one break is cut from the end of the text, and one
// is put in front when the history is not empty. After earlier text "Hi\r\n" is written as "\nHi",
// and a bare "\n" still yields exactly one break. Text that starts with a break gets no second
// one.
void ChatWindow::AppendText(std::u16string text, const ChatFontRecord& font) {
  if (text.empty()) return;
  LONG length = HistoryLength();
  if (typingShown_) length = RemoveTypingLine(length);
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, u"\r\n") == 0) {
    text.resize(text.size() - 2);
  } else if (EndsWithBreak(text)) {
    text.pop_back();
  }
  if (length > 0 && !(text.starts_with(u'\n') || text.starts_with(u'\r'))) text.insert(0, u"\n");
  WriteAtEnd(text, font);
}

// Drops leading blanks and tabs, such as the space after a picture tag; text made only of these
// writes nothing.
void ChatWindow::AppendTrimmed(std::u16string_view text, const ChatFontRecord& font) {
  const std::size_t first = text.find_first_not_of(u" \t");
  if (first == std::u16string_view::npos) return;
  AppendText(std::u16string(text.substr(first)), font);
}

// Takes the last typingLength_ characters out and returns the new length. It relies on the typing
// line being the last thing in the history.
LONG ChatWindow::RemoveTypingLine(LONG length) {
  CHARRANGE line{std::max<LONG>(0, length - typingLength_), length};
  SendMessageW(history_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&line));
  SendMessageW(history_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u""));
  typingShown_ = false;
  typingLength_ = 0;
  return HistoryLength();
}

void ChatWindow::ScrollToEnd() {
  SendMessageW(history_, EM_SCROLLCARET, 0, 0);
  SendMessageW(history_, WM_VSCROLL, SB_BOTTOM, 0);
}

LRESULT ChatWindow::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam != kTypingTimer) {
    handled = FALSE;
    return 0;
  }
  // The unsigned difference survives the tick's wrap: received at 0xFFFFFF00 and checked at
  // 0x4E20, it is 20256 and the line goes. The timer runs once a second, so the line may stay
  // about a second longer than kTypingShownFor.
  if (typingShown_ && Now() - receivedTypingTick_ > kTypingShownFor) RemoveTypingLine(HistoryLength());
  return 0;
}

// ---- the input ------------------------------------------------------------------------------

LRESULT ChatWindow::OnSend(WORD, WORD, HWND, BOOL&) {
  ::SetFocus(input_);
  if (GetWindowTextLengthW(input_) == 0) return 0;
  WCHAR buffer[kInputLimit] = {};
  GetWindowTextW(input_, buffer, kInputLimit);
  std::u16string text(buffer);
  // The input is emptied only on success; after a failure the text stays there to be sent again.
  if (control_->SendChatMessage(text, kSubContribution) == 0) {
    SetWindowTextW(input_, u"");
    FormatInput();
  } else if (Owner() != nullptr) {
    Owner()->ShowMessage(kTextSendFailed, m_hWnd, nullptr, false);
  }
  WipeText(&text);
  // 0 means that no typing notice is pending, so the first change of the next message announces
  // itself at once.
  sentTypingTick_ = 0;
  return 0;
}

LRESULT ChatWindow::OnInputChange(WORD, WORD, HWND, BOOL&) {
  // Emptying the input after a send also raises a change; without this test it would tell the Host
  // that the user is typing.
  if (GetWindowTextLengthW(input_) == 0) return 0;
  const DWORD now = Now();
  if (sentTypingTick_ == 0 || now - sentTypingTick_ > kTypingSendGap) {
    control_->SendChatMessage(u"", kSubTyping);
    sentTypingTick_ = now;
  }
  return 0;
}

LRESULT ChatWindow::OnInputFocus(WORD, WORD, HWND, BOOL&) {
  // The key notices track Ctrl only while the input has the focus, so a press or release made
  // elsewhere is picked up here.
  ctrlDown_ = (GetKeyState(VK_LCONTROL) & 0x8000) != 0 || (GetKeyState(VK_RCONTROL) & 0x8000) != 0 ||
              (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  return 0;
}

LRESULT ChatWindow::OnInputKey(int, NMHDR* header, BOOL&) {
  const auto* filter = reinterpret_cast<const MSGFILTER*>(header);
  if (filter->msg == WM_KEYDOWN || filter->msg == WM_KEYUP) {
    if (filter->wParam == VK_CONTROL || filter->wParam == VK_LCONTROL || filter->wParam == VK_RCONTROL) {
      ctrlDown_ = filter->msg == WM_KEYDOWN;
      return 0;
    }
  }
  // Ctrl+Enter goes on to the input, which makes a new line of it; Enter alone sends. The
  // character message for Enter carries 13, the same value as VK_RETURN, so one test covers key
  // and character.
  if (filter->wParam != VK_RETURN || ctrlDown_) return 0;
  if (filter->msg == WM_KEYDOWN) {
    BOOL handled = TRUE;
    OnSend(0, IDC_CHAT_SEND, nullptr, handled);
    // A nonzero result makes the rich edit ignore the message; otherwise Enter would also add a
    // line break.
    return 1;
  }
  // The key's character and release go with it.
  return filter->msg == WM_CHAR || filter->msg == WM_KEYUP ? 1 : 0;
}

LRESULT ChatWindow::OnInsertPicture(WORD, WORD, HWND, BOOL&) {
  const HWND list = ::GetDlgItem(m_hWnd, IDC_CHAT_PICTURES);
  const LRESULT item = SendMessageW(list, CB_GETCURSEL, 0, 0);
  const LRESULT data = item >= 0 ? SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(item), 0) : 0;
  // Covers an empty selection, an item without data and the list's error result of -1, before the
  // value is used as an index counted from 1.
  if (data <= 0 || static_cast<std::size_t>(data) > pictures_.size()) {
    ::SetFocus(input_);
    return 0;
  }
  std::u16string tag = std::u16string(kTag) + pictures_[static_cast<std::size_t>(data) - 1] + u"!";
  const int length = GetWindowTextLengthW(input_);
  if (length > 0) {
    std::u16string current(static_cast<std::size_t>(length) + 1, u'\0');
    GetWindowTextW(input_, current.data(), length + 1);
    current.resize(static_cast<std::size_t>(length));
    if (!current.empty() && current.back() != u' ') tag.insert(0, u" ");
  }
  CHARRANGE caret{};
  SendMessageW(input_, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&caret));
  // Collapses the selection to its end, so the tag is inserted after selected text instead of
  // replacing it.
  caret.cpMin = caret.cpMax;
  SendMessageW(input_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&caret));
  SendMessageW(input_, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(tag.c_str()));
  ::SetFocus(input_);
  return 0;
}

// ---- font and save --------------------------------------------------------------------------

LRESULT ChatWindow::OnFont(WORD, WORD, HWND, BOOL&) {
  ::SetFocus(input_);
  SabrinFont* chat = control_->ChatFont();
  if (chat == nullptr) return 0;
  LOGFONTW logFont{};
  CHOOSEFONTW choose{};
  choose.lStructSize = sizeof choose;
  choose.hwndOwner = m_hWnd;
  choose.lpLogFont = &logFont;
  choose.Flags = CF_SCREENFONTS | CF_EFFECTS | CF_INITTOLOGFONTSTRUCT;
  // Fills the dialog's start values from the chat font; logFont has to live until ReadChooseFont
  // has taken the choice. Cancelling leaves the font as it was.
  chat->FillChooseFont(&choose);
  if (!ChooseFontW(&choose)) return 0;
  chat->ReadChooseFont(choose);
  FormatInput();
  return 0;
}

LRESULT ChatWindow::OnSave(WORD, WORD, HWND, BOOL&) {
  ::SetFocus(input_);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // Suggests a name from the Host's name and the local time, with month to second padded to two
  // digits. The replacement of separators has to come before the prompt: afterwards `name` is the
  // chosen path, whose separators must stay.
  std::u16string name = FormatMessageArgs(
      Text(kTextSaveName), {RemoteName(), Digits(now.wYear), Digits(now.wMonth, 2), Digits(now.wDay, 2),
                            Digits(now.wHour, 2), Digits(now.wMinute, 2), Digits(now.wSecond, 2)});
  // A Host name is no path: its separators do not choose the folder.
  std::replace_if(name.begin(), name.end(), [](char16_t c) { return c == u'/' || c == u'\\' || c < 0x20; }, u'_');
  if (!PromptSaveFile(kTextSaveFilter, kTextSaveTitle, &name)) return 0;
  DWORD error = 0;
  if (!SaveTo(name, &error) && Owner() != nullptr) Owner()->ReportSystemError(kTextSaveFailed, error);
  return 0;
}

namespace {
// Called by the rich edit for each piece of the text. `count` is in bytes, two for each UTF-16
// unit, and a result of 0 asks for more.
DWORD CollectStream(DWORD_PTR cookie, BYTE* buffer, LONG count, LONG* done) {
  reinterpret_cast<std::u16string*>(cookie)->append(reinterpret_cast<const char16_t*>(buffer),
                                                   static_cast<std::size_t>(count) / 2);
  *done = count;
  return 0;
}
}  // namespace

bool ChatWindow::SaveTo(const std::u16string& path, DWORD* error) const {
  std::u16string text;
  // The stream-out finishes within the SendMessageW call, so its cookie may point to a local
  // string.
  EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&text), 0, &CollectStream};
  SendMessageW(history_, EM_STREAMOUT, SF_TEXT | SF_UNICODE, reinterpret_cast<LPARAM>(&stream));
  // Pictures are no text.
  std::erase(text, u'\uFFFC');
  // UTF-8: the 8-bit code page would lose every character it lacks.
  const std::string bytes = pgr::sys::Utf16ToUtf8String(text);
  std::FILE* out = std::fopen(pgr::sys::Utf16ToUtf8String(path).c_str(), "wb");
  if (out == nullptr) {
    *error = ::WinErrorFromErrno(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Kept before fclose, which may change errno; the error reported is then that of the step that
  // failed first.
  const int writeErrno = errno;
  // Buffered data may reach the disk only now, so a full disk can show up here even though every
  // byte was accepted by fwrite.
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) {
    *error = ::WinErrorFromErrno(written ? errno : writeErrno);
    return false;
  }
  return true;
}

}  // namespace QRavix::UI
