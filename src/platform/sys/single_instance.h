#pragma once
// The stand-in for the named event by which a program tells that an instance of it runs
// already ("Local\EventPgrGuestClass"), and the channel through which a later instance
// reaches the running one: it hands over its request, or asks it to come to the front.
//
// Two entries in the user's run-time folder, named after the object name without its
// "Local\" or "Global\" prefix (both are per user here: the run-time folder is the user's
// own, and no other user can reach it):
//   <name>.lock  held with flock by the running instance while its lock handle is open.
//                The system drops the lock when the process ends, however it ends, so a
//                crashed instance never shuts out the next one; the lock is not handed
//                to programs the instance starts.
//   <name>.sock  a Unix stream socket on which the running instance listens once it has
//                asked to receive (StartInstanceListener); only processes of the same
//                user are served.
//
// A message is a number and a block of bytes. A posted message is acknowledged when the
// running instance has read it and is delivered afterwards; a sent one is delivered
// first, and the receiver's result travels back, as with a message sent to a window of
// another process.

#include <functional>
#include <vector>

#include "platform/sys/types.h"

namespace pgr::sys {

enum class InstanceDelivery : DWORD { Posted = 0, Sent = 1 };

// The largest block a message may carry.
inline constexpr DWORD kInstanceMessageLimit = 1u << 20;

// Called on the listener thread, one message at a time, in the order they arrive (for an
// advertised window: on a thread per message, below). The result goes back to the sender
// of a sent message and is dropped for a posted one; a receiver that throws refuses a sent
// message (its sender gets ERROR_BROKEN_PIPE).
using InstanceReceiver =
    std::function<LONG(DWORD message, const std::vector<BYTE>& data, InstanceDelivery delivery)>;

// Takes the instance lock. The handle when this process is the first to hold it (last
// error 0); closing it (CloseHandle) releases the lock and stops the listener. Null with
// ERROR_ALREADY_EXISTS (183) when another holder has it, as a named object that exists
// already, also within this process; null with ERROR_INVALID_NAME (123) for an empty name
// or one holding a slash, a backslash after the prefix, U+0000 or more than 200 units;
// null with another error when the run-time folder or the file cannot be had.
PGR_SYS_API HANDLE CreateInstanceLock(const WCHAR* name);

// Starts serving later instances: the socket is made and a listener thread delivers what
// arrives to `receiver` until the lock handle is closed. Closing waits (with the layer's
// wait, so a GUI thread keeps serving) for a delivery in progress to finish, unless the
// receiver itself closes the handle. ERROR_INVALID_HANDLE for a handle that is no instance
// lock, ERROR_ALREADY_EXISTS when it listens already, ERROR_FILENAME_EXCED_RANGE (206)
// when the run-time folder's path is too long for a socket address.
PGR_SYS_API BOOL StartInstanceListener(HANDLE instanceLock, InstanceReceiver receiver);

// Whether a running instance listens under the name. FALSE with ERROR_FILE_NOT_FOUND (2)
// when no socket is there, ERROR_CONNECTION_REFUSED (1225) when nobody listens on it or
// the listener is a process of another user (never taken for an instance of ours).
PGR_SYS_API BOOL IsInstanceListening(const WCHAR* name);

// Sends a message and waits up to `timeout` milliseconds (INFINITE allowed) for the
// receiver's result. The wait is the layer's wait: a GUI thread keeps serving what other
// threads send it. Errors as IsInstanceListening, and ERROR_INVALID_PARAMETER (87) for a
// block above the limit or null data with a size, ERROR_TIMEOUT (1460) when no answer
// came in time (the message may still be delivered), ERROR_BROKEN_PIPE (109) when the
// running instance went away or refused the message.
PGR_SYS_API BOOL SendToRunningInstance(const WCHAR* name, DWORD message, const void* data,
                                       DWORD size, DWORD timeout, LONG* result);
// Posts a message: returns once the running instance has taken it in.
PGR_SYS_API BOOL PostToRunningInstance(const WCHAR* name, DWORD message, const void* data,
                                       DWORD size, DWORD timeout);

// ---- windows shared with later instances ----------------------------------------------
// A program makes one window per window class reachable for the later instances of the
// user, which look for it by class (the window layer's FindWindowW does). Each class has a
// lock and a socket of its own in the run-time folder, named after the class folded to
// upper case with ".window" after it, so names match without case as classes do.
//
// Unlike an instance listener, every message is delivered on a thread of its own, so a
// slow one holds up no other; closing the handle stops listening at once and lets the
// deliveries in progress finish on their threads.

// The handle (close it to stop) with last error 0; null with ERROR_ALREADY_EXISTS when
// another process (or this one) advertises the class, ERROR_INVALID_NAME for an empty
// class or one a file name cannot hold, the errors of StartInstanceListener otherwise.
PGR_SYS_API HANDLE AdvertiseInstanceWindow(const WCHAR* windowClass, InstanceReceiver receiver);
// Whether a process of this user advertises the class now; errors as IsInstanceListening.
PGR_SYS_API BOOL FindInstanceByWindowClass(const WCHAR* windowClass);
// As SendToRunningInstance and PostToRunningInstance, to the window advertised for the
// class.
PGR_SYS_API BOOL SendToInstanceWindow(const WCHAR* windowClass, DWORD message, const void* data,
                                      DWORD size, DWORD timeout, LONG* result);
PGR_SYS_API BOOL PostToInstanceWindow(const WCHAR* windowClass, DWORD message, const void* data,
                                      DWORD size, DWORD timeout);

}  // namespace pgr::sys
