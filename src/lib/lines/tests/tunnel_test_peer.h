#pragma once
// Test support for the tunnel client: transport packets with a recognisable id, a reader
// of packet streams, and a scripted peer on loopback that plays the incoming server (and
// any proxy in front of it). Every accepted connection runs the test's handler in its own
// thread; what the peer reads is logged so that tests wait for events, not for time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/lines/tunnel_proto.h"
#include "lib/qtl/qtl_packet.h"

namespace tunnel_test {

inline constexpr BYTE kDataClass = 0x01;  // a record sequence number: an ordinary data packet

// A data packet of `size` bytes in all whose payload begins with `id` (little-endian).
inline std::string DataPacket(DWORD id, DWORD size = 40) {
  std::string p(size, '\0');
  BYTE* b = reinterpret_cast<BYTE*>(p.data());
  const DWORD payload = size - kQtlShortHeaderSize;
  b[0] = kQtlSignature;
  b[3] = static_cast<BYTE>(payload);
  b[4] = static_cast<BYTE>(payload >> 8);
  b[7] = kDataClass;
  for (int i = 0; i < 4; ++i) b[kQtlShortHeaderSize + i] = static_cast<BYTE>(id >> (8 * i));
  for (DWORD i = kQtlShortHeaderSize + 4; i < size; ++i) b[i] = static_cast<BYTE>(i * 7);
  QtlSetChecksum(b, size);
  return p;
}

inline std::string Message(WORD type, DWORD payloadLength = 0, DWORD maxPacket = kQtlMaxPacketLength) {
  QtlLineParams params;
  params.maxSendSize = maxPacket;
  params.maxReceiveSize = maxPacket;
  std::string out(kQtlLongHeaderSize + payloadLength, '\0');
  const DWORD n = TunnelBuildMessage(&params, reinterpret_cast<BYTE*>(out.data()), out.size(), type,
                                     nullptr, payloadLength);
  out.resize(n);
  return out;
}

// One whole packet read from a stream.
struct Packet {
  bool message = false;  // class 0xF9
  WORD type = 0;         // message type
  DWORD id = 0;          // data packets: the id of DataPacket
  DWORD length = 0;
};

// The packets of a byte stream; bytes that start no packet are skipped; `rest` gets the
// bytes of an incomplete packet at the end.
inline std::vector<Packet> ReadPackets(const std::string& stream, std::string* rest = nullptr) {
  QtlLineParams params;
  std::vector<Packet> out;
  const BYTE* b = reinterpret_cast<const BYTE*>(stream.data());
  std::size_t pos = 0;
  while (stream.size() - pos >= kQtlShortHeaderSize) {
    const DWORD found = QtlFrameCheck(&params, b + pos, stream.size() - pos);
    if (found == 0) {
      ++pos;
      continue;
    }
    if (found > stream.size() - pos) break;
    Packet p;
    p.length = found;
    p.message = b[pos + 7] == kQtlClassProtocolMsg;
    p.type = static_cast<WORD>(b[pos + 5] | (b[pos + 6] << 8));
    const DWORD header = QtlHeaderSize(b[pos + 1]);
    if (!p.message && found >= header + 4) {
      for (int i = 0; i < 4; ++i) p.id |= static_cast<DWORD>(b[pos + header + i]) << (8 * i);
    }
    out.push_back(p);
    pos += found;
  }
  if (rest) *rest = stream.substr(pos);
  return out;
}

inline std::vector<DWORD> DataIds(const std::string& stream) {
  std::vector<DWORD> ids;
  for (const Packet& p : ReadPackets(stream))
    if (!p.message) ids.push_back(p.id);
  return ids;
}

inline std::string DataResponse(const std::string& body, bool close = false) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/x-qtl\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: " + (close ? "close" : "keep-alive") +
         "\r\n\r\n" + body;
}

// What the peer read: an HTTP request (head and body) or, after a switch, raw bytes.
struct PeerRequest {
  int conn = 0;      // accept order from 0
  std::string head;  // empty for raw bytes
  std::string body;
  int connIndex = -1;  // from the request id: the client's connection record
  DWORD sequence = 0;
  bool Upgrade() const { return head.find("\r\nUpgrade: ") != std::string::npos; }
  bool Connect() const { return head.rfind("CONNECT ", 0) == 0; }
  bool Closes() const { return head.find("Connection: close") != std::string::npos; }
  std::string Target() const {
    const auto a = head.find(' ');
    const auto b = head.find(' ', a + 1);
    return a == std::string::npos ? std::string() : head.substr(a + 1, b - a - 1);
  }
};

class TunnelPeer;

class TunnelPeerConn {
 public:
  TunnelPeerConn(TunnelPeer* peer, int fd, int number) : peer_(peer), fd_(fd), number_(number) {}
  int number() const { return number_; }
  // The next request (head and its Content-Length body); false when the client closed.
  bool ReadRequest(PeerRequest* r);
  // Whatever raw bytes come next, at least `atLeast`; false when the client closed first.
  bool ReadRaw(std::string* out, std::size_t atLeast = 1);
  void Send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // The peer goes away: the client sees its connection close.
  void Cut() { ::shutdown(fd_, SHUT_RDWR); }
  // Bytes read but not yet handed out.
  std::string& pending() { return in_; }
  // Called while a read waits (every 50 ms): a handler that holds answers back looks at
  // the test's signal here.
  std::function<void()> onIdle;

 private:
  bool More();
  TunnelPeer* peer_;
  int fd_;
  int number_;
  std::string in_;
};

class TunnelPeer {
 public:
  using Handler = std::function<void(TunnelPeerConn&)>;
  explicit TunnelPeer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listener_, 16);
    socklen_t len = sizeof(a);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~TunnelPeer() { Stop(); }
  // Ends every connection and joins the threads.
  void Stop() {
    if (stopped_.exchange(true)) return;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listener_);
  }
  WORD port() const { return port_; }

  // A client socket connected to the peer (for driving the loops of one connection).
  int ConnectClient() const {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }

  void Log(const PeerRequest& r) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back(r);
    }
    cv_.notify_all();
  }
  std::vector<PeerRequest> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  // Waits (generously) until `pred(log)` holds.
  bool WaitFor(const std::function<bool(const std::vector<PeerRequest>&)>& pred, int ms = 8000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(log_); });
  }
  // A signal from the test to the handlers (they poll it between reads).
  void Signal(int value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signal_ = value;
    }
    cv_.notify_all();
  }
  int signal() {
    std::lock_guard<std::mutex> lock(mutex_);
    return signal_;
  }
  // After a change of state that a WaitFor looks at (the lock makes sure a waiter either
  // sees the change or is already waiting).
  void Notify() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
  }
  bool stopped() const { return stopped_.load(); }

 private:
  void Accept() {
    for (int number = 0;; ++number) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      fds_.push_back(fd);
      threads_.emplace_back([this, fd, number] {
        TunnelPeerConn conn(this, fd, number);
        handler_(conn);
        ::shutdown(fd, SHUT_RDWR);
        Notify();
      });
    }
  }

  Handler handler_;
  int listener_ = -1;
  WORD port_ = 0;
  std::atomic<bool> stopped_{false};
  std::thread acceptor_;
  std::vector<std::thread> threads_;
  std::vector<int> fds_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<PeerRequest> log_;
  int signal_ = 0;
};

inline bool TunnelPeerConn::More() {
  char chunk[16384];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (r == 0) {
      if (peer_->stopped()) return false;
      if (onIdle) onIdle();
      continue;
    }
    const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    in_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

inline bool TunnelPeerConn::ReadRequest(PeerRequest* r) {
  std::size_t headEnd;
  while ((headEnd = in_.find("\r\n\r\n")) == std::string::npos)
    if (!More()) return false;
  *r = PeerRequest{};
  r->conn = number_;
  r->head = in_.substr(0, headEnd + 4);
  in_.erase(0, headEnd + 4);
  std::size_t length = 0;
  const auto cl = r->head.find("Content-Length: ");
  if (cl != std::string::npos) length = std::stoul(r->head.substr(cl + 16));
  while (in_.size() < length)
    if (!More()) return false;
  r->body = in_.substr(0, length);
  in_.erase(0, length);
  std::string target = r->Target();
  const auto at = target.find("/qtw/");
  BYTE id[kTunnelRequestIdSize];
  if (at != std::string::npos && TunnelParsePath(target.c_str() + at + 1, id)) {
    const DWORD word = KxLoadLe32(id + 16);
    r->connIndex = static_cast<int>((word >> 2) & 7);
    r->sequence = word >> 5;
  }
  peer_->Log(*r);
  return true;
}

inline bool TunnelPeerConn::ReadRaw(std::string* out, std::size_t atLeast) {
  while (in_.size() < atLeast)
    if (!More()) {
      *out = std::move(in_);
      in_.clear();
      return false;
    }
  *out = std::move(in_);
  in_.clear();
  PeerRequest r;
  r.conn = number_;
  r.body = *out;
  peer_->Log(r);
  return true;
}

}  // namespace tunnel_test
