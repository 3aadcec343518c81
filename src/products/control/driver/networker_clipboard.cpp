// The session driver's clipboard and chat: when the clipboard moves between Guest and
// Host (one transfer at a time, only while remote control runs), the Guest's clipboard
// sent in packed chunks a step at a time, the Host's clipboard put onto the local one, and
// chat messages cut into the lines the Host's chat takes.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lib/base/kx_codec.h"
#include "lib/base/kx_wire_le.h"
#include "lib/remotecontrol/clipboard/clipboard_store.h"
#include "lib/remotecontrol/clipboard/clipboard_transfer.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/app_object.h"
#include "platform/sys/codepage.h"
#include "platform/sys/sync.h"
#include "platform/sys/tick.h"
#include "platform/ui/clipboard_mime.h"
#include "products/control/chat_font_wire.h"
#include "products/control/com/aux_records.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/driver/networker_task.h"
#include "products/control/engine/ui_task.h"

namespace QRavix::X {

namespace {

// A networker request bound to a handler.
template <class Handler>
class ClipTask final : public NetworkerTask {
 public:
  ClipTask(Networker* taskTarget, bool waited, Handler handler)
      : NetworkerTask(taskTarget, waited), handler_(std::move(handler)) {}
  // The handler's return value is the task's result, which RunOnExec hands back to its caller when
  // the task was created as waited for.
  DWORD Run() override { return handler_(); }

 private:
  Handler handler_;
};

// Queues the handler and returns without waiting. True means only that HandOverTask took the task;
// what the handler returns later is not seen by the caller.
template <class Handler>
bool PostToExec(Networker* driver, Handler handler) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) return false;
  auto* task = new (std::nothrow) ClipTask<Handler>(driver, false, std::move(handler));
  return task != nullptr && HandOverTask(app, task) == 0;
}

// The handler's value, waited for; posted (0) from the exec thread itself.
template <class Handler>
DWORD RunOnExec(Networker* driver, Handler handler) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) return QGA_ERROR;
  // Waiting here on the exec thread would block the very thread that has to run the handler. The 0
  // returned in that case says the work was queued, not that it succeeded.
  if (app->GetExecThreadId() != 0 && static_cast<DWORD>(app->GetExecThreadId()) == GetCurrentThreadId()) {
    return PostToExec(driver, std::move(handler)) ? 0 : QGA_ERROR;
  }
  auto* task = new (std::nothrow) ClipTask<Handler>(driver, true, std::move(handler));
  if (task == nullptr) return QGA_ERROR;
  const DWORD value = HandOverTask(app, task);
  // An all-ones value is turned into QGA_ERROR, so a handler must not use it as a result of its
  // own.
  return value == ~DWORD{0} ? DWORD{QGA_ERROR} : value;
}

// Atomic view of one slot of m_ClipboardState, indexed by constants such as kClipState. Requests
// on the container's thread and steps on the exec thread share these slots without a lock, so
// access to them has to go through here; a plain read or write beside it would be a data race.
std::atomic_ref<std::uint32_t> Word(Networker& n, int word) {
  return std::atomic_ref<std::uint32_t>(n.m_ClipboardState[static_cast<std::size_t>(word)]);
}

// Raises a clipboard event and fires it through the COM face, on the control's thread.
template <class Fire>
void PostClipboardEvent(Networker& n, const char* name, std::vector<std::int64_t> values, Fire fire) {
  // Without a control the event is dropped silently. The name is copied into a string because the
  // task runs after this function has returned.
  CQRavixCtrl* control = n.GetControl();
  if (control == nullptr) return;
  std::string event(name);
  control->PostUiTask([event, values = std::move(values), fire](CQRavixCtrl& c) {
    c.RaiseClipboardEvent(event.c_str(), values, fire);
  });
}

// Callers put kClipState back to idle before they call this, so a container that answers the event
// with a new request does not collide with the transfer that just ended.
void PostTransferEnd(Networker& n, bool ok) {
  PostClipboardEvent(n, "OnClipboardTransferEnd", {ok ? 1 : 0}, [ok](UI::SubscriberU_Com& face) {
    face.OnClipboardTransferEnd(ok ? VARIANT_TRUE : VARIANT_FALSE);
  });
}

void PostTransferBegin(Networker& n) {
  PostClipboardEvent(n, "OnClipboardTransferBegin", {},
                     [](UI::SubscriberU_Com& face) { face.OnClipboardTransferBegin(); });
}

// Direction 0 is the Guest sending, 1 is the Guest receiving.
void PostTransferProgress(Networker& n, DWORD direction, DWORD done, DWORD total) {
  PostClipboardEvent(n, "OnClipboardTransfer", {direction, done, total}, [=](UI::SubscriberU_Com& face) {
    face.OnClipboardTransfer(static_cast<LONG>(direction), static_cast<LONG>(done), static_cast<LONG>(total));
  });
}

// One character of a chat message in the chat's code page.
std::string EncodeChar(char32_t c, bool utf8) {
  char16_t units[2];
  int count = 1;
  // A character above 0xFFFF needs two UTF-16 units: 0x1F600 less 0x10000 is 0xF600, whose upper
  // bits give 0xD83D and whose low ten bits give 0xDE00.
  if (c >= 0x10000) {
    units[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    count = 2;
  } else {
    units[0] = static_cast<char16_t>(c);
  }
  char out[8];
  const int n = WideCharToMultiByte(utf8 ? CP_UTF8 : CP_ACP, 0, reinterpret_cast<const WCHAR*>(units), count,
                                    out, sizeof out, nullptr, nullptr);
  // The length is passed explicitly, so no terminator is counted in n. A failed conversion yields
  // "?" so that the character still takes a place in the text.
  return n > 0 ? std::string(out, static_cast<std::size_t>(n)) : std::string("?");
}

std::string TextIn(const std::u16string& text, bool utf8) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Both halves of a surrogate pair are joined before encoding, as neither half can be converted
    // alone: 0xD83D and 0xDE00 become 0x1F600. An unpaired half goes on to EncodeChar as it is.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    out += EncodeChar(c, utf8);
  }
  return out;
}

std::u16string TextOut(const std::string& bytes, bool utf8) {
  if (bytes.empty()) return {};
  const UINT page = utf8 ? CP_UTF8 : CP_ACP;
  // The first call only measures; the second fills a string of exactly that length. Empty input is
  // returned earlier because the system call treats a zero length as an error.
  const int n = MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), reinterpret_cast<WCHAR*>(out.data()), n);
  return out;
}

// ClipboardMode_t's manual mode: the container moves the clipboard itself.
constexpr LONG kClipboardManualMode = 1;

// The Host takes chat text in UTF-8 when its second extended feature word has this bit
// (it marks its own chat messages so too).
constexpr DWORD kHostChatUtf8 = 1u << 11;
// Lines of a message: the line's bytes and the header's once more stay below this.
constexpr std::size_t kChatLineLimit = 250;
// A cut line goes back to its last space only if that space ends past this many bytes, header
// included; otherwise the cut falls where the limit was reached.
constexpr std::size_t kChatCutAfter = 200;
// Every line repeats the header and the limit counts it twice, so 100 bytes of header still leave
// 250 - 2 * 100 = 50 bytes of text before a cut.
constexpr std::size_t kChatHeaderMax = 100;

bool IsChatSpace(char32_t c) {
  // The characters the system's C1_SPACE type names.
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0x85;
}

}  // namespace

// State of one send, kept in m_ClipSend between steps. The codec state is carried from chunk to
// chunk, so chunks have to be packed in stream order and each exactly once.
struct Networker::ClipboardSendContext {
  std::vector<BYTE> stream;
  std::size_t position = 0;
  bool first = true;
  KxCompressState codec{};
};

// ---- requests (the container's thread) ----

DWORD Networker::ClipboardSendRequest(bool automatic) {
  // Checks and reads the local clipboard on the calling thread, then leaves the sending to the
  // exec thread. A return of 0 means queued, announced to the container, or nothing to do because
  // the mode is off; the outcome of a transfer comes as an event.
  CQRavixCtrl* control = m_pCtrl;
  if (control == nullptr) return 1;
  const LONG mode = control->clipboardMode;
  if (mode == CQRavixCtrl::kClipboardOff) return 0;
  if (!RcRunning()) return QGA_ERR_NO_SESSION;
  if ((GetAccessPrivileges(true) & AccessPrivilege_Clipboard) == 0) return QGA_ERR_NOT_AVAILABLE;
  KxClipboardStore store;
  if (!KxClipboardReader().Collect(&store)) {
    Trace("Clipboard open failed (error %i)", 1418);
    return 1;
  }
  const std::uint64_t size = store.GetTotalSize();
  // Only a snapshot, used for the trace and for automatic sends. The binding test is the
  // compare-exchange in n_thread_ClipboardSendData, since another transfer may start in between.
  const bool running = Word(*this, kClipState).load() != kClipIdle;
  Trace("Clipboard maxsize=%i mode=%i size=%i in_progress=%i", static_cast<int>(control->clipboardMaxSize),
        static_cast<int>(mode), static_cast<int>(std::min<std::uint64_t>(size, 0x7FFFFFFF)), running ? 1 : 0);
  if (size == 0) return 1;
  // A negative maximum counts as 0, which makes each automatic send an announcement only.
  const std::uint64_t maxSize = static_cast<std::uint64_t>(std::max<LONG>(control->clipboardMaxSize, 0));
  // An automatic send that may not go ahead tells the container the size instead, and the
  // container can then ask for the send itself. The maximum does not bind such a request: with a
  // maximum of 1000000, a clipboard of 1500000 bytes is announced when automatic and sent when
  // asked for.
  if (automatic && (mode == kClipboardManualMode || size > maxSize || running)) {
    const LONG reported = static_cast<LONG>(std::min<std::uint64_t>(size, 0x7FFFFFFF));
    PostClipboardEvent(*this, "OnGuestClipboard", {reported},
                       [reported](UI::SubscriberU_Com& face) { face.OnGuestClipboard(reported); });
    return 0;
  }
  // The whole clipboard is copied out before the hand-over, so the exec thread works on its own
  // bytes and a later change of the clipboard cannot mix into a running send.
  std::vector<BYTE> stream;
  std::vector<BYTE> buffer(64 * 1024);
  for (;;) {
    DWORD count = 0;
    if (!store.Read(buffer.data(), static_cast<DWORD>(buffer.size()), &count)) return 1;
    if (count == 0) break;
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + count);
  }
  // The lambda is mutable because it moves the stream out of its capture; it can therefore run
  // only once.
  if (!PostToExec(this, [this, stream = std::move(stream)]() mutable {
        return n_thread_ClipboardSendData(std::move(stream));
      })) {
    return 1;
  }
  return 0;
}

DWORD Networker::ClipboardReceiveRequest(bool automatic, DWORD size) {
  CQRavixCtrl* control = m_pCtrl;
  if (control == nullptr) return 1;
  // An automatic call brings the size from the Host's notice, which is stored before the checks so
  // that a later manual request can use it. A manual call ignores its size argument and takes the
  // stored one.
  if (automatic) {
    Word(*this, kClipHostSize).store(size);
  } else {
    size = Word(*this, kClipHostSize).load();
  }
  const LONG mode = control->clipboardMode;
  if (mode == CQRavixCtrl::kClipboardOff) return 0;
  if (automatic && size == 0) {
    Trace("\n>Clipboard nosize! ");
    return 0;
  }
  if (!RcRunning()) return QGA_ERR_NO_SESSION;
  if ((GetAccessPrivileges(true) & AccessPrivilege_Clipboard) == 0) return QGA_ERR_NOT_AVAILABLE;
  const bool running = Word(*this, kClipState).load() != kClipIdle;
  // While a transfer runs, a manual request is refused with an error, whereas an automatic one
  // falls through to the OnHostClipboard event below.
  if (!automatic && running) {
    Trace("\n>Clipboard inprogress! ");
    return QGA_ERR_INVALID_STATUS;
  }
  const std::uint32_t maxSize = static_cast<std::uint32_t>(std::max<LONG>(control->clipboardMaxSize, 0));
  if (automatic && (mode == kClipboardManualMode || size > maxSize || running)) {
    const LONG reported = static_cast<LONG>(std::min<DWORD>(size, 0x7FFFFFFF));
    PostClipboardEvent(*this, "OnHostClipboard", {reported},
                       [reported](UI::SubscriberU_Com& face) { face.OnHostClipboard(reported); });
    return 0;
  }
  // The Host counts its clipboard in whole KiB: a manual receive takes the size the
  // container accepted up to the next KiB; without a notice, what an automatic one takes.
  std::uint64_t limit = maxSize;
  // A notice of 5 KiB is stored as 5120 and gives a limit of 6143. The configured maximum does not
  // apply in this case, but the cap on the next line does.
  if (!automatic && size != 0) limit = static_cast<std::uint64_t>(size) + 1023;
  m_ClipReceiveLimit.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, kKxClipboardCap)));
  // The size from the notice serves as the total for progress events until OnClipboardProgress
  // brings another one.
  Word(*this, kClipTotal).store(size);
  Word(*this, kClipDone).store(0);
  return PostToExec(this, [this] { return n_thread_ClipboardReceiveStart(); }) ? 0 : 1;
}

DWORD Networker::ClipboardCancelRequest() {
  if (m_pCtrl == nullptr) return 1;
  if (m_pCtrl->clipboardMode == CQRavixCtrl::kClipboardOff) return 0;
  if (!RcRunning()) return QGA_ERR_NO_SESSION;
  // The cancel runs on the exec thread, in turn with the send steps. The 0 returned here does not
  // tell whether there was a transfer to cancel.
  PostToExec(this, [this] { return n_thread_ClipboardCancelTransfer(); });
  return 0;
}

DWORD Networker::SendChatLines(const std::u16string& message, DWORD chatSubCmd, const KxRcChatFont* font) {
  // The font is copied because RunOnExec does not wait when called on the exec thread, and the
  // caller's font may be gone by the time the handler runs. A null font stays null and means the
  // defaults.
  std::shared_ptr<KxRcChatFont> copy;
  if (font != nullptr) copy = std::make_shared<KxRcChatFont>(*font);
  return RunOnExec(this, [this, message, chatSubCmd, copy] {
    return n_thread_SendChatLines(message, chatSubCmd, copy.get());
  });
}

bool Networker::SetClipboardMode(LONG mode) { return m_pCtrl != nullptr && m_pCtrl->SetClipboardMode(mode); }

// ---- the exec thread ----

DWORD Networker::n_thread_ClipboardSendData(std::vector<BYTE> stream) {
  // Checked again because remote control may have ended while the task was queued.
  if (!RcRunning()) return 1;
  // One transfer at a time: a send asked for while another runs is not started.
  std::uint32_t idle = kClipIdle;
  if (!Word(*this, kClipState).compare_exchange_strong(idle, kClipSending)) {
    Trace("\n>Clipboard inprogress! ");
    return QGA_ERR_INVALID_STATUS;
  }
  Word(*this, kClipTotal).store(static_cast<std::uint32_t>(stream.size()));
  Word(*this, kClipDone).store(0);
  // Tick and flag open the echo window that OnHostMultiGuestRecord tests. It counts from the start
  // of the send, and the flag keeps the tick from being used before there has been a send.
  m_ClipLastSendTick.store(clipboardClock ? clipboardClock() : GetTickCount());
  m_ClipSent.store(true);
  PostTransferBegin(*this);
  auto context = std::make_shared<ClipboardSendContext>();
  context->stream = std::move(stream);
  KxCompressInitState(&context->codec);
  m_ClipSend = std::move(context);
  return n_thread_ClipboardSendStep();
}

DWORD Networker::n_thread_ClipboardSendStep() {
  // The local copy keeps the context alive for the whole step. A step still queued after
  // ClipboardConnectionReset or ClipboardFinalEvents finds no context and returns without raising
  // a second end event.
  std::shared_ptr<ClipboardSendContext> context = m_ClipSend;
  if (!context) return 0;
  KxSessionSingleClientRc* session = RcSession();
  // These defaults make a branch that sets nothing end the transfer as failed. A state of
  // kClipSendCancelled takes that way: no branch matches it, and the cleanup below reports the
  // end.
  bool ok = false;
  bool done = true;
  if (!RcRunning() || session == nullptr) {
    ok = false;
  } else if (Word(*this, kClipState).load() == kClipSending) {
    KxClipboardTransfer& transfer = session->GetClipboardTransfer();
    if (context->position < context->stream.size()) {
      const std::size_t n = std::min<std::size_t>(kClipboardChunk, context->stream.size() - context->position);
      std::vector<BYTE> packed;
      if (!KxClipboardPackChunk(&context->codec, context->stream.data() + context->position, static_cast<WORD>(n),
                                &packed)) {
        // The Host holds part of a clipboard it cannot finish: it is told the send ended.
        transfer.ClipboardCancel();
        ok = false;
      } else {
        // Four header bytes come before the data: code, command, and the packed length with its
        // low byte first. A packed chunk of 300 bytes (0x012C) has the length bytes 2C 01.
        std::vector<BYTE> record{kKxClipboardGuestCode,
                                 context->first ? kx_clip_cmd::kDataFirst : kx_clip_cmd::kData,
                                 static_cast<BYTE>(packed.size()), static_cast<BYTE>(packed.size() >> 8)};
        record.insert(record.end(), packed.begin(), packed.end());
        transfer.QueuePacket(std::move(record));
        context->first = false;
        context->position += n;
        // fetch_add returns the value from before the addition, so n is added again to get the
        // bytes moved so far. Progress counts unpacked bytes, in line with the total.
        const DWORD moved = Word(*this, kClipDone).fetch_add(static_cast<std::uint32_t>(n)) + static_cast<DWORD>(n);
        const DWORD now = clipboardClock ? clipboardClock() : GetTickCount();
        // The unsigned difference stays right when the tick counter wraps. Sends and receives
        // share this last tick, so events are spaced out across transfers too.
        if (now - Word(*this, kClipLastProgress).load() > kClipboardProgressMs) {
          Word(*this, kClipLastProgress).store(now);
          PostTransferProgress(*this, 0, moved, Word(*this, kClipTotal).load());
        }
        done = false;
      }
    } else {
      // The closing record carries no data and gets a step of its own after the last chunk: a
      // stream of two and a half chunks takes three data steps and a fourth for this.
      transfer.QueuePacket({kKxClipboardGuestCode, kx_clip_cmd::kDataLast, 0, 0});
      ok = true;
    }
  }
  if (!done) {
    // Between chunks the exec thread runs other tasks.
    if (PostToExec(this, [this] { return n_thread_ClipboardSendStep(); })) return 0;
    ok = false;
  }
  Word(*this, kClipState).store(kClipIdle);
  m_ClipSend.reset();
  PostTransferEnd(*this, ok);
  return ok ? 0 : 1;
}

DWORD Networker::n_thread_ClipboardReceiveStart() {
  KxSessionSingleClientRc* session = RcSession();
  if (!RcRunning() || session == nullptr) return QGA_ERR_NO_SESSION;
  std::uint32_t idle = kClipIdle;
  // Claims the state in one atomic step, as another transfer may have begun since the request was
  // checked. From here the state stays receiving until an engine event, a cancel or a reset ends
  // it.
  if (!Word(*this, kClipState).compare_exchange_strong(idle, kClipReceiving)) return QGA_ERR_INVALID_STATUS;
  PostTransferBegin(*this);
  KxClipboardTransfer& transfer = session->GetClipboardTransfer();
  // The limit is set before the request goes out, so it already holds when the Host's answer
  // arrives.
  transfer.SetReceiveLimit(m_ClipReceiveLimit.load());
  transfer.ClipboardRequest();
  Trace("\n>Clipboard retrievesent... ");
  return 0;
}

DWORD Networker::n_thread_ClipboardCancelTransfer() {
  KxSessionSingleClientRc* session = RcSession();
  if (!RcRunning() || session == nullptr) return QGA_ERR_NO_SESSION;
  KxClipboardTransfer& transfer = session->GetClipboardTransfer();
  std::uint32_t state = kClipSending;
  // On failure the compare-exchange writes the actual state into the variable, which the next
  // branch tests. A send is only marked, and its next step raises the end event; a receive has no
  // step of its own, so it is ended right here. When idle, nothing happens.
  if (Word(*this, kClipState).compare_exchange_strong(state, kClipSendCancelled)) {
    transfer.ClipboardCancel();
  } else if (state == kClipReceiving) {
    Word(*this, kClipState).store(kClipIdle);
    PostTransferEnd(*this, false);
    // What still comes is not put: the driver is no longer receiving (OnClipboardData).
    transfer.ClipboardCancel();
  }
  return 0;
}

DWORD Networker::n_thread_SendChatLines(const std::u16string& message, DWORD chatSubCmd, const KxRcChatFont* font) {
  const std::int32_t status = GetSessionStatus();
  if (status == kx_status::kIdle || status == kx_status::kClosing) return 1;
  KxSessionSingleClientRc* session = RcSession();
  if (GetChatState() != 2 || session == nullptr) return QGA_ERR_NO_SESSION;
  // A typing notice (kind 1) is the header alone: it has no text of its own to miss.
  if ((message.empty() && chatSubCmd != 1) || message.size() > kChatMaxChars) return QGA_ERR_INVALID_PARAMETER;
  const bool utf8 = (session->GetHostFeatureListEx2() & kHostChatUtf8) != 0;
  std::u16string name = m_LoginName;
  if (name.empty()) {
    if (KxApp* app = KxApp::GetApp(); app != nullptr && app->GetMyName() != nullptr) {
      name = TextOut(app->GetMyName(), false);
    }
  }
  std::string header = TextIn(name, utf8);
  // Kind 0 puts the name on a line of its own, so "Ann" becomes "Ann>" and a line feed. Other
  // kinds use the bare name.
  if (chatSubCmd == 0) header += ">\n";
  const KxRcChatFont defaults;
  const KxRcChatFont& f = font != nullptr ? *font : defaults;
  const ::QRavix::ChatFontRecord fontRecord = ChatFontFromWire(f);
  // The line is decoded back from the bytes that were sent, so the container sees what went to the
  // Host, with replaced characters and cut marks. It is called only after a send returned 0.
  auto announce = [&](const std::string& line) {
    PostUi(UiEvent::Chat(&UiEvent::Sub::OnChatMessageOut, TextOut(line, utf8), static_cast<LONG>(chatSubCmd),
                             fontRecord));
  };
  if (chatSubCmd == 1) {
    const DWORD sent = session->SendChatMessage(header.c_str(), &f, 1);
    if (sent == 0) announce(header);
    return sent;
  }
  DWORD sendResult = 0;
  for (const std::string& line :
       CutChatLines(header, message, [utf8](char32_t c) { return EncodeChar(c, utf8); })) {
    sendResult = session->SendChatMessage(line.c_str(), &f, static_cast<BYTE>(chatSubCmd));
    // The first line that fails stops the message. Lines before it stay sent and announced, and
    // the caller gets the failing line's code.
    if (sendResult != 0) break;
    announce(line);
  }
  return sendResult;
}

std::vector<std::string> Networker::CutChatLines(const std::string& header, const std::u16string& message,
                                                 const std::function<std::string(char32_t)>& encode) {
  const std::string head = header.substr(0, kChatHeaderMax);
  // Working on whole characters keeps a cut from splitting a surrogate pair and lets the position
  // move back to a space by index.
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < message.size(); ++i) {
    char32_t c = message[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < message.size() && message[i + 1] >= 0xDC00 && message[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (message[i + 1] - 0xDC00);
      ++i;
    }
    chars.push_back(c);
  }
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < chars.size()) {
    std::string line = head;
    // The same spot just after the last space, once in bytes of the line and once in characters of
    // the message; the two differ because a character may take several bytes. Going back there
    // still leaves at least one character consumed, so the outer loop always advances.
    std::size_t spaceInLine = 0, spaceInMessage = 0;
    bool closed = false;
    while (at < chars.size()) {
      const char32_t c = chars[at];
      line += encode(c);
      ++at;
      if (IsChatSpace(c)) {
        spaceInLine = line.size();
        spaceInMessage = at;
      }
      // With the 5-byte header "Ann>" plus line feed, a cut is due once the line has 245 bytes. If
      // its last space ended at byte 230, the line shrinks to 230 and the rest starts the next
      // line; if at 150, the word is split at 245. The last character of a message never causes a
      // cut, so no "..." is added with nothing to follow.
      if (at < chars.size() && line.size() + head.size() >= kChatLineLimit) {
        if (spaceInLine > kChatCutAfter) {
          line.resize(spaceInLine);
          at = spaceInMessage;
        }
        line += "...";
        closed = true;
        break;
      }
    }
    (void)closed;
    line += '\n';
    lines.push_back(std::move(line));
  }
  return lines;
}

// ---- engine events (the exec thread) ----

void Networker::OnClipboardData(std::unique_ptr<KxClipboardStore> held) {
  // The state is read before it is set to idle, because whether the data was asked for depends on
  // the old value. A cancelled receive is already idle here, so its late data is dropped.
  const std::uint32_t state = Word(*this, kClipState).load();
  Word(*this, kClipState).store(kClipIdle);
  if (!held) return;
  if (m_pCtrl == nullptr || m_pCtrl->clipboardMode == CQRavixCtrl::kClipboardOff || state != kClipReceiving) {
    // Only a clipboard the Guest asked for is put: the Host does not write it unasked.
    Trace("\n>Clipboard unasked, dropped ");
    return;
  }
  // The task shares ownership, which keeps the store alive until the control's thread has written
  // it.
  std::shared_ptr<KxClipboardStore> received(held.release());
  // The clipboard is the GUI thread's: the control puts it there, then ends the transfer.
  // Formats outside the table are dropped and traced.
  m_pCtrl->PostUiTask([received](CQRavixCtrl& c) {
    std::vector<std::string> dropped;
    const bool put = KxClipboardWriter().Put(*received, &dropped);
    for (const std::string& name : dropped) c.GetNetworker().Trace("\n>Clipboard format dropped: %s ", name.c_str());
    // Raised directly, not posted, because this already runs on the control's thread and the event
    // has to follow the write.
    c.RaiseClipboardEvent("OnClipboardTransferEnd", {put ? 1 : 0}, [put](UI::SubscriberU_Com& face) {
      face.OnClipboardTransferEnd(put ? VARIANT_TRUE : VARIANT_FALSE);
    });
  });
}

void Networker::OnClipboardProgress(DWORD received, DWORD total) {
  Word(*this, kClipDone).store(received);
  // A total of 0 is taken as not given and leaves the size from the notice in place.
  if (total != 0) Word(*this, kClipTotal).store(total);
  const DWORD now = clipboardClock ? clipboardClock() : GetTickCount();
  if (now - Word(*this, kClipLastProgress).load() > kClipboardProgressMs) {
    Word(*this, kClipLastProgress).store(now);
    PostTransferProgress(*this, 1, received, Word(*this, kClipTotal).load());
  }
}

void Networker::OnClipboardEmpty() {
  Word(*this, kClipState).store(kClipIdle);
  // An empty Host clipboard looks to the container like a transfer that ended without success.
  PostTransferEnd(*this, false);
}

void Networker::OnClipboardFailed(DWORD code) {
  Word(*this, kClipState).store(kClipIdle);
  // A failure has its own event with the code; OnClipboardTransferEnd is not raised as well.
  PostClipboardEvent(*this, "OnClipboardTransferFailed", {code}, [code](UI::SubscriberU_Com& face) {
    face.OnClipboardTransferFailed(static_cast<LONG>(code));
  });
}

void Networker::OnHostMultiGuestRecord(const BYTE* record, DWORD left) {
  if (record == nullptr || left < 26) return;
  const DWORD flags = KxLoadLe32(record + 5);
  const DWORD error = KxLoadLe32(record + 17);
  const DWORD guests = (flags & 0x8) != 0 ? KxLoadLe16(record + 21) : 0;
  // The size's second byte lies past a 26-byte record: such a record says no size.
  const DWORD sizeKb = left >= 27 ? KxLoadLe16(record + 25) : 0;
  CQRavixCtrl* control = m_pCtrl;
  if ((flags & 0x80) != 0 && control != nullptr && control->clipboardMode != CQRavixCtrl::kClipboardOff) {
    const DWORD now = clipboardClock ? clipboardClock() : GetTickCount();
    // A notice this soon after a send is taken as the Host announcing the clipboard it just got
    // from the Guest; fetching it would bring the same data back. A notice dropped here or for
    // lack of focus raises no event and leaves kClipHostSize unchanged.
    if (m_ClipSent.load() && now - m_ClipLastSendTick.load() < kClipboardEchoMs) {
      Trace("\n>Clipboard prevsent! ");
    } else if (control->hasFocus) {
      Trace("\n>Clipboard retrieve... ");
      ClipboardReceiveRequest(true, sizeKb * 1024);
    } else {
      Trace("\n>Clipboard nofocus! ");
    }
  }
  // The flags, guest count and error are passed on whatever became of the clipboard notice.
  if (control != nullptr) {
    control->PostUiTask([flags, guests, error](CQRavixCtrl& c) { c.OnHostMultiGuestInfo(flags, guests, error); });
  }
}

void Networker::ClipboardConnectionReset() {
  // Clears by index range, so a slot that has to be reset with the connection must lie between
  // these two constants. No event is raised here, unlike in ClipboardFinalEvents.
  for (int word = kClipState; word <= kClipLastProgress; ++word) Word(*this, word).store(0);
  m_ClipSend.reset();
}

void Networker::ClipboardFinalEvents() {
  // The exchange reads the old state and sets idle in one step, so a transfer is reported as ended
  // only if it was still open at that moment.
  const std::uint32_t state = Word(*this, kClipState).exchange(kClipIdle);
  m_ClipSend.reset();
  if (state != kClipIdle) PostTransferEnd(*this, false);
}

}  // namespace QRavix::X

// ---- the control's clipboard mode ----

bool CQRavixCtrl::SetClipboardMode(LONG mode) {
  if (mode < kClipboardOff || mode > kClipboardAuto) return false;
  const LONG old = clipboardMode;
  // The window joins the viewer chain only when going from off to on and leaves it only on the way
  // back; a change between two active modes keeps its place. The returned next viewer is needed
  // for leaving the chain.
  if (old == kClipboardOff && mode != kClipboardOff && window != nullptr) {
    nextClipboardViewer_ = ::SetClipboardViewer(window);
  } else if (old != kClipboardOff && mode == kClipboardOff && window != nullptr) {
    ::ChangeClipboardChain(window, nextClipboardViewer_);
    nextClipboardViewer_ = nullptr;
  }
  clipboardMode = mode;
  // Cleared last, because joining the chain makes Windows send the window a clipboard message at
  // once; a change noted before the new mode took hold is forgotten.
  clipboardChanged_ = false;
  return true;
}

void CQRavixCtrl::RaiseClipboardEvent(const char* name, std::vector<std::int64_t> values,
                                      const std::function<void(QRavix::UI::SubscriberU_Com&)>& fire) {
  // Raise comes first and the COM face second, and an empty fire skips the latter. Other threads
  // get here through PostUiTask.
  Raise({name, std::move(values), {}, {}, {}});
  if (fire) fire(comFace_);
}
