/*
 * Plays the user side of the transfer engine, as a script session or a browse session, and
 * collects the records that come back. Both clients sit on an End that keeps incoming records in a
 * list. Opening exchanges the session-start record; after that a request notes the list's length,
 * sends, and looks for its answer from that position on. Positions found in one copy of the list
 * are used in later copies, so the code relies on the list only growing. Waiting stops at a match,
 * at the deadline or when the connection has ended.
 */
#include "qfm/qfm_script_client.h"

#include <cstdio>

#include "lib/base/kx_wire_le.h"
#include "lib/qel/qel_client.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_derive.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_jobs.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/tests/qfm_comm_test_support.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_packet.h"

namespace qfm_client {
namespace {

using Clock = std::chrono::steady_clock;
using qfm_comm_test::End;

ClientRecord FromEnd(const qfm_comm_test::Record& r) { return ClientRecord{r.command, r.payload}; }

std::vector<ClientRecord> AllOf(End* end) {
  std::vector<ClientRecord> out;
  if (end == nullptr) return out;
  for (const qfm_comm_test::Record& r : end->Records()) out.push_back(FromEnd(r));
  return out;
}

qfm_comm_test::Record ToEnd(WORD command, const void* payload, WORD length) {
  qfm_comm_test::Record r;
  r.command = command;
  const auto* bytes = static_cast<const BYTE*>(payload);
  // With length 0 the pointer is never used, so Close can pass nullptr.
  if (length != 0) r.payload.assign(bytes, bytes + length);
  return r;
}

// Waits on the end until a record at `from` or later satisfies `match`; its index, or -1.
long WaitMatch(End* end, std::size_t from, const std::function<bool(const ClientRecord&)>& match,
               std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Kept across rounds, so each record is offered to the match just once.
  std::size_t seen = from;
  for (;;) {
    const std::vector<ClientRecord> all = AllOf(end);
    for (; seen < all.size(); ++seen)
      if (match(all[seen])) return static_cast<long>(seen);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Checked after the scan, so a matching record already in the list is found even with a zero
    // limit or on an ended connection.
    if (left.count() <= 0 || end->Ended() != 0) return -1;
    // Waits for one record more than the copy held, matching or not: after 7 records it asks for
    // 8. Only the time left is passed, so unrelated records do not extend the deadline.
    end->WaitRecords(all.size() + 1, left);
  }
}

// Calls `peer` and exchanges record 1 in `role`; the answer, or false with `error`.
bool OpenEnd(std::unique_ptr<End>* end, const std::string& peer, BYTE role, DWORD key, DWORD flags,
             ClientRecord* answer, std::string* error, std::chrono::milliseconds limit) {
  *end = std::make_unique<End>(End::Kind::kCaller);
  // A failure from here on leaves the End in place; Close or the next Open disposes of it.
  if (!(*end)->Create(peer.c_str(), key, flags)) {
    *error = "no comm object for " + peer;
    return false;
  }
  if (!(*end)->WaitReady(limit)) {
    *error = "the call to " + peer + " did not come up: ended " + std::to_string((*end)->Ended()) + " on " +
             std::to_string((*end)->EndCommand());
    return false;
  }
  QfmRecSessionStart start;
  start.version = 256;
  start.platform = 3;
  start.role = role;
  start.capabilities = 0x1401;
  (*end)->Send({ToEnd(kQfmCmdSessionStart, &start, sizeof start)});
  // The End is new, so searching from position 0 covers whatever the peer has sent.
  const long at = WaitMatch(end->get(), 0, [](const ClientRecord& r) { return r.command == kQfmCmdSessionStart; },
                            limit);
  if (at < 0) {
    *error = "no session-start answer from " + peer + "; came:" + ClientDescribe(AllOf(end->get()));
    return false;
  }
  *answer = AllOf(end->get())[static_cast<std::size_t>(at)];
  // The peer accepts by naming the same role. The answer is already stored at this point, so a
  // browse client's StartAnswer shows it even when the role differs.
  if (answer->As<QfmRecSessionStart>().role != role) {
    *error = "the answer names role " + std::to_string(answer->As<QfmRecSessionStart>().role);
    return false;
  }
  return true;
}

// Stops at the first zero or at the field's end, so an unterminated field is not overrun. From a
// names field holding "long name.txt", a zero and "LONGNA~1.TXT" it takes just "long name.txt".
std::string HostText(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

DWORD ClientRecord::Word(std::size_t index) const {
  // A word counts only when all four of its bytes are there: a payload of 7 bytes gives word 0,
  // but 0 for word 1.
  return payload.size() >= 4 * (index + 1) ? KxLoadLe32(payload.data() + 4 * index) : 0;
}

DWORD ClientJobOf(const ClientRecord& record) {
  return record.command == kQfmCmdStatus ? record.Word(3) : record.Word(0);
}

std::string ClientDescribe(const std::vector<ClientRecord>& records) {
  std::string text;
  for (const ClientRecord& r : records) {
    text += " " + std::to_string(r.command) + "{" + std::to_string(r.Word(0)) + "," + std::to_string(r.Word(1)) +
            "," + std::to_string(r.Word(2)) + "}";
    // The text follows four words, hence 16. A report of 11, 47, 0, 0 and "copied" prints as its
    // command, {11,47,0} and 'copied'.
    if (r.command == kQfmCmdReport && r.payload.size() > 16)
      text += "'" + HostText(reinterpret_cast<const char*>(r.payload.data()) + 16, r.payload.size() - 16) + "'";
  }
  return text;
}

// ---- the script execution session ----

ScriptClient::ScriptClient() = default;
ScriptClient::~ScriptClient() { Close(); }

bool ScriptClient::Open(std::string* error, std::chrono::milliseconds limit) {
  ClientRecord answer;
  return OpenEnd(&end_, kQfmLocalPeer, kQfmRoleScript, 0, 0, &answer, error, limit);
}

DWORD ScriptClient::StartJob(const JobStart& start, std::string* error, std::chrono::milliseconds limit) {
  if (!end_) {
    *error = "not open";
    return 0;
  }
  // Zeroed first, so bytes that no field below sets go out as 0. The name is cut to its field with
  // room for the terminator.
  BYTE record[kQfmJobStartBytes] = {};
  std::snprintf(reinterpret_cast<char*>(record), kQfmJobStartNameBytes, "%s", start.peer.c_str());
  record[kQfmJobStartCompressionAt] = start.compression;
  KxStoreLe32(record + kQfmJobStartKeyAt, start.keyHandle);
  KxStoreLe32(record + kQfmJobStartFlagsAt, start.commFlags);
  // Taken before the send; taken afterwards, it could already lie past a quick answer.
  const std::size_t from = Count();
  Send(kQfmCmdNewJob, record, sizeof record);
  // The new job's id is not known yet, so the first new-job or status record settles the wait,
  // whichever job it names. Start jobs one at a time, while no other job is about to report a
  // status.
  const long at = WaitMatch(
      end_.get(), from,
      [](const ClientRecord& r) { return r.command == kQfmCmdNewJob || r.command == kQfmCmdStatus; }, limit);
  const std::vector<ClientRecord> all = Records();
  if (at < 0) {
    *error = "the job did not start; came:" + ClientDescribe(all);
    return 0;
  }
  const ClientRecord& got = all[static_cast<std::size_t>(at)];
  if (got.command != kQfmCmdNewJob) {
    *error = "the job was refused or failed:" + ClientDescribe({got});
    return 0;
  }
  return got.Word(0);
}

void ScriptClient::Send(WORD command, const void* payload, WORD length) {
  if (end_) end_->Send({ToEnd(command, payload, length)});
}

std::vector<ClientRecord> ScriptClient::Records() const { return AllOf(end_.get()); }
std::size_t ScriptClient::Count() const { return end_ ? end_->Records().size() : 0; }

bool ScriptClient::WaitNext(WORD command, DWORD jobId, std::size_t from, ClientRecord* out,
                            std::chrono::milliseconds limit) {
  if (!end_) return false;
  // Both command and job must fit. A status record about the job's failure does not end this wait
  // unless the status command is the one asked for.
  const long at = WaitMatch(
      end_.get(), from, [&](const ClientRecord& r) { return r.command == command && ClientJobOf(r) == jobId; }, limit);
  if (at < 0) return false;
  *out = Records()[static_cast<std::size_t>(at)];
  return true;
}

bool ScriptClient::WaitUntil(const std::function<bool(const std::vector<ClientRecord>&)>& done,
                             std::chrono::milliseconds limit) {
  if (!end_) return false;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const std::vector<ClientRecord> all = Records();
    // The predicate gets the whole list in each round, so it must give the same result when it
    // sees the same records again.
    if (done(all)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Reads the list once more, because records may have arrived after the copy above was made;
    // the result is the predicate's, even at the deadline.
    if (left.count() <= 0 || end_->Ended() != 0) return done(Records());
    end_->WaitRecords(all.size() + 1, left);
  }
}

// Also 0 when there is no End, so 0 alone does not prove an open connection.
BYTE ScriptClient::Ended() const { return end_ ? end_->Ended() : 0; }

void ScriptClient::Close() {
  if (!end_) return;
  // The stop record goes out only while the connection is up, and before the End is stopped. A
  // second Close, such as the destructor's, does nothing.
  if (end_->Ended() == 0) Send(kQfmCmdStopAllJobs, nullptr, 0);
  end_->Stop();
  end_.reset();
}

DWORD ClientCopy(ScriptClient* client, DWORD jobId, const CopyRequest& copy, std::chrono::milliseconds limit) {
  QfmRecCopy request;
  request.jobId = jobId;
  request.flags = copy.flags;
  // Paths travel in the Host's code page, as a script run puts them.
  std::string source = copy.source, destination = copy.destination;
  // A path that cannot be converted is sent as given.
  if (!QfmNameToHost(copy.source, &source)) source = copy.source;
  if (!QfmNameToHost(copy.destination, &destination)) destination = copy.destination;
  std::snprintf(request.source, sizeof request.source, "%s", source.c_str());
  std::snprintf(request.destination, sizeof request.destination, "%s", destination.c_str());
  const std::size_t from = client->Count();
  client->Send(kQfmCmdCopy, request);
  // The end, or a status that says the job's connection failed.
  DWORD code = 0xFFFFFFFFu;
  client->WaitUntil(
      [&](const std::vector<ClientRecord>& all) {
        // Scans from the position before the send, so an earlier copy of the same job is not taken
        // for this one. For job 11, an end of job 12 is skipped and the next end of job 11 gives
        // the code. A status of job 11 stops the wait with the code still 0xFFFFFFFF, as does a
        // client that is not open.
        for (std::size_t i = from; i < all.size(); ++i) {
          if (ClientJobOf(all[i]) != jobId) continue;
          if (all[i].command == kQfmCmdCopyEnd) code = all[i].As<QfmRecEnd>().code;
          if (all[i].command == kQfmCmdCopyEnd || all[i].command == kQfmCmdStatus) return true;
        }
        return false;
      },
      limit);
  return code;
}

// ---- the browse session ----

BrowseClient::BrowseClient() = default;
BrowseClient::~BrowseClient() { Close(); }

bool BrowseClient::Open(const std::string& peer, std::string* error, DWORD keyHandle, DWORD commFlags,
                        std::chrono::milliseconds limit) {
  return OpenEnd(&end_, peer, kQfmRoleBrowse, keyHandle, commFlags, &start_, error, limit);
}

QfmCommObj* BrowseClient::comm() const { return end_ ? end_->comm() : nullptr; }

std::string BrowseClient::PeerAddress() const {
  const QfmCommObj* c = comm();
  if (c == nullptr) return {};
  QtlAddr addr;
  // The peer's node bytes run net, port, then the node itself from byte 2; ClientSessionKey builds
  // its server address in the same order.
  addr.net = c->peerNode[0];
  addr.port = c->peerNode[1];
  std::memcpy(addr.node, c->peerNode + 2, sizeof addr.node);
  char text[32] = {};
  return QtlAddrToText(addr, text, sizeof text) ? std::string(text) : std::string();
}

bool BrowseClient::Ask(WORD command, const void* payload, WORD length, std::vector<ClientRecord>* answers,
                       const std::function<bool(const ClientRecord&)>& last, std::chrono::milliseconds limit) {
  if (!end_) return false;
  const std::size_t from = end_->Records().size();
  end_->Send({ToEnd(command, payload, length)});
  const long at = WaitMatch(end_.get(), from, last, limit);
  if (at < 0) return false;
  const std::vector<ClientRecord> all = AllOf(end_.get());
  // Hands over everything from the send up to and including the accepted record: from 4 and at 7
  // give four records. Unrelated records in between are included, so callers filter by command. On
  // failure the answers stay untouched.
  answers->assign(all.begin() + static_cast<long>(from), all.begin() + at + 1);
  return true;
}

bool BrowseClient::List(const std::string& folder, std::vector<ListedEntry>* entries) {
  entries->clear();
  // Folders are asked for first, so when the files request fails the result is false but the
  // entries already hold the folders.
  for (WORD command : {WORD{kQfmCmdFolders}, WORD{kQfmCmdFiles}}) {
    QfmReqPath request;
    std::string path;
    if (!QfmNameToHost(folder, &path)) return false;
    std::snprintf(request.path, kQfmFolderSize, "%s", path.c_str());
    // The entries come one record each; an empty one ends the list.
    std::vector<ClientRecord> answers;
    // Sends only the used part of the path and its terminator: "C:\Xfer" makes 8 bytes.
    if (!Ask(command, &request, static_cast<WORD>(strnlen(request.path, kQfmFolderSize) + 1), &answers,
             [&](const ClientRecord& r) {
               return (r.command == command && r.payload.empty()) || r.command == kQfmCmdStatus;
             }))
      return false;
    if (answers.back().command == kQfmCmdStatus) return false;
    for (const ClientRecord& a : answers) {
      // Drops the empty closing record and whatever belongs to another command.
      if (a.command != command || a.payload.empty()) continue;
      ListedEntry e;
      e.folder = command == kQfmCmdFolders;
      if (e.folder) {
        const auto f = a.As<QfmAnsFolderEntry>();
        e.name = QfmNameFromHost(HostText(f.names, sizeof f.names));
        e.attributes = f.attributes;
      } else {
        const auto f = a.As<QfmAnsFileEntry>();
        e.name = QfmNameFromHost(HostText(f.names, sizeof f.names));
        e.attributes = f.attributes;
        e.size = QfmPairValue(f.size);
      }
      if (e.name != "..") entries->push_back(e);
    }
  }
  return true;
}

namespace {

// Request 21 for an entry with `flag` (255 reads, anything else sets the attributes) and its
// answer (21, or status 3). Names in the request are the listed folder's, so the entry's
// folder is listed first.
bool AskFileInfo(BrowseClient* browse, const std::string& path, BYTE flag, ClientRecord* answer) {
  // Splits at the last backslash: "C:\Xfer\a.txt" gives folder "C:\Xfer" and name "a.txt". Without
  // a backslash the folder is empty and the whole path is the name.
  const std::size_t cut = path.find_last_of('\\');
  const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  std::vector<ListedEntry> listed;
  std::string ansi;
  if (!browse->List(folder, &listed) || !QfmNameToHost(name, &ansi)) return false;
  QfmReqFileInfo request;
  request.flag = flag;
  std::snprintf(request.path, sizeof request.path, "%s", ansi.c_str());
  std::vector<ClientRecord> answers;
  // The length is the flag byte, the name and its terminator: "a.txt" makes 1 + 5 + 1 = 7.
  if (!browse->Ask(kQfmCmdFileInfo, &request, static_cast<WORD>(1 + ansi.size() + 1), &answers,
                   [](const ClientRecord& r) { return r.command == kQfmCmdFileInfo || r.command == kQfmCmdStatus; }))
    return false;
  *answer = answers.back();
  return true;
}

}  // namespace

bool BrowseClient::SetAttributes(const std::string& path, BYTE attributes, DWORD* code) {
  ClientRecord answer;
  // True means only that an answer came; whether the peer refused is in the code. The value 255
  // cannot be set this way, because the request takes it as a read.
  if (!AskFileInfo(this, path, attributes, &answer)) return false;
  *code = answer.command == kQfmCmdStatus ? answer.Word(0) : 0;
  return true;
}

bool BrowseClient::Attributes(const std::string& path, BYTE* attributes) {
  ClientRecord answer;
  if (!AskFileInfo(this, path, 255, &answer) || answer.command != kQfmCmdFileInfo) return false;
  const auto info = answer.As<QfmAnsFileInfo>();
  // An answer with an empty name counts as no such entry.
  if (info.name[0] == 0) return false;
  *attributes = info.attributes;
  return true;
}

void BrowseClient::Close() {
  if (!end_) return;
  // Unlike the script client, no record is sent first. The stored start answer outlives the close.
  end_->Stop();
  end_.reset();
}

DWORD ClientSessionKey(const std::string& address, BYTE* choice) {
  QtlAddr addr;
  // Text that is no address ends here, with the choice left unwritten.
  if (!QtlTextToAddr(address, &addr)) return 0;
  // The peer's key-exchange server answers on its procedure-call port.
  BYTE server[8] = {addr.net, kQtlBroadcastPort};
  std::memcpy(server + 2, addr.node, 6);
  BYTE purpose[kQelPurposeBytes] = {};
  QelPurposeDispatch(purpose, 1, 6, "");
  DWORD handle = 0;
  BYTE agreed = 0;
  const WORD rc = QelKeyClientGetKey(server, 180, 3, kQelClientOfferFlag, &handle, purpose, kQelAlgHigh, 8, 8,
                                     &agreed);
  // Written even when the exchange fails, so the returned handle, not the choice, tells whether
  // there is a key.
  if (choice != nullptr) *choice = agreed;
  return rc == 0 ? handle : 0;
}

}  // namespace qfm_client
