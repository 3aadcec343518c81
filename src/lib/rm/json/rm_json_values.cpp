#include "lib/rm/json/rm_json_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "lib/base/kx_markup.h"
#include "platform/sys/codepage.h"

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Digit(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

std::u16string Widen(const char* name) {
  std::u16string out;
  for (; *name != 0; ++name) out += static_cast<char16_t>(static_cast<unsigned char>(*name));
  return out;
}

const RmNameValuePair* Attr(const KxMarkupElement* element, const char* name) {
  if (element == nullptr) throw RmInvalidResponseData{};
  return element->FindAttribute(Widen(name).c_str());
}

}  // namespace

std::u16string RmUtf8ToWide(std::string_view text) { return pgr::sys::Utf8ToUtf16String(text); }

std::string RmWideToUtf8(std::u16string_view text) { return pgr::sys::Utf16ToUtf8String(text); }

std::u16string RmIntToText(std::int32_t value) { return RmUtf8ToWide(std::to_string(value)); }

std::u16string RmUIntToText(std::uint32_t value) { return RmUtf8ToWide(std::to_string(value)); }

std::u16string RmBytesToBase64(const std::uint8_t* bytes, std::size_t length) {
  std::u16string out;
  out.reserve((length + 2) / 3 * 4);
  for (std::size_t i = 0; i < length; i += 3) {
    const std::size_t n = length - i < 3 ? length - i : 3;
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    out += static_cast<char16_t>(kBase64Alphabet[(group >> 18) & 63]);
    out += static_cast<char16_t>(kBase64Alphabet[(group >> 12) & 63]);
    out += n > 1 ? static_cast<char16_t>(kBase64Alphabet[(group >> 6) & 63]) : u'=';
    out += n > 2 ? static_cast<char16_t>(kBase64Alphabet[group & 63]) : u'=';
  }
  return out;
}

std::u16string RmWideToBase64(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return RmBytesToBase64(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> RmBase64Decode(std::u16string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t group = 0;
  int count = 0;
  auto flush = [&] {
    // n characters give 6n/8 bytes, rounded down.
    const int bytes = count * 6 / 8;
    group <<= 6 * (4 - count);
    for (int b = 0; b < bytes; ++b) out.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * b)));
    group = 0;
    count = 0;
  };
  for (char16_t c : text) {
    if (c == 0) break;
    const int digit = Base64Digit(c);
    if (digit < 0) continue;
    group = (group << 6) | static_cast<std::uint32_t>(digit);
    if (++count == 4) flush();
  }
  if (count > 0) flush();
  return out;
}

std::u16string RmBase64ToBstr(std::u16string_view text) {
  const std::vector<std::uint8_t> bytes = RmBase64Decode(text);
  std::u16string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char16_t unit = bytes[i];
    if (i + 1 < bytes.size()) unit = static_cast<char16_t>(unit | (bytes[i + 1] << 8));
    if (unit == 0) break;
    out += unit;
  }
  return out;
}

std::int64_t RmParseInt64(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  // Accumulated as a negative number, whose range is the wider one.
  std::int64_t value = 0;
  bool clamped = false;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const int digit = text[i] - u'0';
    if (clamped) continue;
    if (value < (kMin + digit) / 10) {
      clamped = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (clamped) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
  if (negative) return value;
  return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

bool RmIsDecimalText(const KxMarkupElement* element) {
  if (element == nullptr) return false;
  const std::u16string& text = element->Text();
  std::size_t i = text.empty() || text[0] != u'-' ? 0 : 1;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < u'0' || text[i] > u'9') return false;
  return true;
}

std::string RmFormatVolumeSerial(std::string_view utf8) {
  if (utf8.empty()) return {};
  const auto value = static_cast<std::uint32_t>(RmParseInt64(RmUtf8ToWide(utf8)));
  char text[16];
  std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(value >> 16),
                static_cast<unsigned>(value & 0xFFFF));
  return text;
}

std::u16string RmEnsureExtension(std::u16string name, std::u16string_view extension) {
  if (name.empty()) return name;
  while (!name.empty() && name.back() == u'.') name.pop_back();
  if (name.size() < extension.size() ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
    name += extension;
  return name;
}

std::u16string RmLocalToWide(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int count = static_cast<int>(bytes.size());
  const int needed = MultiByteToWideChar(CP_ACP, 0, bytes.data(), count, nullptr, 0);
  if (needed <= 0) return {};
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  const int made = MultiByteToWideChar(CP_ACP, 0, bytes.data(), count, out.data(), needed);
  out.resize(made > 0 ? static_cast<std::size_t>(made) : 0);
  return out;
}

std::string RmWideToLocal(std::u16string_view text) {
  if (text.empty()) return {};
  const int count = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(CP_ACP, 0, text.data(), count, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  const int made =
      WideCharToMultiByte(CP_ACP, 0, text.data(), count, out.data(), needed, nullptr, nullptr);
  out.resize(made > 0 ? static_cast<std::size_t>(made) : 0);
  return out;
}

// ---- body fields ----

namespace {

void AddField(KxMarkupElement& body, const char* name, std::u16string_view text, int tag) {
  KxMarkupElement* field = body.AddChild(Widen(name), text);
  field->AddAttribute(u"Type", RmIntToText(tag));
}

}  // namespace

void RmBodyAddType1(KxMarkupElement& body, const char* name, std::int32_t value) {
  AddField(body, name, RmIntToText(value), 1);
}
void RmBodyAddType2(KxMarkupElement& body, const char* name, std::int32_t value) {
  AddField(body, name, RmIntToText(value), 2);
}
void RmBodyAddType3(KxMarkupElement& body, const char* name, std::int32_t value) {
  AddField(body, name, RmIntToText(value), 3);
}
void RmBodyAddText(KxMarkupElement& body, const char* name, std::u16string_view text) {
  AddField(body, name, text, 5);
}
void RmBodyAddRecord(KxMarkupElement& body, const char* name, const KxMarkupElement& record) {
  RmBodyAddText(body, name, record.Serialize());
}
void RmAddAttr(KxMarkupElement& element, const char* name, std::u16string_view value) {
  element.AddAttribute(Widen(name), value);
}

// ---- JSON members ----

void RmJsonThrowMissing(const std::string& name) { throw std::runtime_error("Missing " + name); }
void RmJsonThrowInvalid(const std::string& name) { throw std::runtime_error("Invalid " + name); }

std::int32_t RmJsonValueInt(const Json::Value& value, const std::string& name) {
  if (value.isNull()) RmJsonThrowMissing(name);
  if (!value.isConvertibleTo(Json::intValue)) RmJsonThrowInvalid(name);
  return value.asInt();
}

std::uint32_t RmJsonValueUInt(const Json::Value& value, const std::string& name) {
  if (value.isNull()) RmJsonThrowMissing(name);
  if (!value.isConvertibleTo(Json::uintValue)) RmJsonThrowInvalid(name);
  return value.asUInt();
}

std::u16string RmJsonValueText(const Json::Value& value, const std::string& name) {
  if (value.isNull()) RmJsonThrowMissing(name);
  if (!value.isString()) RmJsonThrowInvalid(name);
  return RmUtf8ToWide(value.asString());
}

std::u16string RmJsonValueTextBase64(const Json::Value& value, const std::string& name) {
  return RmWideToBase64(RmJsonValueText(value, name));
}

const Json::Value& RmJsonCheckArray(const Json::Value& value, const std::string& name) {
  if (value.isNull()) RmJsonThrowMissing(name);
  if (!value.isArray()) RmJsonThrowInvalid(name);
  return value;
}

const Json::Value& RmJsonCheckObject(const Json::Value& value, const std::string& name) {
  if (value.isNull()) RmJsonThrowMissing(name);
  if (!value.isObject()) RmJsonThrowInvalid(name);
  return value;
}

namespace {

const Json::Value& Member(const Json::Value& params, const std::string& name) {
  static const Json::Value kNull;
  const Json::Value& object = RmJsonCheckObject(params, "JSON object");
  const Json::Value* found = object.find(name.data(), name.data() + name.size());
  return found != nullptr ? *found : kNull;
}

}  // namespace

std::int32_t RmJsonGetInt(const Json::Value& params, const std::string& name) {
  return RmJsonValueInt(Member(params, name), name);
}
std::uint32_t RmJsonGetUInt(const Json::Value& params, const std::string& name) {
  return RmJsonValueUInt(Member(params, name), name);
}
std::u16string RmJsonGetText(const Json::Value& params, const std::string& name) {
  return RmJsonValueText(Member(params, name), name);
}
std::u16string RmJsonGetTextBase64(const Json::Value& params, const std::string& name) {
  return RmJsonValueTextBase64(Member(params, name), name);
}
const Json::Value& RmJsonGetArray(const Json::Value& params, const std::string& name) {
  return RmJsonCheckArray(Member(params, name), name);
}
bool RmJsonHasMember(const Json::Value& params, const std::string& name) {
  return params.isObject() && params.isMember(name);
}

std::u16string RmJsonArrayToBase64(const Json::Value& array, const std::string& name,
                                   std::uint32_t* count) {
  std::vector<std::uint8_t> bytes;
  for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
    const std::string item = name + "[" + std::to_string(i) + "]";
    bytes.push_back(static_cast<std::uint8_t>(RmJsonValueUInt(array[i], item) & 0xFF));
  }
  if (count != nullptr) *count = static_cast<std::uint32_t>(bytes.size());
  return RmBytesToBase64(bytes.data(), bytes.size());
}

// ---- reply fields ----

KxMarkupElement* RmFindChild(const KxMarkupElement* parent, const char* name) {
  if (parent == nullptr) throw RmInvalidResponseData{};
  return parent->FindChild(Widen(name).c_str());
}

std::int32_t RmBodyInt(const KxMarkupElement* body, const char* name) {
  const KxMarkupElement* field = RmFindChild(body, name);
  return field == nullptr ? 0 : static_cast<std::int32_t>(RmParseInt64(field->Text()));
}

std::int32_t RmBodyIntRequired(const KxMarkupElement* body, const char* name) {
  const KxMarkupElement* field = RmFindChild(body, name);
  if (field == nullptr) throw RmInvalidResponseData{};
  return static_cast<std::int32_t>(RmParseInt64(field->Text()));
}

std::u16string RmBodyText(const KxMarkupElement* body, const char* name) {
  const KxMarkupElement* field = RmFindChild(body, name);
  return field == nullptr ? std::u16string() : field->Text();
}

bool RmBodyFieldHasType(const KxMarkupElement* body, const char* name, std::int32_t tag) {
  const KxMarkupElement* field = RmFindChild(body, name);
  if (field == nullptr) return false;
  const std::u16string* type = field->GetAttributeValue(u"Type");
  return type != nullptr && static_cast<std::int32_t>(RmParseInt64(*type)) == tag;
}

bool RmBodyFieldEquals(const KxMarkupElement* body, const char* name, std::int32_t tag,
                       std::int32_t value) {
  return RmBodyFieldHasType(body, name, tag) && RmBodyInt(body, name) == value;
}
bool RmBodyFieldEquals1(const KxMarkupElement* body, const char* name, std::int32_t value) {
  return RmBodyFieldEquals(body, name, 1, value);
}
bool RmBodyFieldEquals2(const KxMarkupElement* body, const char* name, std::int32_t value) {
  return RmBodyFieldEquals(body, name, 2, value);
}
bool RmBodyFieldIsText(const KxMarkupElement* body, const char* name) {
  return RmBodyFieldHasType(body, name, 5);
}

Json::Value RmBodyTextToCharCells(const KxMarkupElement* body, const char* name) {
  const std::vector<std::uint8_t> bytes = RmBase64Decode(RmBodyText(body, name));
  Json::Value cells(Json::arrayValue);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    const auto attribute = static_cast<unsigned>(bytes[i + 2] | (bytes[i + 3] << 8));
    Json::Value cell(Json::arrayValue);
    cell.append(RmWideToUtf8(std::u16string_view(&unit, 1)));
    cell.append(Json::Value(static_cast<Json::UInt>(attribute)));
    cells.append(std::move(cell));
  }
  return cells;
}

// ---- attributes ----

std::u16string RmAttrText(const KxMarkupElement* element, const char* name) {
  const RmNameValuePair* attribute = Attr(element, name);
  return attribute == nullptr ? std::u16string() : attribute->Value();
}

bool RmAttrHas(const KxMarkupElement* element, const char* name) {
  return Attr(element, name) != nullptr;
}

std::int64_t RmAttrInt64(const KxMarkupElement* element, const char* name) {
  const RmNameValuePair* attribute = Attr(element, name);
  return attribute == nullptr ? 0 : RmParseInt64(attribute->Value());
}

std::int32_t RmAttrIntOr(const KxMarkupElement* element, const char* name, std::int32_t fallback) {
  const RmNameValuePair* attribute = Attr(element, name);
  return attribute == nullptr ? fallback : static_cast<std::int32_t>(RmParseInt64(attribute->Value()));
}

double RmAttrDouble(const KxMarkupElement* element, const char* name) {
  const std::string text = RmWideToUtf8(RmAttrText(element, name));
  // As the C library reads it in the "C" locale, whatever the process's locale: leading
  // blanks, then the longest number.
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || (text[start] >= '\t' && text[start] <= '\r'))) ++start;
  const char* first = text.data() + start;
  if (first < text.data() + text.size() && *first == '+') ++first;
  double value = 0;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  (void)end;
  // JSON has no infinities or NaNs.
  if (error != std::errc() || !std::isfinite(value)) return 0;
  return value;
}

std::string RmAttrBase64ToUtf8(const KxMarkupElement* element, const char* name) {
  return RmWideToUtf8(RmBase64ToBstr(RmAttrText(element, name)));
}

std::string RmAttrPlainText(const KxMarkupElement* element, const char* name) {
  return RmWideToUtf8(RmAttrText(element, name));
}

Json::Value RmAttrBase64ToStringArray(const KxMarkupElement* element, const char* name) {
  const std::vector<std::uint8_t> bytes = RmBase64Decode(RmAttrText(element, name));
  Json::Value out(Json::arrayValue);
  std::u16string current;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char16_t unit = bytes[i];
    if (i + 1 < bytes.size()) unit = static_cast<char16_t>(unit | (bytes[i + 1] << 8));
    if (unit != 0) {
      current += unit;
      continue;
    }
    if (current.empty()) return out;  // the empty string ends the list
    out.append(RmWideToUtf8(current));
    current.clear();
  }
  // A last string that the data cut before its terminator.
  if (!current.empty()) out.append(RmWideToUtf8(current));
  return out;
}

Json::Value RmAttrBase64ToByteArray(const KxMarkupElement* element, const char* name,
                                    std::uint32_t* first) {
  const std::vector<std::uint8_t> bytes = RmBase64Decode(RmAttrText(element, name));
  Json::Value out(Json::arrayValue);
  for (std::uint8_t b : bytes) out.append(Json::Value(static_cast<Json::UInt>(b)));
  if (first != nullptr) {
    *first = bytes.size() < 4 ? 0
                              : static_cast<std::uint32_t>(bytes[0]) | (bytes[1] << 8) |
                                    (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  }
  return out;
}

Json::Value RmAttrJsonInt(const KxMarkupElement* element, const char* name) {
  return Json::Value(static_cast<Json::Int>(static_cast<std::int32_t>(RmAttrInt64(element, name))));
}

Json::Value RmAttrJsonUInt(const KxMarkupElement* element, const char* name) {
  return Json::Value(static_cast<Json::UInt>(static_cast<std::uint32_t>(RmAttrInt64(element, name))));
}
