#pragma once
// The remote-management JSON face: turns a container's operation (snap-in id, operation
// id, JSON parameters) into the request token the Host reads, and the Host's reply token
// into the JSON result with its status. The session driver owns the request ids, the
// sending and the event; it makes one RmOperationImpl for each request and each reply.
//
// Failures inside a conversion are exceptions that the conversion catches itself: callers
// see a bool (request building) or a status (reply reading).
//
// Statuses: 0 done, 1 the request could not be built (the driver's), 2 not sent (the
// driver's), 3 the Host reported a failure, 4 the reply could not be read.
//
// Threads: a context belongs to one thread; the kept-value map locks itself.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <json/value.h>

#include "lib/rm/json/rm_json_values.h"
#include "lib/rm/json/rm_kept_values.h"

class KxMarkupElement;

class RmOperationImpl {
 public:
  using request_failed = RmRequestFailed;
  using invalid_response_data = RmInvalidResponseData;
  using response_failed = RmResponseFailed;

  explicit RmOperationImpl(RmKeptValueMap* kept, RmRequestRights rights = {});
  // Wipes the copies of the parameters and of the token (they may hold passwords).
  ~RmOperationImpl();
  RmOperationImpl(const RmOperationImpl&) = delete;
  RmOperationImpl& operator=(const RmOperationImpl&) = delete;

  // True: TokenText() is ready to send. False: ErrorMessage() and ErrorCode() say why.
  // `parameters` may be null (a null COM string). `internal` only for the driver's own
  // requests (its handshake and follow-ups).
  bool BuildRequestToken(std::int32_t snapinId, std::int32_t opId,
                         const std::u16string* parameters, bool internal);
  // Reads `response` by its length (a NUL inside ends the text). `request`, when known, is
  // what was kept of the request it answers: a reply of another key is invalid, and a
  // registry export may write only into the file the request named.
  void ReadResponseToken(std::string_view response, const RmRequestRecord* request = nullptr);

  bool SetFollowUpRequest(std::int32_t snapinId, std::int32_t opId, std::u16string parameters);
  bool TakeFollowUpRequest(std::int32_t* snapinId, std::int32_t* opId, std::u16string* parameters);

  std::u16string GetKeptValue(const std::string& name);
  void SetKeptValue(const std::string& name, std::u16string value);

  const std::u16string& TokenText() const { return tokenText_; }
  const std::u16string& ErrorMessage() const { return errorMessage_; }
  std::int32_t ErrorCode() const { return errorCode_; }
  const std::u16string& ResultText() const { return resultText_; }
  std::int32_t Status() const { return status_; }
  bool NoResult() const { return noResult_; }
  // What the driver keeps of a built request until its reply.
  const RmRequestRecord& Request() const { return record_; }

  // ---- for the operations ----
  const Json::Value& Params() const { return parameters_; }
  Json::Value& Result() { return result_; }
  const RmRequestRights& Rights() const { return rights_; }
  // The request being answered (null when the driver knows none).
  const RmRequestRecord* Answered() const { return answered_; }
  RmRequestRecord& RequestRecord() { return record_; }
  void SetNoResult() { noResult_ = true; }
  // Status 3 with the Host's RetValue and ErrorStr in the result.
  void HostFailure(const KxMarkupElement* body);
  // Refuses a request that touches Guest files from a container that may not (code 5).
  void RequireGuestFiles() const;
  // Refuses a request that would carry a non-empty password on a channel that may not.
  void RequireCredentials(std::u16string_view password) const;

 private:
  void WriteResult();
  void FailResponse(std::int32_t code, const std::string& message);

  std::u16string followUpParameters_;
  std::int32_t followUpOpId_ = 0;
  std::int32_t followUpSnapinId_ = 0;
  std::u16string requestParameters_;
  bool requestParametersNull_ = true;
  std::u16string tokenText_;
  Json::Value parameters_;
  std::u16string resultText_;
  std::string responseText_;
  Json::Value result_;
  std::int32_t status_ = 0;
  std::u16string errorMessage_;
  std::int32_t errorCode_ = 0;
  RmKeptValueMap* kept_;
  bool noResult_ = false;
  RmRequestRights rights_;
  RmRequestRecord record_;
  const RmRequestRecord* answered_ = nullptr;
};

// The error object {"Error":{"code":<code>,"message":"<message>"}} as compact text.
std::u16string RmJsonMakeErrorText(std::int32_t code, const std::string& message);
// Puts the Host's failure (RetValue, ErrorStr) into `result` as its Error member.
void RmJsonSetHostError(Json::Value& result, const KxMarkupElement* body);
// jsoncpp's compact text with one line feed at the end.
std::string RmJsonWriteCompact(const Json::Value& value);
// Whether a reply token still asks for a reply (ResponseRequired not 0): the echo of a
// request, which answers nothing. Reads `response` by its length.
bool RmResponseIsEcho(std::string_view response);
