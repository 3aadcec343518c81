#pragma once
// The small conversions of the remote-management JSON face, in one place: texts between
// UTF-8, UTF-16 and base64, decimal numbers, the body fields of request tokens, the readers
// of JSON request members with their "Missing"/"Invalid" failures, and the readers of reply
// body fields and list-entry attributes.
//
// JSON readers throw std::runtime_error with "Missing <name>" or "Invalid <name>"; reply
// readers throw RmInvalidResponseData only for a required field that is absent or a null
// element, and never for bad numbers (they read 0 or a partial number).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

class KxMarkupElement;

// A reply that cannot be read (status 4, code -1).
struct RmInvalidResponseData {};
// A Guest file of a request cannot be read, or the request is not allowed here (status 1).
struct RmRequestFailed {
  std::u16string message;
  std::int32_t code;
};
// A Guest file of a reply cannot be written (status 4 with the Windows code).
struct RmResponseFailed {
  std::u16string message;
  std::int32_t code;
};

// ---- texts and numbers ----
std::u16string RmUtf8ToWide(std::string_view text);
// Text that is not well-formed UTF-16 becomes U+FFFD, so the result is always valid UTF-8.
std::string RmWideToUtf8(std::u16string_view text);
std::u16string RmIntToText(std::int32_t value);
std::u16string RmUIntToText(std::uint32_t value);
std::u16string RmBytesToBase64(const std::uint8_t* bytes, std::size_t length);
std::u16string RmWideToBase64(std::u16string_view text);
// Skips every character outside the alphabet and stops at a NUL.
std::vector<std::uint8_t> RmBase64Decode(std::u16string_view text);
// The decoded bytes as UTF-16 code units, up to the first U+0000.
std::u16string RmBase64ToBstr(std::u16string_view text);
// As the C library's 64-bit decimal parser: white space, a sign, digits; clamped.
std::int64_t RmParseInt64(std::u16string_view text);
bool RmIsDecimalText(const KxMarkupElement* element);
// "%04X-%04X" of the low 32 bits of the text's value; empty stays empty.
std::string RmFormatVolumeSerial(std::string_view utf8);
std::u16string RmEnsureExtension(std::u16string name, std::u16string_view extension);
// Bytes of the Host's local (ANSI) code page to UTF-16 and back.
std::u16string RmLocalToWide(std::string_view bytes);
std::string RmWideToLocal(std::u16string_view text);

// ---- body fields of request tokens ----
void RmBodyAddType1(KxMarkupElement& body, const char* name, std::int32_t value);
void RmBodyAddType2(KxMarkupElement& body, const char* name, std::int32_t value);
void RmBodyAddType3(KxMarkupElement& body, const char* name, std::int32_t value);
void RmBodyAddText(KxMarkupElement& body, const char* name, std::u16string_view text);
// A record element's markup as the text of a type-5 field.
void RmBodyAddRecord(KxMarkupElement& body, const char* name, const KxMarkupElement& record);
void RmAddAttr(KxMarkupElement& element, const char* name, std::u16string_view value);

// ---- JSON request members ----
[[noreturn]] void RmJsonThrowMissing(const std::string& name);
[[noreturn]] void RmJsonThrowInvalid(const std::string& name);
std::int32_t RmJsonValueInt(const Json::Value& value, const std::string& name);
std::uint32_t RmJsonValueUInt(const Json::Value& value, const std::string& name);
std::u16string RmJsonValueText(const Json::Value& value, const std::string& name);
std::u16string RmJsonValueTextBase64(const Json::Value& value, const std::string& name);
const Json::Value& RmJsonCheckArray(const Json::Value& value, const std::string& name);
const Json::Value& RmJsonCheckObject(const Json::Value& value, const std::string& name);
std::int32_t RmJsonGetInt(const Json::Value& params, const std::string& name);
std::uint32_t RmJsonGetUInt(const Json::Value& params, const std::string& name);
std::u16string RmJsonGetText(const Json::Value& params, const std::string& name);
std::u16string RmJsonGetTextBase64(const Json::Value& params, const std::string& name);
const Json::Value& RmJsonGetArray(const Json::Value& params, const std::string& name);
bool RmJsonHasMember(const Json::Value& params, const std::string& name);
// Each element by RmJsonValueUInt under "name[i]", its low 8 bits one byte.
std::u16string RmJsonArrayToBase64(const Json::Value& array, const std::string& name,
                                   std::uint32_t* count);

// ---- reply body fields (first match by name) ----
// A null parent throws RmInvalidResponseData.
KxMarkupElement* RmFindChild(const KxMarkupElement* parent, const char* name);
std::int32_t RmBodyInt(const KxMarkupElement* body, const char* name);
std::int32_t RmBodyIntRequired(const KxMarkupElement* body, const char* name);
std::u16string RmBodyText(const KxMarkupElement* body, const char* name);
bool RmBodyFieldHasType(const KxMarkupElement* body, const char* name, std::int32_t tag);
bool RmBodyFieldEquals(const KxMarkupElement* body, const char* name, std::int32_t tag,
                       std::int32_t value);
bool RmBodyFieldEquals1(const KxMarkupElement* body, const char* name, std::int32_t value);
bool RmBodyFieldEquals2(const KxMarkupElement* body, const char* name, std::int32_t value);
bool RmBodyFieldIsText(const KxMarkupElement* body, const char* name);
Json::Value RmBodyTextToCharCells(const KxMarkupElement* body, const char* name);

// ---- attributes of list entries and reply records (a null element throws) ----
std::u16string RmAttrText(const KxMarkupElement* element, const char* name);
bool RmAttrHas(const KxMarkupElement* element, const char* name);
std::int64_t RmAttrInt64(const KxMarkupElement* element, const char* name);
std::int32_t RmAttrIntOr(const KxMarkupElement* element, const char* name, std::int32_t fallback);
double RmAttrDouble(const KxMarkupElement* element, const char* name);
std::string RmAttrBase64ToUtf8(const KxMarkupElement* element, const char* name);
// A plain text attribute as UTF-8 (the token was already read from the local code page).
std::string RmAttrPlainText(const KxMarkupElement* element, const char* name);
Json::Value RmAttrBase64ToStringArray(const KxMarkupElement* element, const char* name);
// `first` (when given) gets the first four bytes as a little-endian number, 0 when fewer.
Json::Value RmAttrBase64ToByteArray(const KxMarkupElement* element, const char* name,
                                    std::uint32_t* first = nullptr);
// Low 32 bits of the attribute as a signed or an unsigned JSON integer.
Json::Value RmAttrJsonInt(const KxMarkupElement* element, const char* name);
Json::Value RmAttrJsonUInt(const KxMarkupElement* element, const char* name);
