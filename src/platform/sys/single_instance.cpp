#include "platform/sys/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/folders.h"
#include "platform/sys/handle_table.h"
#include "platform/sys/sync.h"
#include "platform/sys/sys_testing.h"
#include "platform/sys/thread.h"
#include "platform/sys/wire_le.h"

namespace pgr::sys::detail {

namespace {

constexpr std::size_t kNameLimit = 200;
// A peer that connects and then stalls must not hold the listener for long.
constexpr int kPeerTimeoutSeconds = 5;

// Request: "PGRI", message, delivery, size (little-endian 32-bit fields), then the block.
// Reply: "PGRR", status, result.
constexpr char kRequestMagic[4] = {'P', 'G', 'R', 'I'};
constexpr char kReplyMagic[4] = {'P', 'G', 'R', 'R'};
constexpr std::size_t kRequestHeader = 16;
constexpr std::size_t kReplySize = 12;
constexpr DWORD kStatusDelivered = 0;
constexpr DWORD kStatusRefused = 1;

bool AsciiPrefix(const WCHAR* text, const char* prefix, std::size_t* length) {
  std::size_t i = 0;
  for (; prefix[i]; ++i) {
    WCHAR c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
    char p = prefix[i];
    if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
    if (c != static_cast<WCHAR>(p)) return false;
  }
  *length = i;
  return true;
}

// The file-system form of an object name: the part after "Local\" or "Global\".
bool BaseName(const WCHAR* name, std::string* out) {
  if (!name) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::size_t skip = 0;
  if (!AsciiPrefix(name, "Local\\", &skip) && !AsciiPrefix(name, "Global\\", &skip)) skip = 0;
  const WCHAR* rest = name + skip;
  std::size_t n = 0;
  while (rest[n]) {
    if (rest[n] == u'/' || rest[n] == u'\\' || n >= kNameLimit) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    ++n;
  }
  if (n == 0 || (n == 1 && rest[0] == u'.') || (n == 2 && rest[0] == u'.' && rest[1] == u'.')) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, rest, static_cast<int>(n),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  out->resize(static_cast<std::size_t>(size));
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, rest, static_cast<int>(n), out->data(), size,
                      nullptr, nullptr);
  return true;
}

bool EntryPath(const WCHAR* name, const char* suffix, std::string* out) {
  std::string base;
  if (!BaseName(name, &base)) return false;
  const std::filesystem::path folder = ProductFolder(Folder::Runtime);
  if (folder.empty()) return false;  // last error set
  *out = (folder / (base + suffix)).string();
  return true;
}

bool SocketAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool ReadAll(int fd, BYTE* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool WriteAll(int fd, const BYTE* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = send(fd, buffer + done, size - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Whether the process at the other end of a connected socket runs as this user. A socket
// of another user is nobody's instance here, whoever planted it where ours would be.
bool PeerIsThisUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

void Reply(int fd, DWORD status, LONG result) {
  BYTE reply[kReplySize];
  std::memcpy(reply, kReplyMagic, 4);
  KxStoreLe32(reply + 4, status);
  KxStoreLe32(reply + 8, static_cast<DWORD>(result));
  WriteAll(fd, reply, sizeof reply);
}

// What the listener thread works with; it keeps its own reference, so the lock object
// may go while a delivery runs.
struct ListenerState {
  int listenFd = -1;
  int wakeFd = -1;
  InstanceReceiver receiver;
  // Each connection on a thread of its own (windows shared with later instances).
  bool concurrent = false;
  std::atomic<int> serving{0};
  std::atomic<bool> stopping{false};
  std::atomic<DWORD> threadId{0};
  ~ListenerState() {
    if (listenFd >= 0) close(listenFd);
    if (wakeFd >= 0) close(wakeFd);
  }
};

void Serve(ListenerState& state, int fd) {
  if (!PeerIsThisUser(fd)) return;
  const timeval limit{kPeerTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

  BYTE header[kRequestHeader];
  if (!ReadAll(fd, header, sizeof header)) return;  // a probe, or a peer gone
  const DWORD message = KxLoadLe32(header + 4);
  const DWORD delivery = KxLoadLe32(header + 8);
  const DWORD size = KxLoadLe32(header + 12);
  if (std::memcmp(header, kRequestMagic, 4) != 0 || delivery > 1 || size > kInstanceMessageLimit) {
    Reply(fd, kStatusRefused, 0);
    return;
  }
  std::vector<BYTE> data(size);
  if (size && !ReadAll(fd, data.data(), size)) return;
  if (state.stopping.load()) {
    Reply(fd, kStatusRefused, 0);
    return;
  }
  const auto how = static_cast<InstanceDelivery>(delivery);
  if (how == InstanceDelivery::Posted) {
    Reply(fd, kStatusDelivered, 0);
    try {
      state.receiver(message, data, how);
    } catch (...) {
      // A posted message has no one to tell; the listener goes on.
    }
    return;
  }
  LONG result = 0;
  try {
    result = state.receiver(message, data, how);
  } catch (...) {
    Reply(fd, kStatusRefused, 0);
    return;
  }
  Reply(fd, kStatusDelivered, result);
}

// A bound on the connections served at once: a same-user program that floods the socket
// gets refused connections, not a thread each.
constexpr int kConcurrentLimit = 32;

struct Connection {
  std::shared_ptr<ListenerState> state;
  int fd;
};

DWORD ConnectionMain(void* argument) {
  std::unique_ptr<Connection> connection(static_cast<Connection*>(argument));
  Serve(*connection->state, connection->fd);
  close(connection->fd);
  connection->state->serving.fetch_sub(1);
  return 0;
}

void ServeOnItsOwnThread(const std::shared_ptr<ListenerState>& state, int fd) {
  if (state->serving.fetch_add(1) >= kConcurrentLimit) {
    state->serving.fetch_sub(1);
    close(fd);
    return;
  }
  auto* connection = new Connection{state, fd};
  HANDLE thread = CreateThread(nullptr, 0, ConnectionMain, connection, 0, nullptr);
  if (!thread) {
    delete connection;
    state->serving.fetch_sub(1);
    close(fd);
    return;
  }
  CloseHandle(thread);
}

DWORD ListenerMain(void* argument) {
  std::unique_ptr<std::shared_ptr<ListenerState>> holder(
      static_cast<std::shared_ptr<ListenerState>*>(argument));
  ListenerState& state = **holder;
  state.threadId.store(GetCurrentThreadId());
  while (!state.stopping.load()) {
    pollfd fds[2] = {{state.listenFd, POLLIN, 0}, {state.wakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents || state.stopping.load()) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(state.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (state.concurrent) {
      ServeOnItsOwnThread(*holder, fd);
      continue;
    }
    Serve(state, fd);
    close(fd);
  }
  return 0;
}

class InstanceLockObject final : public KernelObject {
 public:
  InstanceLockObject(int lockFd, std::string socketPath)
      : lockFd_(lockFd), socketPath_(std::move(socketPath)) {}

  ~InstanceLockObject() override {
    StopListener();
    // The lock goes last: until then no later instance can take over the socket's name.
    close(lockFd_);
  }

  BOOL Listen(InstanceReceiver receiver, bool concurrent) {
    std::lock_guard lock(mutex_);
    if (listener_) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    sockaddr_un address;
    if (!SocketAddress(socketPath_, &address)) return FALSE;
    auto state = std::make_shared<ListenerState>();
    state->receiver = std::move(receiver);
    state->concurrent = concurrent;
    state->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    state->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->listenFd < 0 || state->wakeFd < 0) {
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    // Whatever has the name is left from an instance that ended: we hold the lock.
    unlink(socketPath_.c_str());
    if (bind(state->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    chmod(socketPath_.c_str(), 0600);
    if (listen(state->listenFd, 16) != 0) {
      SetLastErrorFromErrno(errno);
      unlink(socketPath_.c_str());
      return FALSE;
    }
    HANDLE thread = CreateThread(nullptr, 0, ListenerMain,
                                 new std::shared_ptr<ListenerState>(state), 0, nullptr);
    if (!thread) {
      unlink(socketPath_.c_str());
      return FALSE;
    }
    listener_ = std::move(state);
    listenerThread_ = thread;
    return TRUE;
  }

 private:
  void StopListener() {
    std::shared_ptr<ListenerState> state;
    HANDLE thread = nullptr;
    {
      std::lock_guard lock(mutex_);
      state = std::move(listener_);
      thread = listenerThread_;
      listenerThread_ = nullptr;
    }
    if (!state) return;
    state->stopping.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(state->wakeFd, &one, sizeof one);
    // A receiver that closes the lock runs on the listener thread, which must not wait
    // for itself; it ends when the delivery returns.
    if (state->threadId.load() != GetCurrentThreadId()) WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    unlink(socketPath_.c_str());
  }

  const int lockFd_;
  const std::string socketPath_;
  std::mutex mutex_;
  std::shared_ptr<ListenerState> listener_;
  HANDLE listenerThread_ = nullptr;
};

// One exchange of a later instance with the running one. It runs on a thread of its
// own so that the caller can wait with the layer's wait; a caller that stops waiting
// shuts the socket, which ends the exchange.
struct Exchange {
  std::string path;
  std::vector<BYTE> request;
  std::mutex mutex;
  bool abandoned = false;
  int fd = -1;
  DWORD error = ERROR_SUCCESS;
  LONG result = 0;

  void Abandon() {
    std::lock_guard lock(mutex);
    abandoned = true;
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }
};

DWORD ConnectError(int errnum) {
  switch (errnum) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    default: return WinErrorFromErrno(errnum);
  }
}

DWORD RunExchange(Exchange& exchange) {
  sockaddr_un address;
  if (!SocketAddress(exchange.path, &address)) return GetLastError();
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return WinErrorFromErrno(errno);
  {
    std::lock_guard lock(exchange.mutex);
    if (exchange.abandoned) {
      close(fd);
      return ERROR_TIMEOUT;
    }
    exchange.fd = fd;
  }
  DWORD error = ERROR_SUCCESS;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = ConnectError(errno);
  } else if (!PeerIsThisUser(fd)) {
    error = ERROR_CONNECTION_REFUSED;
  } else if (!WriteAll(fd, exchange.request.data(), exchange.request.size())) {
    error = ERROR_BROKEN_PIPE;
  } else {
    BYTE reply[kReplySize];
    if (!ReadAll(fd, reply, sizeof reply) || std::memcmp(reply, kReplyMagic, 4) != 0 ||
        KxLoadLe32(reply + 4) != kStatusDelivered) {
      error = ERROR_BROKEN_PIPE;
    } else {
      exchange.result = static_cast<LONG>(KxLoadLe32(reply + 8));
    }
  }
  std::lock_guard lock(exchange.mutex);
  exchange.fd = -1;
  close(fd);
  return error;
}

DWORD ExchangeMain(void* argument) {
  std::unique_ptr<std::shared_ptr<Exchange>> holder(
      static_cast<std::shared_ptr<Exchange>*>(argument));
  Exchange& exchange = **holder;
  exchange.error = RunExchange(exchange);
  return 0;
}

BOOL Deliver(const WCHAR* name, DWORD message, const void* data, DWORD size,
             InstanceDelivery delivery, DWORD timeout, LONG* result) {
  if ((size && !data) || size > kInstanceMessageLimit) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto exchange = std::make_shared<Exchange>();
  if (!EntryPath(name, ".sock", &exchange->path)) return FALSE;
  exchange->request.resize(kRequestHeader + size);
  BYTE* request = exchange->request.data();
  std::memcpy(request, kRequestMagic, 4);
  KxStoreLe32(request + 4, message);
  KxStoreLe32(request + 8, static_cast<DWORD>(delivery));
  KxStoreLe32(request + 12, size);
  if (size) std::memcpy(request + kRequestHeader, data, size);

  HANDLE thread = CreateThread(nullptr, 0, ExchangeMain, new std::shared_ptr<Exchange>(exchange),
                               0, nullptr);
  if (!thread) return FALSE;
  const DWORD wait = WaitForSingleObject(thread, timeout);
  CloseHandle(thread);
  if (wait != WAIT_OBJECT_0) {
    exchange->Abandon();
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  if (exchange->error != ERROR_SUCCESS) {
    SetLastError(exchange->error);
    return FALSE;
  }
  if (result) *result = exchange->result;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

}  // namespace pgr::sys::detail

namespace pgr::sys {

using namespace detail;

PGR_SYS_API HANDLE CreateInstanceLock(const WCHAR* name) {
  std::string lockPath, socketPath;
  if (!EntryPath(name, ".lock", &lockPath) || !EntryPath(name, ".sock", &socketPath)) {
    return nullptr;
  }
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // A link in our place, or an entry we may not open: someone else has the name.
    SetLastError(errno == ELOOP || errno == EACCES ? ERROR_ACCESS_DENIED
                                                   : WinErrorFromErrno(errno));
    return nullptr;
  }
  int rc;
  while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int saved = errno;
    close(fd);
    SetLastError(saved == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : WinErrorFromErrno(saved));
    return nullptr;
  }
  HANDLE handle = InsertHandle(std::make_shared<InstanceLockObject>(fd, std::move(socketPath)));
  if (!handle) return nullptr;  // the object closed the descriptor
  SetLastError(ERROR_SUCCESS);
  return handle;
}

PGR_SYS_API BOOL StartInstanceListener(HANDLE instanceLock, InstanceReceiver receiver) {
  auto object = LookupHandleAs<InstanceLockObject>(instanceLock);
  if (!object || !receiver) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return object->Listen(std::move(receiver), false);
}

PGR_SYS_API BOOL IsInstanceListening(const WCHAR* name) {
  std::string path;
  if (!EntryPath(name, ".sock", &path)) return FALSE;
  sockaddr_un address;
  if (!SocketAddress(path, &address)) return FALSE;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int saved = errno;
  const bool ours = rc == 0 && PeerIsThisUser(fd);
  close(fd);
  if (rc != 0) {
    SetLastError(ConnectError(saved));
    return FALSE;
  }
  if (!ours) {
    SetLastError(ERROR_CONNECTION_REFUSED);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

PGR_SYS_API BOOL SendToRunningInstance(const WCHAR* name, DWORD message, const void* data,
                                       DWORD size, DWORD timeout, LONG* result) {
  return Deliver(name, message, data, size, InstanceDelivery::Sent, timeout, result);
}

PGR_SYS_API BOOL PostToRunningInstance(const WCHAR* name, DWORD message, const void* data,
                                       DWORD size, DWORD timeout) {
  return Deliver(name, message, data, size, InstanceDelivery::Posted, timeout, nullptr);
}

// ---- windows shared with later instances ----------------------------------------------

namespace {

// The entry name of a window class: class names match without case, so the name is the
// class folded to upper case (ASCII, as the window table folds it) with ".window" after.
bool WindowEntryName(const WCHAR* windowClass, std::u16string* out) {
  if (!windowClass || !windowClass[0]) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  out->clear();
  for (const WCHAR* p = windowClass; *p; ++p) {
    WCHAR c = *p;
    if (c >= u'a' && c <= u'z') c = static_cast<WCHAR>(c - u'a' + u'A');
    out->push_back(c);
  }
  *out += u".window";
  return true;
}

}  // namespace

PGR_SYS_API HANDLE AdvertiseInstanceWindow(const WCHAR* windowClass, InstanceReceiver receiver) {
  std::u16string name;
  if (!WindowEntryName(windowClass, &name)) return nullptr;
  if (!receiver) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE lock = CreateInstanceLock(name.c_str());
  if (!lock) return nullptr;
  auto object = LookupHandleAs<InstanceLockObject>(lock);
  if (!object || !object->Listen(std::move(receiver), true)) {
    const DWORD error = GetLastError();
    CloseHandle(lock);
    SetLastError(error);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return lock;
}

PGR_SYS_API BOOL FindInstanceByWindowClass(const WCHAR* windowClass) {
  std::u16string name;
  if (!WindowEntryName(windowClass, &name)) return FALSE;
  return IsInstanceListening(name.c_str());
}

PGR_SYS_API BOOL SendToInstanceWindow(const WCHAR* windowClass, DWORD message, const void* data,
                                      DWORD size, DWORD timeout, LONG* result) {
  std::u16string name;
  if (!WindowEntryName(windowClass, &name)) return FALSE;
  return Deliver(name.c_str(), message, data, size, InstanceDelivery::Sent, timeout, result);
}

PGR_SYS_API BOOL PostToInstanceWindow(const WCHAR* windowClass, DWORD message, const void* data,
                                      DWORD size, DWORD timeout) {
  std::u16string name;
  if (!WindowEntryName(windowClass, &name)) return FALSE;
  return Deliver(name.c_str(), message, data, size, InstanceDelivery::Posted, timeout, nullptr);
}

PGR_SYS_API void ServeInstanceConnectionForTest(int fd, const InstanceReceiver& receiver) {
  ListenerState state;
  state.receiver = receiver;
  Serve(state, fd);
}

}  // namespace pgr::sys
