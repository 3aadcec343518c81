#pragma once
// Two executors joined in memory: what one puts into its send buffer is what the other
// receives, delivered by the test, so a whole transfer runs without a line or threads.
// The Guest-side executor's user side is a journal of the records it (or, through it,
// the Host) sends there.

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/qfm/qfm_execute.h"
#include "lib/qfm/qfm_open_files.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_session.h"

namespace qfm_exec_test {

namespace fs = std::filesystem;

struct ExecRecord {
  std::uint16_t command = 0;
  std::vector<std::uint8_t> payload;
  QfmWireRecord Wire() const {
    QfmWireRecord wire;
    wire.command = command;
    wire.length = static_cast<std::uint16_t>(payload.size());
    std::copy(payload.begin(), payload.end(), wire.payload);
    return wire;
  }
  template <typename Layout>
  Layout As() const {
    Layout layout{};
    std::memcpy(&layout, payload.data(), std::min(sizeof(Layout), payload.size()));
    return layout;
  }
};


struct Side {
  QfmTransferSession session;
  QfmCopyState state;
  std::deque<ExecRecord> out;  // toward the peer
  std::vector<std::string> log;
  std::uint64_t* clock = nullptr;
  std::uint32_t roundTrip = 0;
  bool woken = false;  // asked for another step
  std::function<std::uint32_t(std::uint32_t, const char*)> action;
  std::size_t Backlog() const {
    std::size_t bytes = 0;
    for (const ExecRecord& r : out) bytes += 4 + r.payload.size();
    return bytes;
  }
};

class Pair {
 public:
  Pair() {
    Wire(&guest, true);
    Wire(&host, false);
    const std::uint32_t all = kQfmRightRead | kQfmRightWrite | kQfmRightEmptyFolders;
    guest.state.rights.ownAccess = all;
    guest.state.rights.peerAccess = all;
    host.state.rights.ownAccess = all;
    host.state.rights.peerAccess = all;
    host.state.rights.ownExtended = kQfmExRightRunPrograms;
  }

  // Declared before the sides, whose ends still report through them.
  struct Context {
    Pair* pair;
    Side* side;
  };
  std::vector<std::unique_ptr<Context>> contexts_;
  std::vector<ExecRecord> user;  // what reached the user side
  std::uint64_t clock = 1000;
  std::mutex lock;
  Side guest, host;
  // Called for every record on its way; returning false drops it.
  std::function<bool(bool fromGuest, ExecRecord&)> tap;

  void FromUser(std::uint16_t command, const void* data, std::size_t length) {
    QfmWireRecord wire;
    wire.command = command;
    wire.length = static_cast<std::uint16_t>(length);
    std::memcpy(wire.payload, data, length);
    QfmExecDispatch(&guest.session, &guest.state, &wire);
  }
  template <typename Layout>
  void FromUser(std::uint16_t command, const Layout& layout) {
    FromUser(command, &layout, sizeof(layout));
  }

  // Delivers records and steps both sides until `done` holds and nothing moves, or the
  // steps run out. Returns whether `done` held.
  bool Run(const std::function<bool()>& done, int steps = 200000) {
    int quiet = 0;
    for (int i = 0; i < steps; ++i) {
      bool moved = Deliver(&guest, &host, true) | Deliver(&host, &guest, false);
      moved |= guest.woken || host.woken;
      guest.woken = host.woken = false;
      QfmExecDispatch(&guest.session, &guest.state, nullptr);
      QfmExecDispatch(&host.session, &host.state, nullptr);
      const bool pending = !guest.out.empty() || !host.out.empty();
      quiet = moved || pending ? 0 : quiet + 1;
      if (done() && quiet > 2) return true;
      if (quiet > 50) return done();
      clock += 10;
    }
    return done();
  }

  // Steps until `done` holds, however much is still under way.
  bool RunUntil(const std::function<bool()>& done, int steps = 200000) {
    for (int i = 0; i < steps && !done(); ++i) {
      Deliver(&guest, &host, true);
      Deliver(&host, &guest, false);
      QfmExecDispatch(&guest.session, &guest.state, nullptr);
      QfmExecDispatch(&host.session, &host.state, nullptr);
      clock += 10;
    }
    return done();
  }

  bool RunToCopyEnd() {
    return Run([this] { return Count(kQfmCmdCopyEnd) > 0; });
  }

  // Where both ends stand, for failure messages.
  std::string Describe() const {
    std::string text;
    for (const Side* side : {&guest, &host}) {
      text += side == &guest ? "guest" : " host";
      text += " state " + std::to_string(side->state.state) + " read " +
              std::to_string(side->state.readState) + " receiving " +
              std::to_string(side->state.receiving) + ";";
    }
    text += " sent by guest:";
    for (std::size_t c = 0; c < sentByGuest_.size(); ++c) {
      if (sentByGuest_[c]) text += " " + std::to_string(c) + "x" + std::to_string(sentByGuest_[c]);
    }
    text += "; by host:";
    for (std::size_t c = 0; c < sentByHost_.size(); ++c) {
      if (sentByHost_[c]) text += " " + std::to_string(c) + "x" + std::to_string(sentByHost_[c]);
    }
    return text;
  }

  std::size_t Count(std::uint16_t command) {
    std::lock_guard<std::mutex> hold(lock);
    std::size_t n = 0;
    for (const ExecRecord& r : user) n += r.command == command;
    return n;
  }
  ExecRecord Last(std::uint16_t command) {
    std::lock_guard<std::mutex> hold(lock);
    for (auto it = user.rbegin(); it != user.rend(); ++it) {
      if (it->command == command) return *it;
    }
    return ExecRecord{};
  }
  std::uint32_t EndCode() { return Last(kQfmCmdCopyEnd).As<QfmRecEnd>().code; }

  // Records of one command that went from one side to the other.
  std::size_t Sent(bool fromGuest, std::uint16_t command) const {
    const auto& counts = fromGuest ? sentByGuest_ : sentByHost_;
    return command < counts.size() ? counts[command] : 0;
  }
  std::size_t SentBytes(bool fromGuest, std::uint16_t command) const {
    const auto& bytes = fromGuest ? bytesByGuest_ : bytesByHost_;
    return command < bytes.size() ? bytes[command] : 0;
  }
  void ClearCounts() {
    sentByGuest_.assign(100, 0);
    sentByHost_.assign(100, 0);
    bytesByGuest_.assign(100, 0);
    bytesByHost_.assign(100, 0);
  }

 private:
  void Wire(Side* side, bool guestSide) {
    side->clock = &clock;
    side->state.guestSide = guestSide;
    QfmExecPorts& p = side->state.ports;
    p.argument = new Context{this, side};
    p.toPeer = [](void* a, std::uint16_t command, const void* data, std::uint16_t length) {
      auto* c = static_cast<Context*>(a);
      Keep(c->pair, &c->side->out, command, data, length);
    };
    if (guestSide) {
      p.toUser = [](void* a, std::uint16_t command, const void* data, std::uint16_t length) {
        auto* c = static_cast<Context*>(a);
        Keep(c->pair, &c->pair->user, command, data, length);
      };
    }
    p.backlog = [](void* a) {
      auto* c = static_cast<Context*>(a);
      std::lock_guard<std::mutex> hold(c->pair->lock);
      return c->side->Backlog();
    };
    p.now = [](void* a) { return *static_cast<Context*>(a)->side->clock; };
    p.log = [](void* a, const char* line) { static_cast<Context*>(a)->side->log.push_back(line); };
    p.roundTrip = [](void* a) { return static_cast<Context*>(a)->side->roundTrip; };
    p.wake = [](void* a) { static_cast<Context*>(a)->side->woken = true; };
    p.postAction = [](void* a, std::uint32_t kind, const char* text) -> std::uint32_t {
      auto* c = static_cast<Context*>(a);
      return c->side->action ? c->side->action(kind, text) : 0;
    };
    contexts_.emplace_back(static_cast<Context*>(p.argument));
    ClearCounts();
  }

  // The record as the far end reads it: in wire form and back, with the layouts of the
  // caller (the Guest's comm object) or of the serving end.
  static QfmWireRecord OverTheLine(const ExecRecord& r, bool fromGuest) {
    const QfmWireRecord memory = r.Wire();
    const QfmRecordTable table = fromGuest ? QfmRecordTable::kRequest : QfmRecordTable::kAnswer;
    std::vector<std::uint8_t> line(kQfmRecordMax + 16);
    const std::size_t bytes = QfmRecordEncodeBatch(reinterpret_cast<const std::uint8_t*>(&memory),
                                                   kQfmRecordHeaderSize + memory.length, table,
                                                   line.data(), line.size(), nullptr);
    QfmWireRecord decoded;
    EXPECT_NE(QfmRecordDecode(&decoded, line.data(), bytes, table, nullptr), nullptr)
        << "record " << r.command << " of " << r.payload.size() << " bytes";
    return decoded;
  }

  // A record into a queue or the journal; the flush marks are left out.
  template <typename Queue>
  static void Keep(Pair* pair, Queue* queue, std::uint16_t command, const void* data,
                   std::uint16_t length) {
    if (command == kQfmCmdFlush) return;
    std::lock_guard<std::mutex> hold(pair->lock);
    ExecRecord r;
    r.command = command;
    r.payload.assign(static_cast<const std::uint8_t*>(data),
                     static_cast<const std::uint8_t*>(data) + length);
    queue->push_back(std::move(r));
  }

  bool Deliver(Side* from, Side* to, bool fromGuest) {
    bool moved = false;
    for (;;) {
      ExecRecord r;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (from->out.empty()) break;
        r = std::move(from->out.front());
        from->out.pop_front();
      }
      moved = true;
      if (tap && !tap(fromGuest, r)) continue;
      auto& counts = fromGuest ? sentByGuest_ : sentByHost_;
      auto& bytes = fromGuest ? bytesByGuest_ : bytesByHost_;
      if (r.command < counts.size()) {
        counts[r.command] += 1;
        bytes[r.command] += r.payload.size();
      }
      if (!fromGuest && QfmExecIsForUser(r.command)) {
        const QfmWireRecord wire = OverTheLine(r, fromGuest);
        r.payload.assign(wire.payload, wire.payload + wire.length);
        std::lock_guard<std::mutex> hold(lock);
        user.push_back(std::move(r));
        continue;
      }
      const QfmWireRecord wire = OverTheLine(r, fromGuest);
      QfmExecDispatch(&to->session, &to->state, &wire);
    }
    return moved;
  }

  std::vector<std::size_t> sentByGuest_, sentByHost_, bytesByGuest_, bytesByHost_;
};

// A folder of the test's own, removed at the end.
class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/qfmexec.XXXXXX";
    root_ = mkdtemp(name);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(root_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// A local path in the drive form the engine carries ("/" is drive C).
inline std::string Drive(const fs::path& local, bool folder = false) {
  std::string text = "C:" + local.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  if (folder && text.back() != '\\') text += '\\';
  return text;
}

inline std::vector<std::uint8_t> Bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

inline void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline QfmRecCopy CopyRequest(const std::string& source, const std::string& destination,
                              std::uint32_t flags) {
  QfmRecCopy request;
  request.jobId = 7;
  request.flags = flags;
  std::snprintf(request.source, sizeof(request.source), "%s", source.c_str());
  std::snprintf(request.destination, sizeof(request.destination), "%s", destination.c_str());
  return request;
}

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

// The listing of a tree as "relative path:size" lines, folders with a trailing "/".
inline std::vector<std::string> Listing(const fs::path& root) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    lines.push_back(entry.is_directory() ? relative + "/"
                                         : relative + ":" + std::to_string(entry.file_size()));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Whether `diff -r` and, when installed, `rsync -rcn --itemize-changes` find the trees
// equal (`deleted`: rsync is also asked what --delete would remove).
inline void ExpectSameTrees(const fs::path& a, const fs::path& b, bool deleted = false) {
  EXPECT_EQ(Shell("diff -r '" + a.string() + "' '" + b.string() + "' >/dev/null"), 0)
      << a << " and " << b << " differ";
  EXPECT_EQ(Listing(a), Listing(b));
  if (Shell("command -v rsync >/dev/null 2>&1") == 0) {
    const fs::path out = b.parent_path() / "rsync.out";
    Shell("rsync -rcn --itemize-changes " + std::string(deleted ? "--delete " : "") + "'" +
          a.string() + "/' '" + b.string() + "/' > '" + out.string() + "'");
    EXPECT_EQ(fs::file_size(out), 0u) << "rsync itemizes changes";
    fs::remove(out);
  }
}

}  // namespace qfm_exec_test
