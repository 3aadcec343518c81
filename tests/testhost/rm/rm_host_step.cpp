/*
 * Drives one scripted step of the bridge. RunStep receives Guest records, picks out the
 * remote-management commands, feeds their bytes to the token server and sends its answers back,
 * until enough requests have come or the call ends. It then compares the server's counts with the
 * step's options. The server outlives the step, so requests are counted from its state on entry,
 * while starts, stops and Guest answers are totals of the call.
 */
#include "rm_host_step.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "guest_rc_records.h"

namespace pgr_testhost::rm {

namespace {

// Takes one to ten decimal digits and nothing else, so a sign or a blank fails; `value` is written
// only on success.
bool ParseLong(const std::string& text, long* value) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *value = std::strtol(text.c_str(), nullptr, 10);
  return true;
}

std::string Describe(const testhost::RmTokenServer::Request& request) {
  return std::to_string(request.snapin) + "/" + std::to_string(request.operation);
}

}  // namespace

// A null `code` asks for two parts, otherwise three are needed, so 15000/5 fails for a caller that
// passes `code`. The outputs are written from left to right, and a bad later part can leave
// earlier ones set.
bool ParseOperation(const std::string& text, long* snapin, long* operation, long* code) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
  if (parts.size() != (code != nullptr ? 3u : 2u)) return false;
  return ParseLong(parts[0], snapin) && ParseLong(parts[1], operation) &&
         (code == nullptr || ParseLong(parts[2], code));
}

StepEnd RunStep(const Step& s, const StepIo& io, testhost::RmTokenServer* server, std::string* detail) {
  const bool untilHangup = s.Get("hangup", "0") != "0";
  if (s.Has("fail")) {
    long snapin = 0, operation = 0, code = 0;
    if (!ParseOperation(s.Get("fail"), &snapin, &operation, &code)) {
      *detail = "fail= is not SNAPIN/OPERATION/CODE: " + s.Get("fail");
      return StepEnd::kMismatched;
    }
    server->failSnapin = snapin;
    server->failOperation = operation;
    server->failErrorCode = code;
  }
  const std::size_t first = server->requests.size();
  // With three requests already served and requests=2, first is 3 and wanted is 5.
  const std::size_t wanted = first + std::stoul(s.Get("requests", untilHangup ? "0" : "1"));
  // A step does not wait for the Guest's answer to its last reply: the Guest may send its
  // next request first, and that request belongs to the next step.
  auto settled = [&] { return server->requests.size() >= wanted; };
  std::string why;
  bool hungUp = false;
  while (untilHangup || !settled()) {
    Bytes record;
    const std::uint8_t rc = io.receive(&record, io.timeoutMs);
    if (rc != 0) {
      // Only a hangup step takes a code other than `pending` as its normal end; a timeout is a
      // mismatch in both modes.
      if (untilHangup && rc != io.pending) {
        hungUp = true;
        break;
      }
      *detail = "no record (code " + std::to_string(rc) + ") after " +
                std::to_string(server->requests.size() - first) + " requests";
      return StepEnd::kMismatched;
    }
    std::vector<rc::GuestCommand> commands;
    if (!rc::WalkGuestRecord(record, &commands, &why)) {
      *detail = why;
      return StepEnd::kMismatched;
    }
    // The bridge bytes of one Guest record are joined before they are fed; a send without any is
    // passed over.
    std::vector<std::uint8_t> bridge;
    for (const rc::GuestCommand& c : commands) {
      if (c.code != rc::kCmdRemoteManagement) continue;
      bridge.insert(bridge.end(), record.begin() + static_cast<long>(c.offset),
                    record.begin() + static_cast<long>(c.offset + c.length));
    }
    if (bridge.empty()) continue;
    std::vector<std::uint8_t> answer = server->Feed(bridge);
    if (!server->errors.empty()) {
      *detail = "the Guest's bridge records: " + server->errors.front();
      return StepEnd::kMismatched;
    }
    if (answer.empty()) continue;
    answer.push_back(0);
    if (io.send(answer) != 0) {
      *detail = "the Host's bridge records did not go";
      return StepEnd::kMismatched;
    }
  }
  std::string ops;
  for (std::size_t i = first; i < server->requests.size(); ++i) {
    ops += (ops.empty() ? "" : ",") + Describe(server->requests[i]);
  }
  *detail = std::to_string(server->requests.size() - first) + " requests (" + ops + "), " +
            std::to_string(server->starts) + " starts, " + std::to_string(server->stops) + " stops, " +
            std::to_string(server->answersFromGuest.size()) + " Guest answers";
  // Replies the timing and unpaired knobs sent to no waiting request are answered as
  // dropped (9), and only those.
  std::size_t dropped = 0;
  // With one unpaired reply the answers 0, 9, 0 pass, but a second 9 is a mismatch. The list
  // covers the whole call, so the count starts again from its beginning in each step.
  for (std::uint32_t value : server->answersFromGuest) {
    if (value == 9 && dropped < server->unpairedReplies) {
      ++dropped;
      continue;
    }
    if (value != 0) {
      *detail += ", a Guest answer was " + std::to_string(value);
      return StepEnd::kMismatched;
    }
  }
  // One Guest record can carry several requests, so the loop may end with more than were wanted,
  // not just the exact number.
  if (server->requests.size() != wanted && !untilHangup) {
    *detail += " (wanted " + std::to_string(wanted - first) + ")";
    return StepEnd::kMismatched;
  }
  if (s.Has("ops") && ops != s.Get("ops")) {
    *detail += " (wanted " + s.Get("ops") + ")";
    return StepEnd::kMismatched;
  }
  if (s.Has("stops") && std::to_string(server->stops) != s.Get("stops")) {
    *detail += " (wanted " + s.Get("stops") + " stops)";
    return StepEnd::kMismatched;
  }
  if (server->starts != 1) {
    *detail += " (wanted one start)";
    return StepEnd::kMismatched;
  }
  // Checked only after a hangup, because an earlier step may end with its last reply still
  // unanswered.
  if (untilHangup && server->answersFromGuest.size() != static_cast<std::size_t>(server->replies)) {
    *detail += " (wanted " + std::to_string(server->replies) + " Guest answers)";
    return StepEnd::kMismatched;
  }
  return hungUp ? StepEnd::kHungUp : StepEnd::kMatched;
}

}  // namespace pgr_testhost::rm
