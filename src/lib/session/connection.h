#pragma once
// A connection: the engine's handle on one transport sub-net (a TCP line or a UDP net),
// with its handler, its names, its status and the object (gateway or web connect) that
// uses it.
//
// This is the base the application lists, closes and reports about: the life cycle of the
// object without the transport. Opening the sub-net, its call-backs and the close command
// belong to the line and net kinds that derive from it.

#include <atomic>
#include <cstdint>

#include "lib/session/engine_object.h"
#include "platform/sys/types.h"

class KxHandlerConnection;

namespace kx_connection_status {
enum : DWORD {
  kIdle = 0,
  kOpening = 1,
  kListening = 2,
  kConnected = 3,
  kSubnetClosed = 4097,
  kFailed = 4098,
  kClosing = 4100,
  kClosed = 4101,
};
}  // namespace kx_connection_status

class KxConnection : public Kx {
 public:
  // The handler is not owned: the application deletes it right after the connection.
  explicit KxConnection(KxHandlerConnection* handler);
  ~KxConnection() override;

  const char* GetClassName() const override { return "KxConnection"; }
  // The texts of the connection's status reports, 1 to 10; empty for any other.
  const WCHAR* GetStatusText(std::uint32_t status) override;

  virtual bool HasNoPeer() = 0;
  virtual bool HasPeer() = 0;
  // For a listening connection whose caller was lost: back to listening.
  virtual DWORD Disconnect();
  // Closes and, with `post`, tells the application (1002 to keep the object when the keep
  // flag is set, else 1003 to delete it with its handler). 1 when refused.
  virtual DWORD Close(bool post);
  // Close(true) on a thread of its own; 1 when closing already or no thread could start.
  // The object must not go before the thread left it: every destructor waits for it
  // (WaitCloseThreads).
  DWORD CloseThread();
  // Waits until no close thread of this object runs (at once on such a thread itself).
  // Called by the destructors while the object is still whole; the close may take as long
  // as the close's own bound (the wait for the transport's closed report).
  void WaitCloseThreads();

  KxHandlerConnection* GetHandler() const { return handler_; }
  // For a line made before its handler (a gateway's): set before the line opens.
  void SetHandler(KxHandlerConnection* handler) { handler_ = handler; }
  Kx* GetOwner() const { return owner_; }
  void SetOwner(Kx* owner) { owner_ = owner; }
  // The called address; empty when none.
  const char* GetName() const { return name_ ? name_ : ""; }
  void SetName(const char* name);
  // The name set, else the called address (GetName), else "Connection0x<object address>".
  const char* GetDisplayName();
  void SetDisplayName(const char* name);
  DWORD GetStatus() const { return status_.load(); }
  void SetStatus(DWORD status) { status_.store(status); }
  bool IsListening() const { return listening_; }
  void SetListening(bool listening) { listening_ = listening; }
  WORD GetNetNumber() const { return netNumber_; }
  void SetNetNumber(WORD net) { netNumber_ = net; }
  bool GetKeep() const { return keep_; }
  void SetKeep(bool keep) { keep_ = keep; }
  bool IsActive() const {
    const DWORD status = GetStatus();
    return status == kx_connection_status::kListening ||
           status == kx_connection_status::kConnected;
  }

 private:
  static void CloseThreadMain(void* argument);

  KxHandlerConnection* handler_;
  // Close threads started and not yet done with the object.
  std::atomic<int> closeThreads_{0};
  Kx* owner_ = nullptr;
  char* displayName_ = nullptr;
  char* name_ = nullptr;
  std::atomic<DWORD> status_{kx_connection_status::kIdle};
  WORD netNumber_ = 0;
  bool listening_ = false;
  bool keep_ = false;
};
