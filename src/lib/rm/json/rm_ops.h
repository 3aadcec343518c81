#pragma once
// The operations of the JSON face by key, and what their builders and readers share.
// Each snap-in's file lists its operations; rm_operation.cpp dispatches on the key.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <json/value.h>

#include "lib/base/kx_markup.h"
#include "lib/rm/json/rm_json_values.h"
#include "lib/rm/json/rm_operation.h"

struct RmOpEntry {
  std::int32_t key;  // snapinId * 10000 + opId
  void (*build)(RmOperationImpl& op, KxMarkupElement& body);
  void (*read)(RmOperationImpl& op, const KxMarkupElement* body);
  bool internalOnly = false;
};

constexpr std::int32_t RmKey(std::int32_t snapin, std::int32_t op) { return snapin * 10000 + op; }

std::span<const RmOpEntry> RmDriveAndProcessOps();
std::span<const RmOpEntry> RmEventLogOps();
std::span<const RmOpEntry> RmRegistryOps();
std::span<const RmOpEntry> RmServiceAndShareOps();
std::span<const RmOpEntry> RmConsoleAndSessionOps();
std::span<const RmOpEntry> RmUserAndGroupOps();

// ---- shared pieces ----
// Operation 0 of every snap-in: `Supported` type 2, value 0.
void RmBuildSupportQuery(RmOperationImpl& op, KxMarkupElement& body);
// `Supported` from the required field.
void RmReadSupported(RmOperationImpl& op, const KxMarkupElement* body);
// A request without body fields.
void RmBuildNothing(RmOperationImpl& op, KxMarkupElement& body);
// Success tests; false after HostFailure.
bool RmPassZero(RmOperationImpl& op, const KxMarkupElement* body);
bool RmPassOne(RmOperationImpl& op, const KxMarkupElement* body);
void RmReadZeroOnly(RmOperationImpl& op, const KxMarkupElement* body);
void RmReadOneOnly(RmOperationImpl& op, const KxMarkupElement* body);
// A list request: the record element with the one attribute StartAt (decimal).
void RmBuildStartAtRecord(RmOperationImpl& op, KxMarkupElement& body, const char* field);
// Parses markup into a new element; null when it does not parse.
std::unique_ptr<KxMarkupElement> RmParseMarkup(std::u16string_view text);
// The field's markup; null when the field is absent or does not parse.
std::unique_ptr<KxMarkupElement> RmParseField(const KxMarkupElement* body, const char* field);
// The same, but absent or unparsable is an invalid reply.
std::unique_ptr<KxMarkupElement> RmParseFieldRequired(const KxMarkupElement* body, const char* field);
// UpTo, StartAt and Total from the list element.
void RmSetPaging(Json::Value& result, const KxMarkupElement* list);
// An object per child named `entry`, in order, made by `read`.
Json::Value RmReadEntries(const KxMarkupElement* list, const char* entry,
                          Json::Value (*read)(const KxMarkupElement*));

// Guest file of a reply package: writes `bytes` at `start` (no more than `limit` bytes when
// given) into `name` and cuts the file to `size`; throws RmResponseFailed.
void RmWriteGuestPackage(const std::u16string& name, std::int64_t start,
                         const std::vector<std::uint8_t>& bytes, std::int64_t size);

// Element `i` of a request array, which must be an object, and its name in messages
// ("Users[2]").
std::string RmElementName(const char* array, unsigned index);
const Json::Value& RmJsonElement(const Json::Value& array, unsigned index, const std::string& name);
// The markup of the whole reply body as UTF-8 text.
std::string RmBodyMarkupText(const KxMarkupElement* body);

// A list request whose body is the record element with StartAt, in the field `kField`.
template <const char* kField>
void RmBuildList(RmOperationImpl& op, KxMarkupElement& body) {
  RmBuildStartAtRecord(op, body, kField);
}

// What a list reply holds: its field, its entries and the member they go under, the success
// test (0 none, 1 zero, 2 one), whether a missing or unparsable field is an invalid reply
// (else the Host's failure), and what else the list element gives.
struct RmListShape {
  const char* field;
  const char* entry;
  const char* member;
  Json::Value (*read)(const KxMarkupElement*);
  int test;
  bool required;
  void (*extra)(Json::Value& result, const KxMarkupElement* list);
};
// Reads a list reply of `shape`: the test, UpTo, StartAt and Total, the extra members and
// the entries; the list element for further members, null when the reply failed.
std::unique_ptr<KxMarkupElement> RmReadListReply(RmOperationImpl& op, const KxMarkupElement* body,
                                                 const RmListShape& shape);
template <const RmListShape& kShape>
void RmReadList(RmOperationImpl& op, const KxMarkupElement* body) {
  RmReadListReply(op, body, kShape);
}
