#pragma once
// The base of every engine object (applications, connections, sessions, handlers, events,
// queues, status records), the task interface of work run on the exec thread, the debug
// trace, the fixed-buffer text helpers of the session senders and the local user's
// identity.
//
// Kinds are told apart by GetClassName, never by run-time type information: a derived
// class that does not override it answers "Kx". Nothing here throws or takes a lock.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

class KxEvent;
class KxErrorStatus;

class Kx {
 public:
  Kx() = default;
  Kx(const Kx&) = delete;
  Kx& operator=(const Kx&) = delete;
  virtual ~Kx() = default;

  // A report about this object (kind 1 progress, 2 to 4 errors); above 0 when handled here.
  virtual std::int32_t OnStatus(std::uint32_t kind, KxErrorStatus* status);
  // True when the event was consumed: deleted here, or kept to be deleted later. False
  // leaves the event to the caller, which deletes it.
  virtual bool ProcessEventI(KxEvent* event);
  // The format of a status number's text (its "%s" take the record's arguments); null when
  // this object has none.
  virtual const WCHAR* GetStatusText(std::uint32_t status);
  virtual const char* GetClassName() const;

  // Whether this looks like an engine object: its class name is null or starts "Kx".
  bool IsKindOf() const;
  // ProcessEventI for a valid event; false for a null or invalid one.
  bool ProcessEvent(KxEvent* event);
};

// True when `object` is not null and its class name equals `name` exactly.
bool KxIsClass(const Kx* object, const char* name);

// Work run on the exec thread (event 24000): Run, then Done, whose default deletes it.
class KxTask {
 public:
  virtual void Run() = 0;
  virtual void Done();
  virtual ~KxTask() = default;
};

// The wrapper a synchronous post builds on its caller's stack: Done runs the task's Done
// and then signals the completion event the caller waits on. Owns that event's handle.
class KxSyncTask : public KxTask {
 public:
  KxSyncTask(KxTask* task, HANDLE completion) : task_(task), completion_(completion) {}
  ~KxSyncTask() override;
  KxSyncTask(const KxSyncTask&) = delete;
  KxSyncTask& operator=(const KxSyncTask&) = delete;

  void Run() override;
  void Done() override;
  // Releases the caller without running anything (the event carrying the task was
  // dropped undelivered).
  void Abandon();
  // Whether Done ran (read by the caller once the completion was signalled).
  bool Completed() const { return completed_; }
  HANDLE Completion() const { return completion_; }

 private:
  KxTask* task_;
  HANDLE completion_;
  bool completed_ = false;
};

// The debug trace: a sink an embedding installs (none by default, so the trace is silent).
// Separate from the shared trace log.
class KxDebugSink {
 public:
  virtual void Text(const char* text) = 0;
  virtual ~KxDebugSink() = default;
};
// Installs a sink (null removes it); returns the one before. A writer may still be inside
// the old sink when this returns: a sink lives as long as the threads that may write.
KxDebugSink* KxSetDebugSink(KxDebugSink* sink);
// Formats at most 4096 bytes and hands them to the sink, when there is one.
void KxDebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Fixed-buffer texts. Every helper stops at the buffer end and always terminates; sizes are
// in bytes. "Text" is 8-bit text in the process code page.
// Returns the wide characters written, without the terminator.
std::size_t KxTextToWide(const char* source, WCHAR* destination, std::size_t size);
// Copies and zero-fills the rest of the buffer; returns the characters copied.
std::size_t KxWideCopyFill(const WCHAR* source, WCHAR* destination, std::size_t size);
// Returns the bytes written, without the terminator.
std::size_t KxWideToText(const WCHAR* source, char* destination, std::size_t size);
// Fixed fields of the login records: at most N characters of the wide source, converted and
// terminated; a null source gives an empty field. The destination holds N + 1 bytes.
void KxTextToField16(char* destination, const WCHAR* source);
void KxTextToField33(char* destination, const WCHAR* source);
void KxTextToField64(char* destination, const WCHAR* source);
void KxTextToField511(char* destination, const WCHAR* source);

struct KxByteRange {
  const char* data = nullptr;
  std::size_t length = 0;
};
KxByteRange KxByteRangeOf(const char* text);

// The local computer's host name, asked once per process.
const WCHAR* KxLocalHostName();

// Who runs this process, as login and session recording ask for it.
class KxUserIdentity : public Kx {
 public:
  KxUserIdentity() = default;
  ~KxUserIdentity() override;

  // False when the identity is already loaded, a query is blocked (both record error 87),
  // or the system gave no name.
  bool Query();
  // Null with error 6 until loaded.
  const WCHAR* GetUserName();
  const WCHAR* GetDomain();
  // The display name, else the user name, else null with error 8; null with error 6 until
  // loaded.
  const WCHAR* GetDisplayName();
  bool IsLoaded() const { return loaded_; }
  void Block(bool blocked) { blocked_ = blocked; }

 private:
  void Reset();

  WCHAR* userName_ = nullptr;
  WCHAR* displayName_ = nullptr;
  WCHAR* domain_ = nullptr;
  WCHAR* extra_ = nullptr;
  std::int32_t values_[4] = {-1, -1, -1, -1};
  std::int32_t lastValue_ = 0;
  bool loaded_ = false;
  bool blocked_ = false;
};
