/*
 * Plays the Guest's side of a call to the test Host, one step at a time. Connect opens the station
 * and makes the call, and path_ is then built over call_ to carry framed records. OpenSession runs
 * dispatch, key exchange, stream stacking and the init record in that order. The dispatch steps
 * use the bare call_ while Send and Receive go through path_, so both need a successful Connect
 * first.
 */
#include "scripted_guest.h"

#include <cstdlib>
#include <fstream>

#include "lib/qel/qel_client.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_derive.h"
#include "host_login_records.h"
#include "lib/base/InteropConstants.h"
#include "lib/qtl/qtl3_stream.h"

namespace pgr_testhost {

namespace {
// Goes into the key request and into the stream stacking, so a change here alters both together.
constexpr BYTE kCryptLevel = 12;
constexpr BYTE kCompressLevel = 2;
}  // namespace

bool ScriptedGuest::Connect(const GuestLine& line, const std::string& hostName, std::string* error) {
  pgr_test_line::StationOptions options;
  options.real = line.kind;
  options.id = 2;
  options.name = "GUEST";
  // A descriptor wins over `kind`: the addresses, port and proxy of the line are then left unused.
  if (line.fd >= 0) {
    options.real = pgr_test_line::RealLine::kNone;
    options.form = line.form;
    options.fd = line.fd;
    options.keyExchange = true;
    options.plan = line.plan;
  } else if (line.kind == pgr_test_line::RealLine::kTcp) {
    options.callLine = true;
    options.peerAddress = line.hostAddress;
    options.peerPort = line.port;
    options.proxy = line.proxy;
  } else {
    options.ownAddress = line.ownAddress;
    options.peerAddress = line.hostAddress;
    options.ownPort = line.port;
  }
  if (!station_.Open(options, error)) return false;
  // Set before the call is tried, so that Close still closes the station when Call fails below.
  open_ = true;
  // Every choice may be asked for, down to "None".
  QelSetMinAlgChoice(kQelAlgNone);
  // Capture starts before the call, so the bytes that set the call up are in the relay's copy too.
  if (line.fd >= 0) station_.relay()->SetCapture(true);
  if (const BYTE rc = station_.Call(hostName, &call_, line.callTimeoutMs); rc != 0) {
    *error = "the call failed with " + std::to_string(rc);
    return false;
  }
  path_ = std::make_unique<RecordPath>(call_);
  return true;
}

// The old path goes before call_ is replaced, because it was built over that call. After a false
// return path_ is null, so Send, Receive and path() must not be used until another CallAgain
// succeeds.
bool ScriptedGuest::CallAgain(const std::string& hostName, std::string* error) {
  if (path_) path_->ReleaseStreams(2000);
  path_.reset();
  call_ = nullptr;
  if (const BYTE rc = station_.Call(hostName, &call_, 30000); rc != 0) {
    *error = "the second call failed with " + std::to_string(rc);
    return false;
  }
  path_ = std::make_unique<RecordPath>(call_);
  return true;
}

void ScriptedGuest::Close() {
  if (!open_) return;
  open_ = false;
  station_.Close();
}

BYTE ScriptedGuest::SendDispatch(std::uint8_t code, std::uint16_t type, DWORD timeoutMs) {
  DispatchRecord d;
  d.code = code;
  d.word = type;
  return SendRecord(call_, WriteDispatch(d), timeoutMs);
}

BYTE ScriptedGuest::ReceiveDispatchAnswer(DispatchRecord* answer, std::string* why, DWORD timeoutMs) {
  Bytes record;
  const BYTE rc = ReceiveRecord(call_, &record, timeoutMs);
  if (rc != 0) {
    *why = "no answer: " + std::to_string(rc);
    return rc;
  }
  // 0xFF marks an answer that came but could not be read; a failed receive returns its own code
  // above.
  return ReadDispatch(record, answer, why) ? 0 : 0xFF;
}

WORD ScriptedGuest::KeyAndStack(std::uint8_t code, std::uint16_t type, BYTE wanted, BYTE* actual,
                                BYTE* streamCode, DWORD timeoutMs) {
  BYTE purpose[kQelPurposeBytes];
  QelPurposeDispatch(purpose, code, type, "");
  // The Host's key-exchange server: the procedure-call port of the far end of the call.
  BYTE address[8] = {call_->remote.net, kQtlBroadcastPort};
  // The eight bytes are net (0), port (1) and the six node bytes (2 to 7).
  std::copy(call_->remote.node, call_->remote.node + 6, address + 2);
  DWORD handle = 0;
  *actual = 255;
  const WORD rc = QelKeyClientGetKey(address, 180, 3, kQelClientOfferFlag, &handle, purpose, wanted, kCryptLevel,
                                     kCryptLevel, actual);
  *streamCode = 0xFF;
  if (rc != 0) return rc;
  *streamCode = path_->StackStreams(kQtl3TypeCrypt, kQtl3TypeCrypt, handle, kCryptLevel, kCompressLevel, timeoutMs);
  // Zero speaks for the key exchange alone. The caller must also look at `streamCode`, which stays
  // 0xFF when stacking was not reached.
  return 0;
}

BYTE ScriptedGuest::HangUp(DWORD timeoutMs) { return HangUpPort(call_, timeoutMs); }

bool ScriptedGuest::OpenSession(std::uint8_t code, BYTE wanted, std::string* error) {
  if (const BYTE rc = SendDispatch(code, 6); rc != 0) {
    *error = "the dispatch did not go out: " + std::to_string(rc);
    return false;
  }
  DispatchRecord answer;
  if (ReceiveDispatchAnswer(&answer, error) != 0) return false;
  BYTE actual = 0, streams = 0;
  // With a key failure of 5 the text ends in "5/255"; with good keys and a stacking code of 3 it
  // ends in "0/3".
  if (const WORD rc = KeyAndStack(code, 6, wanted, &actual, &streams); rc != 0 || streams != 0) {
    *error = "keys or streams failed: " + std::to_string(rc) + "/" + std::to_string(streams);
    return false;
  }
  GuestInit init;
  init.recvSize = 42000;
  init.flags = 0x0080;
  init.sessionType = 6;
  init.name = "GUEST";
  init.flagsEx = 0x04000000;
  init.build = pgr::interop::kGuestBuildNumber;
  init.flagsEx2 = 4;
  if (const BYTE rc = Send(WriteGuestInit(init)); rc != 0) {
    *error = "the Guest init did not go out: " + std::to_string(rc);
    return false;
  }
  return true;
}

bool ScriptedGuest::ReadInitInfo(InitInfo* info, std::string* error) {
  Bytes record;
  if (const BYTE rc = Receive(&record); rc != 0) {
    *error = "no init info: " + std::to_string(rc);
    return false;
  }
  // Qualified because the plain name would find this member, which hides the free function.
  return pgr_testhost::ReadInitInfo(record, info, error);
}

bool ScriptedGuest::ReceiveAnswer(std::uint8_t code, Bytes* record, std::string* error) {
  if (const BYTE rc = Receive(record); rc != 0) {
    *error = "no record: " + std::to_string(rc);
    return false;
  }
  // The empty test must come first, since it guards the read of byte 0.
  if (record->empty() || (*record)[0] != code) {
    *error = "wanted a record " + Hex(Bytes{code}) + ", came " + Describe(*record);
    return false;
  }
  return true;
}

Bytes ScriptedGuest::AccessProof(const Bytes& secret) {
  Bytes status;
  if (CryptStatus(call_, &status, 20000) != 0) return {};
  return pgr_testhost::AccessProof(secret, status);
}

}  // namespace pgr_testhost
