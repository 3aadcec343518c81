#pragma once
// The hook-mode screen client: in graphics mode 2 the Host sends the drawing commands its
// display hook saw instead of pixels. The client owns the drawing-command renderer, feeds
// it the Host's buffers, hands its replies back to the Host, keeps the screen bitmap in
// the Host's size, tells the session when that size changes, and asks the drawing window
// to repaint what changed.
//
// Threads: Init, Close, Interpret, SendHookData and UpdSess run on the exec thread; OnDraw
// runs on the window's thread. The hook lock serialises Interpret against OnDraw.

#include <cstddef>
#include <cstdint>

#include "lib/remotecontrol/hook/hook_stream.h"
#include "lib/session/engine_object.h"
#include "platform/gdi/gdi_types.h"
#include "platform/sys/types.h"

class KxSessionSingleClientRc;
class KxWindow;
struct QtlDcb;

// Engine events the client posts to its session.
namespace kx_hook_event {
enum : std::uint32_t {
  kScreenSize = 20001,  // the Host's screen size changed
  kNeedToSend = 20002,  // the renderer has records for the Host
};
}  // namespace kx_hook_event

// What the client needs of its session; the session's own link is made by SetSession,
// tests put their own in with SetLink.
class KxHookSessionLink {
 public:
  virtual ~KxHookSessionLink() = default;
  virtual void SetHostScreenSize(DWORD width, DWORD height) = 0;
  // Posts one of kx_hook_event to the session on the exec thread; false when it could not.
  virtual bool PostSessionEvent(std::uint32_t code) = 0;
  // A send buffer of `size` bytes or null.
  virtual BYTE* TakeSendBuffer(QtlDcb** block, WORD size) = 0;
  // Sends `length` bytes and an appended zero: 0 sent.
  virtual DWORD Send(BYTE* buffer, WORD length, QtlDcb* block) = 0;
  // Gives back a buffer nothing was written into.
  virtual void GiveBack(BYTE* buffer) = 0;
  // The Host's screen got no bitmap: it is beyond what the Guest makes a surface for.
  virtual void ReportScreenRefused() {}
};

class KxGraphicsClientHookGDI : public Kx {
 public:
  static constexpr DWORD kBudgetKiB = 8192;
  static constexpr WORD kSendBuffer = 20000;
  // The largest hand-over message body: what is offered to the renderer is what is sent.
  static constexpr std::uint32_t kMaxSend = 4999;
  static constexpr std::uint32_t kHookBufferBytes = 4900;

  KxGraphicsClientHookGDI();
  ~KxGraphicsClientHookGDI() override;

  // Clears the parameter block to its defaults and forgets the hook, the owner and the
  // bitmap (not deleting them: Close does). 0.
  DWORD Reset();
  void SetSession(KxSessionSingleClientRc* session);
  KxSessionSingleClientRc* GetSession() const { return session_; }
  // A link of the caller's instead of the session's (not owned; null: none).
  void SetLink(KxHookSessionLink* link);
  // The renderer's drawing half (the drawing state unless set; null gives the shell alone:
  // records are read, nothing drawn). Takes effect at the next Init.
  void SetDrawingFactory(QddhDrawingFactory factory) { factory_ = factory; }

  // Starts the renderer over the owner's window: 1 started, 0 failed (the client then
  // stays idle with the ready flag set).
  DWORD Init(KxWindow* owner);
  DWORD Close();
  // One drawing-command buffer of the Host (command 60, or 61 after inflation). 0.
  DWORD Interpret(const BYTE* data, DWORD length);
  // Drains the renderer's queue to the Host as '<', u16 length (1 to 4999), the records.
  // 0 sent or nothing to send; -1 no hook, not ready in time, or no send buffer.
  std::int32_t SendHookData(KxSessionSingleClientRc* session);
  // Paints (x, y, w, h) of the screen bitmap into `dc` at (ox + x, oy + y). 0.
  DWORD OnDraw(HDC dc, int ox, int oy, int x, int y, int w, int h);
  // Renderer notifications 19 (Host screen), 24, 28. 0. A Host screen beyond
  // KxWindow::HostScreenFits gets no bitmap and is reported through the link; one that does
  // get a bitmap takes the place of the window's bitmap-mode screen, which goes.
  DWORD UpdSess(std::uint32_t code);
  // The screen bitmap goes (the renderer is told): the session's bitmap-mode screen takes
  // its place. Not from inside Interpret (it takes the hook lock).
  void DropScreenBitmap();
  bool HasUsableHook() const;
  const QddhPaletteBlock* GetPaletteBlock() const;
  void BeginBatch();
  void EndBatch();
  void Lock();
  void Unlock();

  // State, for the session and tests.
  bool Running() const { return hook_ != nullptr; }
  QddhHookParams* Handle() const { return hook_; }
  bool Ready() const { return ready_ != 0; }
  HBITMAP GetScreenBitmap() const { return bitmap_; }
  DWORD GetWidth() const { return width_; }
  DWORD GetHeight() const { return height_; }
  DWORD GetLastHandOver() const { return lastHandOver_; }
  const QddhHookParams& Params() const { return params_; }
  // How long the hand-over waits for the first ready signal: rounds of 200 ms (50).
  void SetReadyWaitRounds(int rounds) { readyWaitRounds_ = rounds; }

  // The call-backs the renderer gets (public for the renderer's block; they find the
  // client through the block's `client`).
  static void CbUpdSess(QddhHookParams* block, std::uint32_t code);
  static void CbSendPost(QddhHookParams* block);
  static void CbFreeBuffer(QddhHookParams* block, void* buffer, std::uint32_t size);
  static void CbErrorNotify(QddhHookParams* block);

 protected:
  // The owner's window drawing context for a batch and its release (a test draws into a
  // memory context instead).
  virtual HDC TakeWindowDC();
  virtual void GiveWindowDC(HDC dc);

 private:
  // The block the batch brackets: the renderer's copy, or the client's own during Init.
  QddhHookParams* BatchBlock() { return hook_ != nullptr ? hook_ : &params_; }
  HBITMAP MakeScreenBitmap(std::int32_t colours, DWORD width, DWORD height);
  // After the renderer is closed: the screen lock and the screen bitmap go.
  void FreeLockAndBitmap();

  volatile std::int32_t ready_ = 0;
  QddhHookParams* hook_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  DWORD width_ = 0;
  DWORD height_ = 0;
  QddhHookParams params_;
  int depth_ = 0;
  KxWindow* owner_ = nullptr;
  KxSessionSingleClientRc* session_ = nullptr;
  KxHookSessionLink* link_ = nullptr;
  KxHookSessionLink* ownLink_ = nullptr;
  HANDLE lock_ = nullptr;
  DWORD budgetKiB_ = kBudgetKiB;
  DWORD lastHandOver_ = 0;
  QddhDrawingFactory factory_ = &QddhMakeDrawing;
  int readyWaitRounds_ = 50;
};
