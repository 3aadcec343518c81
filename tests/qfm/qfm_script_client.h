#pragma once
// A test client of the transfer engine that drives it as a script run does: it calls this
// process's own service ("QFM-LOCAL") in role 2 (script execution), starts jobs against a
// peer with record 33, hands the user side's records (copy, cancel, run, power, user
// command, browse, delete) to them and collects what comes back, every wait bounded. A
// second client calls a peer's service in role 1 (browse) for listings and attributes.
//
// The engine must be started in this process (QfmInit on an open transport). Records are
// given and returned in their in-memory form (lib/qfm/qfm_record_layouts.h); the comm
// objects code them for the line.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/types.h"

namespace qfm_comm_test {
class End;
}
struct QfmCommObj;

namespace qfm_client {

using namespace std::chrono_literals;

// One record as the client saw it: its command and in-memory payload.
struct ClientRecord {
  WORD command = 0;
  std::vector<BYTE> payload;

  // The payload laid over `Layout` (zero-filled where the record is shorter).
  template <typename Layout>
  Layout As() const {
    Layout layout{};
    std::memcpy(static_cast<void*>(&layout), payload.data(),
                payload.size() < sizeof layout ? payload.size() : sizeof layout);
    return layout;
  }
  // The first word (the job id of the answers to the user side; 0 when shorter).
  DWORD Word(std::size_t index = 0) const;
};

// The job id a record to or from the user side belongs to: the first word, or the fourth
// of a status record 3.
DWORD ClientJobOf(const ClientRecord& record);
// "39{7,0,0} 40{...}": the records' commands with their first three words, for messages.
std::string ClientDescribe(const std::vector<ClientRecord>& records);

// How a job reaches its peer (the fields of record 33).
struct JobStart {
  std::string peer;        // a name, "0qtl" and 14 hexadecimal digits, or "QFM-LOCAL"
  BYTE compression = 0;
  DWORD keyHandle = 0;     // a key of this process with the peer (0: none)
  DWORD commFlags = 0;     // kQfmCommRequireCrypt
};

class ScriptClient {
 public:
  ScriptClient();
  ~ScriptClient();  // closes
  ScriptClient(const ScriptClient&) = delete;
  ScriptClient& operator=(const ScriptClient&) = delete;

  // Calls the local service and exchanges record 1 in role 2. False with `error`.
  bool Open(std::string* error, std::chrono::milliseconds limit = 30s);
  // Starts a job and waits until its peer confirmed role 3 (the job's record 33 with its
  // id) or the session refused it (status 3). The job id, or 0 with `error`.
  DWORD StartJob(const JobStart& start, std::string* error, std::chrono::milliseconds limit = 60s);

  // A record from the user side, in its in-memory form.
  void Send(WORD command, const void* payload, WORD length);
  template <typename Layout>
  void Send(WORD command, const Layout& layout) {
    Send(command, &layout, static_cast<WORD>(sizeof layout));
  }
  // Sends the record and waits for the next `answer` of the job `jobId` (that came after
  // the send). False when none came within the limit (then `*out` is untouched).
  template <typename Layout>
  bool Request(WORD command, const Layout& layout, WORD answer, DWORD jobId, ClientRecord* out,
               std::chrono::milliseconds limit = 120s) {
    const std::size_t from = Count();
    Send(command, layout);
    return WaitNext(answer, jobId, from, out, limit);
  }

  // Every record that came back (record 4 left out), in order; how many.
  std::vector<ClientRecord> Records() const;
  std::size_t Count() const;
  // Waits for a record `command` of job `jobId` at position `from` or later; false after
  // the limit or once the connection ended.
  bool WaitNext(WORD command, DWORD jobId, std::size_t from, ClientRecord* out,
                std::chrono::milliseconds limit = 120s);
  // Waits until `done` holds for the records so far (or the connection ended).
  bool WaitUntil(const std::function<bool(const std::vector<ClientRecord>&)>& done,
                 std::chrono::milliseconds limit = 120s);
  // The ending code of the connection (0 while it is up).
  BYTE Ended() const;

  // Stops every job (record 37) and hangs up.
  void Close();

 private:
  std::unique_ptr<qfm_comm_test::End> end_;
};

// A copy request (record 39) for job `jobId`: the source (folder and pattern joined with
// "\") and the destination folder (with its "\"), as peers' paths.
struct CopyRequest {
  std::string source;
  std::string destination;
  DWORD flags = 0;
};
// Sends the copy and waits for its end (record 40); the end's code, or 0xFFFFFFFF when it
// did not come (or a status record 3 of the job came first: its connection failed).
DWORD ClientCopy(ScriptClient* client, DWORD jobId, const CopyRequest& copy,
                 std::chrono::milliseconds limit = 120s);

// One entry of a listing (answers 18 and 19).
struct ListedEntry {
  std::string name;
  BYTE attributes = 0;
  std::uint64_t size = 0;
  bool folder = false;
};

// A browse session (role 1) with a peer's service.
class BrowseClient {
 public:
  BrowseClient();
  ~BrowseClient();
  BrowseClient(const BrowseClient&) = delete;
  BrowseClient& operator=(const BrowseClient&) = delete;

  // Calls `peer` and exchanges record 1 in role 1. False with `error`.
  bool Open(const std::string& peer, std::string* error, DWORD keyHandle = 0, DWORD commFlags = 0,
            std::chrono::milliseconds limit = 30s);
  // The peer's record 1 answer.
  const ClientRecord& StartAnswer() const { return start_; }
  // The peer's address as the call found it ("0qtl" and 14 hexadecimal digits), and the
  // comm object (for checks of its state).
  std::string PeerAddress() const;
  QfmCommObj* comm() const;

  // One request and every answer up to the one `last` accepts (a listing ends with an
  // empty record). False when they did not come within the limit.
  bool Ask(WORD command, const void* payload, WORD length, std::vector<ClientRecord>* answers,
           const std::function<bool(const ClientRecord&)>& last, std::chrono::milliseconds limit = 30s);
  // Folders (18) then files (19) of a folder ("C:\Xfer"); false when an answer did not come
  // or the peer refused (status 3).
  bool List(const std::string& folder, std::vector<ListedEntry>* entries);
  // Sets an entry's attributes (request 21 with the attribute byte); the answer's code.
  bool SetAttributes(const std::string& path, BYTE attributes, DWORD* code);
  // The attribute byte of an entry (request 21 with 255); false when it has none.
  bool Attributes(const std::string& path, BYTE* attributes);

  void Close();

 private:
  std::unique_ptr<qfm_comm_test::End> end_;
  ClientRecord start_;
};

// A key with the peer at `address` (as PeerAddress gives it) in the strongest choice the
// peer takes, as a session's key exchange makes one; 0 when there is none. `choice` gets
// the algorithm agreed.
DWORD ClientSessionKey(const std::string& address, BYTE* choice = nullptr);

}  // namespace qfm_client
