// Records per second through a session over a real TCP line, beside the bare transport on
// the same kind of line in the same run.
//
// Each figure runs on a fresh pair of processes: this process's transport, and the
// transport's peer program, which calls this process's TCP line, listens for the call and
// counts (and checks) every record that arrives. Three ways send the same records, of the
// same size, made by the same fill:
//   session       a single session that found the peer by name and called it; a sender
//                 takes a send buffer, fills it and sends it with a push, as the command
//                 senders do; the session keeps two sends in flight (its two buffers)
//   transport     the transport's own SEND records on a call, two in flight
//   stream        the transport's plain byte stream on a call, written in blocks of the
//                 record's size
// The engine runs with its defaults: the trace ring on, every send traced.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl3_stream.h"
#include "lib/session/app_object.h"
#include "lib/session/session_single.h"
#include "lib/session/station.h"
#include "peer_process.h"
#include "station.h"
#include "support/test_proxy.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kInFlight = 2;
constexpr DWORD kTimeoutMs = 120000;
const std::string kPeerName = "STATION2" + std::string(24, ' ');

// The application with its exec loop on its own thread, as the product runs it.
class RecordsApp : public KxApp {
 public:
  RecordsApp() {
    Open();
    ExecThread();
  }
  ~RecordsApp() override {
    PostEvent(KxEvent::NewArgs(this, kx_event::kAppClosed));
    WaitExecEnded(10000);
  }
  DWORD Open() override {
    SetStatus(kx_app_status::kOpening);
    return 0;
  }
};

enum class Path { kSession, kTransport, kStream };

// One pair of stations on a fresh TCP line: this process listens for the line, the peer
// calls it.
class Pair {
 public:
  bool Connect(std::string* why) {
    const WORD port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
    pgr_test_line::StationOptions options;
    options.real = pgr_test_line::RealLine::kTcp;
    options.id = 1;
    options.ownPort = port;
    std::string error;
    if (!station_.Open(options, &error)) {
      *why = "this station did not open: " + error;
      return false;
    }
    if (!peer_.Start(PGR_QTL_PEER, -1,
                     {"--real", "tcp", "--call-line", "--peer-addr", "127.0.0.1", "--peer-port",
                      std::to_string(port), "--id", "2"},
                     &error)) {
      *why = "the peer did not start: " + error;
      return false;
    }
    return true;
  }
  ~Pair() {
    session_.reset();
    peer_.Command("quit");
    station_.Close();
    peer_.Finish();
  }

  // Records of `length` bytes per second along `path`, `count` of them; 0 with `why`.
  double Run(Path path, WORD length, DWORD count, std::string* why) {
    if (path == Path::kStream) return RunStream(length, count, why);
    if (!peer_.Command("listen", 0).empty()) return Fail(why, "the peer does not listen");
    QtlPort* port = nullptr;
    if (path == Path::kTransport) {
      const BYTE rc = station_.Call("STATION2", &port, 30000);
      if (rc != 0) return Fail(why, "the call failed with " + std::to_string(rc));
    } else if (!OpenSession(why)) {
      return 0;
    }
    if (const std::string answer = peer_.ReadLine(30000); answer != "session")
      return Fail(why, "the peer answered \"" + answer + "\" to the call");
    if (path == Path::kSession && (!session_->WaitOpenDone(30000) ||
                                   session_->GetStatus() != kx_session_status::kOpen))
      return Fail(why, "the session did not open");
    if (peer_.Command("receive 8 65535 1 0") != "ok") return Fail(why, "the peer does not receive");
    const auto start = Clock::now();
    if (path == Path::kTransport) {
      if (const BYTE rc = station_.SendRecords(port, 0, count, length, kInFlight, kTimeoutMs); rc != 0)
        return Fail(why, "a send ended with " + std::to_string(rc));
    } else {
      for (DWORD i = 0; i < count; ++i) {
        QtlDcb* block = nullptr;
        BYTE* buffer = session_->GetBuffer(&block, length, 0);
        if (buffer == nullptr) return Fail(why, "no send buffer at record " + std::to_string(i));
        pgr_test_line::FillRecord(i, buffer, length);
        if (session_->Send(buffer, length, block, true, false) != 0)
          return Fail(why, "the send of record " + std::to_string(i) + " was refused");
      }
    }
    const std::string expected = "received " + std::to_string(count) + " bad 0 end 0";
    const std::string answer = peer_.Command("wait " + std::to_string(count) + " " + std::to_string(kTimeoutMs),
                                             kTimeoutMs + 5000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (answer != expected) return Fail(why, "the peer answered \"" + answer + "\"");
    return count / seconds;
  }

 private:
  static double Fail(std::string* why, const std::string& text) {
    *why = text;
    return 0;
  }

  bool OpenSession(std::string* why) {
    // The own name the call goes out from, as this station registered it (blank-padded).
    qtl_.SetMyName(("STATION1" + std::string(24, ' ')).c_str(), 0, false);
    app_.SetQtl(&qtl_);
    std::unique_ptr<KxStationList> found;
    for (WORD net : {WORD{1}, WORD{0}}) {
      found.reset(KxBrowseNet(0, kPeerName.c_str(), true, 3, 9, 8, net, 8));
      if (found) break;
    }
    if (!found) {
      *why = "the name search found no peer";
      return false;
    }
    session_ = std::make_unique<KxSessionSingle>(nullptr, &handler_);
    // The client session's buffer sizes.
    if (session_->AllocSendBuffers(20000) != 0 || session_->AllocReceiveBuffer(42000) != 0)
      {
      *why = "no buffers";
      return false;
    }
    if (const DWORD rc = session_->Call(found->Get(0)); rc != 0)
      {
      *why = "the call was refused with " + std::to_string(rc);
      return false;
    }
    return true;
  }

  double RunStream(WORD length, DWORD count, std::string* why) {
    if (!peer_.Command("listen", 0).empty()) return Fail(why, "the peer does not listen");
    QtlPort* port = nullptr;
    if (const BYTE rc = station_.Call("STATION2", &port, 30000); rc != 0)
      return Fail(why, "the call failed with " + std::to_string(rc));
    if (const std::string answer = peer_.ReadLine(30000); answer != "session")
      return Fail(why, "the peer answered \"" + answer + "\" to the call");
    if (peer_.Command("sopen recv " + std::to_string(kQtl3TypeBasic)) != "sopen 0")
      return Fail(why, "the peer's receive stream did not open");
    if (peer_.Command("sread 4 1 0 " + std::to_string(length)) != "ok") return Fail(why, "the peer does not read");
    if (const BYTE rc = station_.OpenSendStream(port, kQtl3TypeBasic, 0, 10000); rc != 0)
      return Fail(why, "the send stream did not open (" + std::to_string(rc) + ")");
    const std::uint64_t bytes = std::uint64_t{count} * length;
    const auto start = Clock::now();
    if (const BYTE rc = station_.WriteStream(bytes, kInFlight, kTimeoutMs, length); rc != 0)
      return Fail(why, "the write ended with " + std::to_string(rc));
    const std::string answer = peer_.Command("swait " + std::to_string(bytes) + " " + std::to_string(kTimeoutMs),
                                             kTimeoutMs + 5000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (answer != "sread " + std::to_string(bytes) + " faults 0 end 0")
      return Fail(why, "the reader answered \"" + answer + "\"");
    return count / seconds;
  }

  RecordsApp app_;
  KxQtl qtl_;
  KxHandlerSession handler_;
  pgr_test_line::PeerProcess peer_;
  pgr_test_line::Station station_;
  std::unique_ptr<KxSessionSingle> session_;
};

// A probe of `probe` records, then as many as fill about `seconds` at the probe's rate.
double Measure(Path path, WORD length, double seconds, std::string* why) {
  const DWORD probe = length >= 8000 ? 500 : 2000;
  double rate = 0;
  {
    Pair pair;
    if (!pair.Connect(why)) return 0;
    static bool told = false;
    if (!told) {
      told = true;
      std::uint32_t ringSize = 0;
      if (QtlLogGetBuffer(&ringSize)) {
        std::printf("(trace ring of %u bytes on)\n", ringSize);
      } else {
        std::printf("(the trace ring is off)\n");
      }
    }
    rate = pair.Run(path, length, probe, why);
  }
  if (rate <= 0) return 0;
  const DWORD count = std::max<DWORD>(probe, static_cast<DWORD>(rate * seconds));
  Pair pair;
  if (!pair.Connect(why)) return 0;
  return pair.Run(path, length, count, why);
}

}  // namespace

// Prints the table; false when a figure could not be measured.
bool RunSessionRecordsBench(double seconds) {
  std::printf("\nrecords per second over a real loopback TCP line, %.1f s per figure, %u in flight\n", seconds,
              unsigned{kInFlight});
  std::printf("%8s %12s %12s %12s %10s %10s\n", "record", "session", "transport", "stream", "/transport", "/stream");
  bool ok = true;
  for (const WORD length : {WORD{35}, WORD{1400}, WORD{16000}}) {
    std::string why;
    const double transport = Measure(Path::kTransport, length, seconds, &why);
    if (transport <= 0) std::printf("transport, %u bytes: FAILED: %s\n", unsigned{length}, why.c_str());
    const double stream = Measure(Path::kStream, length, seconds, &why);
    if (stream <= 0) std::printf("stream, %u bytes: FAILED: %s\n", unsigned{length}, why.c_str());
    const double session = Measure(Path::kSession, length, seconds, &why);
    if (session <= 0) std::printf("session, %u bytes: FAILED: %s\n", unsigned{length}, why.c_str());
    ok = ok && transport > 0 && stream > 0 && session > 0;
    std::printf("%8u %12.0f %12.0f %12.0f %10.3f %10.3f\n", unsigned{length}, session, transport, stream,
                transport > 0 ? session / transport : 0.0, stream > 0 ? session / stream : 0.0);
    std::fflush(stdout);
  }
  return ok;
}
