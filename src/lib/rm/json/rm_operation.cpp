#include "lib/rm/json/rm_operation.h"

#include <strings.h>

#include <map>
#include <sstream>
#include <stdexcept>

#include <json/reader.h>
#include <json/writer.h>

#include "lib/base/kx_markup.h"
#include "lib/rm/json/rm_ops.h"

namespace {

constexpr std::int32_t kSnapinEventLog = 15002;
constexpr std::int32_t kOpBackup = 305;
constexpr std::int32_t kOpPackage = 1;
// The session driver's "not ready" code, given to a password that may not travel.
constexpr std::int32_t kNotReady = 4098;
constexpr std::int32_t kAccessDenied = 5;

const std::u16string kInvalidIds = u"Invalid snapinId,opId";

template <typename Text>
void Wipe(Text& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size() * sizeof(text[0]));
  text.clear();
}

// Zeroes the string values of a parsed tree in place before it is freed.
void WipeJson(Json::Value& value) {
  if (value.isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (value.getString(&begin, &end) && end > begin)
      explicit_bzero(const_cast<char*>(begin), static_cast<std::size_t>(end - begin));
  } else if (value.isArray() || value.isObject()) {
    for (Json::Value& child : value) WipeJson(child);
  }
}

const std::map<std::int32_t, const RmOpEntry*>& OpTable() {
  static const std::map<std::int32_t, const RmOpEntry*> table = [] {
    std::map<std::int32_t, const RmOpEntry*> out;
    for (auto ops : {RmDriveAndProcessOps(), RmEventLogOps(), RmRegistryOps(),
                     RmServiceAndShareOps(), RmConsoleAndSessionOps(), RmUserAndGroupOps()})
      for (const RmOpEntry& entry : ops) out.emplace(entry.key, &entry);
    return out;
  }();
  return table;
}

std::int32_t HeaderNumber(const KxMarkupElement* header, const char* name) {
  const KxMarkupElement* child = RmFindChild(header, name);
  if (child == nullptr) throw RmInvalidResponseData{};
  return static_cast<std::int32_t>(RmParseInt64(child->Text()));
}

}  // namespace

std::string RmJsonWriteCompact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

std::u16string RmJsonMakeErrorText(std::int32_t code, const std::string& message) {
  Json::Value error(Json::objectValue);
  error["Error"]["code"] = code;
  error["Error"]["message"] = message;
  return RmUtf8ToWide(RmJsonWriteCompact(error));
}

void RmJsonSetHostError(Json::Value& result, const KxMarkupElement* body) {
  const KxMarkupElement* retValue = RmFindChild(body, "RetValue");
  const KxMarkupElement* errorStr = RmFindChild(body, "ErrorStr");
  Json::Value error(Json::objectValue);
  if (RmIsDecimalText(retValue)) {
    error["code"] = static_cast<Json::Int>(static_cast<std::int32_t>(RmParseInt64(retValue->Text())));
    error["message"] = errorStr != nullptr ? RmWideToUtf8(RmBase64ToBstr(errorStr->Text())) : "";
  } else {
    error["code"] = errorStr != nullptr
                        ? static_cast<Json::Int>(static_cast<std::int32_t>(RmParseInt64(errorStr->Text())))
                        : 0;
    error["message"] = retValue != nullptr ? RmWideToUtf8(RmBase64ToBstr(retValue->Text())) : "";
  }
  if (!result.isObject()) result = Json::Value(Json::objectValue);
  result["Error"] = std::move(error);
}

RmOperationImpl::RmOperationImpl(RmKeptValueMap* kept, RmRequestRights rights)
    : kept_(kept), rights_(rights) {}

RmOperationImpl::~RmOperationImpl() {
  Wipe(followUpParameters_);
  Wipe(requestParameters_);
  Wipe(tokenText_);
  WipeJson(parameters_);
  Wipe(errorMessage_);
}

void RmOperationImpl::HostFailure(const KxMarkupElement* body) {
  status_ = 3;
  RmJsonSetHostError(result_, body);
}

void RmOperationImpl::RequireGuestFiles() const {
  if (!rights_.guestFiles)
    throw RmRequestFailed{u"Guest files are open to a desktop container only", kAccessDenied};
}

void RmOperationImpl::RequireCredentials(std::u16string_view password) const {
  if (!password.empty() && !rights_.credentials)
    throw RmRequestFailed{u"A password is not sent without encryption", kNotReady};
}

bool RmOperationImpl::BuildRequestToken(std::int32_t snapinId, std::int32_t opId,
                                        const std::u16string* parameters, bool internal) {
  errorCode_ = 0;
  requestParametersNull_ = parameters == nullptr;
  requestParameters_ = parameters != nullptr ? *parameters : std::u16string();
  std::string utf8 = RmWideToUtf8(requestParameters_);
  {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    builder["allowTrailingCommas"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const bool parsed = reader->parse(utf8.data(), utf8.data() + utf8.size(), &parameters_, &errors);
    Wipe(utf8);
    if (!parsed) {
      errorMessage_ = RmUtf8ToWide(errors);
      return false;
    }
  }
  errorMessage_ = kInvalidIds;
  try {
    if (snapinId == kSnapinEventLog) {
      if (opId == kOpBackup && RmJsonHasMember(parameters_, "ToGuest") &&
          RmJsonGetInt(parameters_, "ToGuest") != 0 && RmJsonHasMember(parameters_, "StartAt") &&
          RmJsonGetInt(parameters_, "StartAt") >= 0) {
        opId = kOpPackage;
      } else if (opId == kOpPackage) {
        return false;
      }
    }
    if (snapinId < 15000 || snapinId > 15010 || opId < 0 || opId > 9999) return false;
    const std::int32_t key = RmKey(snapinId, opId);
    const auto found = OpTable().find(key);
    if (found == OpTable().end() || (found->second->internalOnly && !internal)) return false;

    KxMarkupElement token;
    token.SetName(u"Token");
    KxMarkupElement* header = token.AddChild(u"TokenHeader", u"");
    header->AddChild(u"Operation", RmIntToText(opId));
    header->AddChild(u"SnapinID", RmIntToText(snapinId));
    header->AddChild(u"Status", u"1");
    header->AddChild(u"ErrorCode", u"0");
    header->AddChild(u"TimeStampHi", u"0");
    header->AddChild(u"TimeStampLo", u"0");
    header->AddChild(u"ResponseRequired", u"1");
    KxMarkupElement* body = token.AddChild(u"TokenBody", u"");
    record_ = RmRequestRecord{};
    record_.key = key;
    found->second->build(*this, *body);
    tokenText_ = token.Serialize();
    // The token's fields may hold passwords: the tree goes wiped too.
    // (Same-size assignment overwrites the text's own buffer.)
    for (KxMarkupElement* field : body->GetChildren())
      field->SetText(std::u16string(field->Text().size(), u'\0'));
    errorMessage_.clear();
    return true;
  } catch (const RmRequestFailed& failure) {
    errorMessage_ = failure.message;
    errorCode_ = failure.code;
  } catch (const std::exception& failure) {
    errorMessage_ = RmUtf8ToWide(failure.what());
  } catch (const RmInvalidResponseData&) {
    // A request builder reads no reply; kept for completeness of the boundary.
  }
  Wipe(tokenText_);
  return false;
}

void RmOperationImpl::FailResponse(std::int32_t code, const std::string& message) {
  status_ = 4;
  if (!result_.isObject()) result_ = Json::Value(Json::objectValue);
  Json::Value error(Json::objectValue);
  error["code"] = code;
  error["message"] = message;
  result_["Error"] = std::move(error);
}

void RmOperationImpl::WriteResult() { resultText_ = RmUtf8ToWide(RmJsonWriteCompact(result_)); }

void RmOperationImpl::ReadResponseToken(std::string_view response, const RmRequestRecord* request) {
  if (const std::size_t nul = response.find('\0'); nul != std::string_view::npos)
    response = response.substr(0, nul);
  responseText_.assign(response);
  answered_ = request;
  const std::u16string wide = RmLocalToWide(responseText_);
  try {
    KxMarkupElement token;
    if (wide.empty() || token.Parse(wide.c_str()) == nullptr) throw RmInvalidResponseData{};
    const KxMarkupElement* header = RmFindChild(&token, "TokenHeader");
    const KxMarkupElement* body = RmFindChild(&token, "TokenBody");
    if (header == nullptr || body == nullptr) throw RmInvalidResponseData{};
    const std::int32_t opId = HeaderNumber(header, "Operation");
    const std::int32_t snapinId = HeaderNumber(header, "SnapinID");
    if (HeaderNumber(header, "ErrorCode") != 0) throw RmInvalidResponseData{};
    if (snapinId < 15000 || snapinId > 15010 || opId < 0 || opId > 9999)
      throw RmInvalidResponseData{};
    const std::int32_t key = RmKey(snapinId, opId);
    if (request != nullptr && request->key != key) throw RmInvalidResponseData{};
    const auto found = OpTable().find(key);
    if (found == OpTable().end()) throw RmInvalidResponseData{};
    found->second->read(*this, body);
  } catch (const RmResponseFailed& failure) {
    FailResponse(failure.code, RmWideToUtf8(failure.message));
  } catch (const RmInvalidResponseData&) {
    FailResponse(-1, "Invalid RM response:\r\n" + RmWideToUtf8(wide));
  } catch (const std::exception&) {
    FailResponse(-1, "Invalid RM response:\r\n" + RmWideToUtf8(wide));
  }
  WriteResult();
}

bool RmOperationImpl::SetFollowUpRequest(std::int32_t snapinId, std::int32_t opId,
                                         std::u16string parameters) {
  if (followUpOpId_ != 0) return false;
  followUpSnapinId_ = snapinId;
  followUpOpId_ = opId;
  followUpParameters_ = std::move(parameters);
  return true;
}

bool RmOperationImpl::TakeFollowUpRequest(std::int32_t* snapinId, std::int32_t* opId,
                                          std::u16string* parameters) {
  if (followUpOpId_ == 0) return false;
  *snapinId = followUpSnapinId_;
  *opId = followUpOpId_;
  *parameters = followUpParameters_;
  followUpOpId_ = 0;
  return true;
}

std::u16string RmOperationImpl::GetKeptValue(const std::string& name) {
  return kept_ != nullptr ? kept_->Get(name) : std::u16string();
}

void RmOperationImpl::SetKeptValue(const std::string& name, std::u16string value) {
  if (kept_ != nullptr) kept_->Set(name, std::move(value));
}

// ---- shared pieces of the operations ----

void RmBuildSupportQuery(RmOperationImpl&, KxMarkupElement& body) {
  RmBodyAddType2(body, "Supported", 0);
}

void RmReadSupported(RmOperationImpl& op, const KxMarkupElement* body) {
  op.Result()["Supported"] = RmBodyIntRequired(body, "Supported");
}

void RmBuildNothing(RmOperationImpl&, KxMarkupElement&) {}

bool RmPassZero(RmOperationImpl& op, const KxMarkupElement* body) {
  if (RmBodyFieldEquals1(body, "RetValue", 0)) return true;
  op.HostFailure(body);
  return false;
}

bool RmPassOne(RmOperationImpl& op, const KxMarkupElement* body) {
  if (RmBodyFieldEquals2(body, "RetValue", 1)) return true;
  op.HostFailure(body);
  return false;
}

void RmReadZeroOnly(RmOperationImpl& op, const KxMarkupElement* body) { RmPassZero(op, body); }
void RmReadOneOnly(RmOperationImpl& op, const KxMarkupElement* body) { RmPassOne(op, body); }

void RmBuildStartAtRecord(RmOperationImpl& op, KxMarkupElement& body, const char* field) {
  KxMarkupElement record;
  RmAddAttr(record, "StartAt", RmIntToText(RmJsonGetInt(op.Params(), "StartAt")));
  RmBodyAddRecord(body, field, record);
}

std::unique_ptr<KxMarkupElement> RmParseMarkup(std::u16string_view text) {
  auto element = std::make_unique<KxMarkupElement>();
  const std::u16string terminated(text);
  if (element->Parse(terminated.c_str()) == nullptr) return nullptr;
  return element;
}

std::unique_ptr<KxMarkupElement> RmParseField(const KxMarkupElement* body, const char* field) {
  const KxMarkupElement* found = RmFindChild(body, field);
  return found == nullptr ? nullptr : RmParseMarkup(found->Text());
}

std::unique_ptr<KxMarkupElement> RmParseFieldRequired(const KxMarkupElement* body,
                                                      const char* field) {
  auto parsed = RmParseField(body, field);
  if (parsed == nullptr) throw RmInvalidResponseData{};
  return parsed;
}

void RmSetPaging(Json::Value& result, const KxMarkupElement* list) {
  result["UpTo"] = RmAttrJsonInt(list, "UpTo");
  result["StartAt"] = RmAttrJsonInt(list, "StartAt");
  result["Total"] = RmAttrJsonInt(list, "Total");
}

Json::Value RmReadEntries(const KxMarkupElement* list, const char* entry,
                          Json::Value (*read)(const KxMarkupElement*)) {
  Json::Value out(Json::arrayValue);
  const std::u16string name = RmUtf8ToWide(entry);
  for (const KxMarkupElement* child : list->GetChildren())
    if (child->Name() == name) out.append(read(child));
  return out;
}

std::string RmElementName(const char* array, unsigned index) {
  return std::string(array) + "[" + std::to_string(index) + "]";
}

const Json::Value& RmJsonElement(const Json::Value& array, unsigned index, const std::string& name) {
  return RmJsonCheckObject(array[static_cast<Json::ArrayIndex>(index)], name);
}

std::string RmBodyMarkupText(const KxMarkupElement* body) {
  if (body == nullptr) throw RmInvalidResponseData{};
  return RmWideToUtf8(body->Serialize());
}

bool RmResponseIsEcho(std::string_view response) {
  if (const std::size_t nul = response.find('\0'); nul != std::string_view::npos)
    response = response.substr(0, nul);
  const std::u16string wide = RmLocalToWide(response);
  KxMarkupElement token;
  if (wide.empty() || token.Parse(wide.c_str()) == nullptr) return false;
  const KxMarkupElement* header = token.FindChild(u"TokenHeader");
  const KxMarkupElement* required = header != nullptr ? header->FindChild(u"ResponseRequired") : nullptr;
  return required != nullptr && RmParseInt64(required->Text()) != 0;
}

std::unique_ptr<KxMarkupElement> RmReadListReply(RmOperationImpl& op, const KxMarkupElement* body,
                                                 const RmListShape& shape) {
  if (shape.test == 1 && !RmPassZero(op, body)) return nullptr;
  if (shape.test == 2 && !RmPassOne(op, body)) return nullptr;
  auto list = shape.required ? RmParseFieldRequired(body, shape.field) : RmParseField(body, shape.field);
  if (list == nullptr) {
    op.HostFailure(body);
    return nullptr;
  }
  RmSetPaging(op.Result(), list.get());
  if (shape.extra != nullptr) shape.extra(op.Result(), list.get());
  op.Result()[shape.member] = RmReadEntries(list.get(), shape.entry, shape.read);
  return list;
}
