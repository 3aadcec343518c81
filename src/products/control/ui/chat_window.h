#pragma once
// The chat window: the control's own window for a text chat with the user at the Host. A
// read-only history shows the conversation (the Host's contributions under the Host's
// name, this Guest's under "You", a grey "... is typing" line while the Host types), an
// input box takes the operator's contributions (Enter sends, Ctrl+Enter breaks the line),
// and buttons choose the font, insert a picture tag, save the conversation and end the
// chat. Every text goes to the Host through the control and is shown when the control's
// chat events bring it back, so the window shows only what really travelled.
//
// The window is modeless, has no owner, hears the control's events in the second relay
// set (after the containers) and deletes itself once its window is gone. Texts from the
// Host are plain text: the rich edit takes them as characters, never as markup.
//
// GUI thread only (the control's window thread).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/types.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/richedit_types.h"
#include "platform/ui/ui_types.h"
#include "products/control/com/aux_records.h"
#include "products/control/ui/language_window.h"

namespace pgr::ui {
struct ResDialog;
}

namespace QRavix {
class SabrinFont;
}

namespace QRavix::UI {

class BuiltInUiControl;
class SubscriberU_Dlg;

inline constexpr UINT IDD_CHAT_WINDOW = 252;
inline constexpr int IDC_CHAT_END = 399;
inline constexpr int IDC_CHAT_FONT = 400;
inline constexpr int IDC_CHAT_INPUT_LABEL = 401;
inline constexpr int IDC_CHAT_SEND = 402;
inline constexpr int IDC_CHAT_INPUT = 403;
inline constexpr int IDC_CHAT_SAVE = 404;
inline constexpr int IDC_CHAT_HISTORY_LABEL = 393;
inline constexpr int IDC_CHAT_HISTORY = 308;
inline constexpr int IDC_CHAT_PICTURES = 456;
inline constexpr int IDC_CHAT_INSERT_PICTURE = 457;

// The chat window's template (its texts are placeholders).
const pgr::ui::ResDialog& ChatWindowTemplate();

// Whether a picture name from a "!img=" tag stays inside the picture folder: not empty, no
// path separator of either system, no drive colon, no "..", no control character.
bool IsChatPictureName(std::u16string_view name);

// The folder the chat pictures are taken from (with its final '/'): the executable's
// folder followed by "Media/Chat images/", unless set for tests (empty: the default).
std::u16string ChatPictureFolder();
void SetChatPictureFolder(std::u16string folder);

class ChatWindow final : public LanguageWindowBase {
 public:
  using Clock = std::function<DWORD()>;

  // Makes and shows a new chat window; null when it could not be made (the object is gone
  // then). The window frees itself.
  static ChatWindow* Show(SubscriberU_Dlg& ui, BuiltInUiControl& control);

  // The control goes while the window is open: the window goes without touching it.
  void CloseWithoutControl();

  // The milliseconds clock of the typing rules (GetTickCount unless set).
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  HWND Handle() const { return m_hWnd; }
  // Whether the typing line is shown.
  bool TypingLineShown() const { return typingShown_; }

  // The texts again, with the caption naming the Host as it is now.
  void OnLanguageChanged(StringTable& table) override;

  // ---- events ----
  void OnChatMessageIn(const WCHAR* text, LONG subCommand, const ChatFontRecord* font,
                       EventParamRecord* param) override;
  void OnChatMessageOut(const WCHAR* text, LONG subCommand, const ChatFontRecord* font,
                        EventParamRecord* param) override;
  void OnChatChanged(LONG oldState, LONG newState) override;
  void OnChatUIEnd() override;
  void OnEndedByHost() override;
  void OnConnectionLost() override;

  void OnFinalMessage(HWND) override;

  BEGIN_MSG_MAP(ChatWindow)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    COMMAND_ID_HANDLER(IDC_CHAT_SEND, OnSend)
    COMMAND_ID_HANDLER(IDC_CHAT_END, OnEnd)
    COMMAND_ID_HANDLER(IDC_CHAT_FONT, OnFont)
    COMMAND_ID_HANDLER(IDC_CHAT_SAVE, OnSave)
    COMMAND_ID_HANDLER(IDC_CHAT_INSERT_PICTURE, OnInsertPicture)
    COMMAND_HANDLER(IDC_CHAT_INPUT, EN_CHANGE, OnInputChange)
    COMMAND_HANDLER(IDC_CHAT_INPUT, EN_SETFOCUS, OnInputFocus)
    NOTIFY_HANDLER(IDC_CHAT_INPUT, EN_MSGFILTER, OnInputKey)
    CHAIN_MSG_MAP(LanguageWindowBase)
  END_MSG_MAP()

 private:
  ChatWindow(SubscriberU_Dlg& ui, BuiltInUiControl& control);
  ~ChatWindow() override;

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSend(WORD, WORD, HWND, BOOL&);
  LRESULT OnEnd(WORD, WORD, HWND, BOOL&);
  LRESULT OnFont(WORD, WORD, HWND, BOOL&);
  LRESULT OnSave(WORD, WORD, HWND, BOOL&);
  LRESULT OnInsertPicture(WORD, WORD, HWND, BOOL&);
  LRESULT OnInputChange(WORD, WORD, HWND, BOOL&);
  LRESULT OnInputFocus(WORD, WORD, HWND, BOOL&);
  LRESULT OnInputKey(int, NMHDR*, BOOL&);

  DWORD Now() const;
  std::u16string RemoteName() const;
  // Ends the chat session and destroys the window.
  void EndChat();
  void ScanPictures();
  // The history's length in characters (a line end counts one).
  LONG HistoryLength() const;
  void ApplyFont(const ChatFontRecord& record);
  void FormatInput();
  void AppendText(std::u16string text, const ChatFontRecord& font);
  void AppendTrimmed(std::u16string_view text, const ChatFontRecord& font);
  LONG RemoveTypingLine(LONG length);
  void ScrollToEnd();
  // Writes `text` at the end of the history in `font`.
  void WriteAtEnd(const std::u16string& text, const ChatFontRecord& font);
  // The outgoing block with its picture tags.
  void AppendWithPictures(const std::u16string& block, const ChatFontRecord& font);
  // False with the system error number when the file could not be written.
  bool SaveTo(const std::u16string& path, DWORD* error) const;

  BuiltInUiControl* control_;
  COLORREF background_;
  SabrinFont* font_ = nullptr;
  HWND history_ = nullptr;
  HWND input_ = nullptr;
  bool picturesAvailable_ = false;
  HIMAGELIST imageList_ = nullptr;
  std::vector<std::u16string> pictures_;  // file names with their extension
  std::u16string pictureFolder_;
  bool controlHeld_ = false;
  bool ctrlDown_ = false;
  std::u16string localName_;
  DWORD sentTypingTick_ = 0;
  DWORD receivedTypingTick_ = 0;
  bool typingShown_ = false;
  std::u16string typingName_;
  LONG typingLength_ = 0;
  Clock clock_;
  // Set once the window is up: from then on it deletes itself when its window goes (a
  // dialog that could not be made is deleted by Show).
  bool ownsItself_ = false;
  bool controlGone_ = false;
};

}  // namespace QRavix::UI
