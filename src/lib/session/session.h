#pragma once
// A session to a Host over a connection, as the application lists, closes and deletes it
// and as the handlers drive it. The transport work of a session (its call, buffers,
// sends and receives, streams) belongs to the kinds that derive from this base.

#include <atomic>
#include <cstdint>

#include "lib/session/engine_object.h"
#include "platform/sys/types.h"

class KxConnection;
class KxHandlerSession;

// Session status values; below kBroken the session is live.
namespace kx_session_status {
enum : DWORD {
  kCreated = 0,
  kOpening = 1,
  kOpen = 2,
  kBroken = 1025,
  kCloseRequested = 1027,
  kClosingBase = 1034,
  kClosed = 1036,
};
}  // namespace kx_session_status

class KxSession : public Kx {
 public:
  // The handler is not owned: the application deletes it right after the session.
  KxSession(KxHandlerSession* handler, KxConnection* connection);
  ~KxSession() override = default;

  const char* GetClassName() const override { return "KxSession"; }

  // Ends the session; with `post` the application hears of it (10802) and deletes it
  // with its handler. 1 when it is closing or closed already.
  virtual DWORD Close(bool post);
  // Close(post) on a thread of its own; 1 when no thread could start.
  DWORD CloseThread(bool post);
  // Asks the transport for the next record (a null buffer: the session's own).
  virtual DWORD Receive(void* buffer, DWORD length);
  // Reads the line facts of the open call.
  virtual void ResolveLineData();

  KxHandlerSession* GetHandler() const { return handler_; }
  KxConnection* GetConnection() const { return connection_; }
  DWORD GetStatus() const { return status_.load(); }
  void SetStatus(DWORD status) { status_.store(status); }
  // Moves the status up to `status` only; false when it stood there or higher already.
  bool RaiseStatus(DWORD status);
  std::int32_t GetNetNumber() const { return netNumber_; }
  void SetNetNumber(std::int32_t net) { netNumber_ = net; }

 private:
  static void CloseThreadMain(void* argument);

  KxHandlerSession* handler_;
  KxConnection* connection_;
  std::atomic<DWORD> status_{kx_session_status::kCreated};
  std::int32_t netNumber_ = -1;
  std::atomic<bool> closePost_{true};
};
