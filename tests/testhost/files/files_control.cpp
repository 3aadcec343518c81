/*
 * Serves a line-based request and answer protocol on a Unix socket from one background thread, and
 * offers the matching one-shot client. Start binds the socket and launches Serve, which takes one
 * connection at a time and lets ServeConnection cut the bytes into lines for the handler. Both
 * loops also poll an eventfd, which Stop writes to so that the thread returns and can be joined.
 * The handler runs on that thread, so it must not call Stop.
 */
#include "files_control.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pgr_testhost::files {
namespace {

bool Address(const std::string& path, sockaddr_un* a, std::string* error) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  // A path that fills the field is refused too, which leaves room for the closing zero the memset
  // provides.
  if (path.size() >= sizeof a->sun_path) {
    *error = "control socket path too long (" + std::to_string(path.size()) + " bytes): " + path;
    return false;
  }
  std::memcpy(a->sun_path, path.c_str(), path.size());
  return true;
}

// A stream socket may take only part of the text, hence the loop; MSG_NOSIGNAL makes a closed peer
// an error return instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

FilesControl::~FilesControl() { Stop(); }

bool FilesControl::Start(const std::string& path, Handler handler, std::string* error) {
  sockaddr_un a;
  if (!Address(path, &a, error)) return false;
  // bind refuses a name that already exists, so a leftover goes first; a missing file is no error
  // here.
  unlink(path.c_str());
  listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stop_ = eventfd(0, EFD_CLOEXEC);
  // Only this user may steer the Host: the socket is made under a umask that keeps it 0600.
  const mode_t old = umask(0177);
  const bool bound = listen_ >= 0 && stop_ >= 0 && bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  // The umask belongs to the whole process, so it is put back at once, whether or not bind worked.
  umask(old);
  if (!bound || listen(listen_, 4) != 0) {
    *error = "control socket " + path + ": " + std::strerror(errno);
    // Comes after the message is built, because the closes in Stop may change errno.
    Stop();
    return false;
  }
  path_ = path;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

// May be called again or without a successful Start: descriptors of -1, an unjoinable thread and
// an empty path each skip their step.
void FilesControl::Stop() {
  if (stop_ >= 0) {
    const std::uint64_t one = 1;
    // Nobody reads the eventfd, so it stays readable and stops ServeConnection first and then
    // Serve.
    [[maybe_unused]] const ssize_t n = write(stop_, &one, sizeof one);
  }
  // Joined before the closes, because the thread still polls these descriptors.
  if (thread_.joinable()) thread_.join();
  if (listen_ >= 0) close(listen_);
  if (stop_ >= 0) close(stop_);
  listen_ = stop_ = -1;
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}

void FilesControl::Serve() {
  for (;;) {
    pollfd p[2] = {{listen_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ServeConnection(fd);
    close(fd);
  }
}

void FilesControl::ServeConnection(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    // A request line is small; a peer that never ends one is cut off.
    if (pending.size() > (1u << 20)) return;
    // One recv may bring several requests or part of one: after "a\nb" the handler gets "a", and
    // "b" waits for its line end.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!SendAll(fd, handler_(line) + "\n")) return;
    }
  }
}

bool FilesControlRequest(const std::string& path, const std::string& request, std::string* answer,
                         std::string* error) {
  sockaddr_un a;
  if (!Address(path, &a, error)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !SendAll(fd, request + "\n")) {
    *error = "control socket " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  answer->clear();
  char c;
  for (;;) {
    const ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    answer->push_back(c);
  }
  close(fd);
  if (answer->empty()) {
    *error = "control socket " + path + ": no answer";
    return false;
  }
  return true;
}

}  // namespace pgr_testhost::files
