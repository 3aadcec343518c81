#pragma once
// The test Host's remote-management token server: the server half of the bridge's records
// (tag 'H' from the Host, 'I' from the Guest), written from the record layout apart from
// the Guest's bridge, and a token server that answers request tokens.
//
// Records: 0 tag, 1 type (0 start, 1 stop, 2 data with more to come, 3 last data part,
// 4 answer), 2 kind, 3 encoding (1 plain), 4 flags, 5 sequence (32 bits LE), 9 data length
// n (32 bits LE), 13 n data bytes. The server answers every start and every complete
// message with 0, then sends its reply as one plain last-part record.
//
// Replies have the request's Operation and SnapinID, Status 1, ResponseRequired 0 and
// ErrorCode 0; the Host-information request 15000/5 gets "HostVer" type 2 = 4, any other
// request "RetValue" type 1 = 0, unless a body is set for its key. Knobs: a Host error code
// for one operation, an echo (ResponseRequired 1) in place of the reply, no reply at all,
// and the reply body of a key.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "rm_management.h"

namespace testhost {

class RmTokenServer {
 public:
  struct Request {
    long snapin = 0;
    long operation = 0;
    long responseRequired = 0;
    std::string markup;
  };

  // ---- knobs ----
  long failSnapin = 0, failOperation = 0, failErrorCode = 0;  // rm.errorcode for one op
  bool echo = false;      // answer with the request's echo (ResponseRequired 1)
  bool silent = false;    // take requests, never reply
  std::map<long, std::string> bodies;  // reply body by snap-in * 10000 + operation
  // The management role: when set, it answers every request (bodies and the knobs above
  // still win).
  RmManagementHost* management = nullptr;
  // rm.unpaired: the reply names another snap-in, or carries Status 4.
  long replySnapin = 0;
  bool status4 = false;
  bool unpairedOnce = false;  // the three above apply to the next reply only
  // rm.timing: each reply sent twice, or held back and sent after the next one's.
  bool twice = false;
  bool swapped = false;

  // ---- what the Guest sent ----
  std::vector<Request> requests;
  int starts = 0;
  int stops = 0;
  std::vector<std::uint32_t> answersFromGuest;  // values of the Guest's answers
  int replies = 0;                              // replies sent (each wants a Guest answer)
  std::size_t unpairedReplies = 0;              // of them sent to no waiting request
  std::vector<std::string> errors;              // what the server could not read

  // Reads the Guest's records and returns the Host's records in answer.
  std::vector<std::uint8_t> Feed(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
      if (bytes.size() - at < 13) {
        errors.push_back("cut record header");
        break;
      }
      const std::uint8_t* r = bytes.data() + at;
      const std::uint32_t sequence = Le32(r + 5);
      const std::uint32_t length = Le32(r + 9);
      if (bytes.size() - at - 13 < length) {
        errors.push_back("cut record data");
        break;
      }
      if (r[0] != 'I') errors.push_back("tag " + std::to_string(r[0]));
      if (r[3] != 1 && length != 0) errors.push_back("packed record");
      const std::string data(reinterpret_cast<const char*>(r + 13), length);
      switch (r[1]) {
        case 0:
          ++starts;
          Put(out, 4, sequence, std::string(1, '\0'));
          break;
        case 1:
          ++stops;
          break;
        case 2:
          pending_ += data;
          break;
        case 3:
          pending_ += data;
          Put(out, 4, sequence, std::string(1, '\0'));
          Answer(out, pending_);
          pending_.clear();
          break;
        case 4:
          answersFromGuest.push_back(length != 0 ? static_cast<std::uint8_t>(data[0]) : 0xFFu);
          break;
        default:
          errors.push_back("record type " + std::to_string(r[1]));
      }
      at += 13 + length;
    }
    return out;
  }

  static std::string Text(const std::string& markup, const std::string& name) {
    const std::string open = "<" + name + ">";
    const std::size_t start = markup.find(open);
    if (start == std::string::npos) return {};
    const std::size_t end = markup.find("</" + name + ">", start);
    if (end == std::string::npos) return {};
    return markup.substr(start + open.size(), end - start - open.size());
  }

 private:
  static std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }

  void Put(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint32_t sequence,
           const std::string& data) {
    const std::uint8_t header[13] = {'H', type, 0, 1, 0,
                                     static_cast<std::uint8_t>(sequence),
                                     static_cast<std::uint8_t>(sequence >> 8),
                                     static_cast<std::uint8_t>(sequence >> 16),
                                     static_cast<std::uint8_t>(sequence >> 24),
                                     static_cast<std::uint8_t>(data.size()),
                                     static_cast<std::uint8_t>(data.size() >> 8),
                                     static_cast<std::uint8_t>(data.size() >> 16),
                                     static_cast<std::uint8_t>(data.size() >> 24)};
    out.insert(out.end(), header, header + 13);
    out.insert(out.end(), data.begin(), data.end());
  }

  void Answer(std::vector<std::uint8_t>& out, std::string message) {
    if (const std::size_t nul = message.find('\0'); nul != std::string::npos) {
      message.resize(nul);
    } else {
      errors.push_back("token without its NUL");
    }
    Request request;
    request.markup = message;
    const std::string header = Text(message, "TokenHeader");
    request.snapin = std::strtol(Text(header, "SnapinID").c_str(), nullptr, 10);
    request.operation = std::strtol(Text(header, "Operation").c_str(), nullptr, 10);
    request.responseRequired = std::strtol(Text(header, "ResponseRequired").c_str(), nullptr, 10);
    if (header.empty()) errors.push_back("token without header");
    requests.push_back(request);
    if (silent) return;
    long errorCode = 0;
    if (request.snapin == failSnapin && request.operation == failOperation) errorCode = failErrorCode;
    const auto set = bodies.find(request.snapin * 10000 + request.operation);
    RmHostRequest read;
    const std::string body = set != bodies.end() ? set->second
                             : management != nullptr && RmHostReadRequest(message, &read) ? management->Body(read)
                             : request.snapin == 15000 && request.operation == 5
                                 ? "<HostVer Type=\"2\">4</HostVer>"
                                 : "<RetValue Type=\"1\">0</RetValue>";
    // The header's order keeps Operation and SnapinID in the first 99 bytes, where the
    // Guest's bridge reads the route that pairs the reply with its buffer.
    std::string reply = "<Token><TokenHeader><Operation>" + std::to_string(request.operation) +
                        "</Operation><SnapinID>" + std::to_string(replySnapin != 0 ? replySnapin : request.snapin) +
                        "</SnapinID><Status>" + (status4 ? "4" : "1") + "</Status><ErrorCode>" + std::to_string(errorCode) +
                        "</ErrorCode><TimeStampHi>0</TimeStampHi><TimeStampLo>0</TimeStampLo>"
                        "<ResponseRequired>" + (echo ? "1" : "0") +
                        "</ResponseRequired></TokenHeader><TokenBody>" + body +
                        "</TokenBody></Token>";
    reply.push_back('\0');
    if (swapped && held_.empty()) {
      held_ = reply;
      return;
    }
    Put(out, 3, ++sequence_, reply);
    ++replies;
    if (twice) {
      Put(out, 3, ++sequence_, reply);
      ++replies;
      ++unpairedReplies;
    }
    if (replySnapin != 0) ++unpairedReplies;
    if (unpairedOnce) {
      echo = status4 = unpairedOnce = false;
      replySnapin = 0;
    }
    if (!held_.empty()) {
      Put(out, 3, ++sequence_, held_);
      ++replies;
      held_.clear();
    }
  }

  std::string pending_;
  std::string held_;
  std::uint32_t sequence_ = 0x4000;
};

}  // namespace testhost
