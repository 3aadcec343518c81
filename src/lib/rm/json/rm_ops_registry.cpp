// Snap-in 15004: the Host's registry, with imports sent and exports fetched in packages.

#include "lib/rm/json/rm_guest_file.h"
#include "lib/rm/json/rm_ops.h"

namespace {

constexpr std::int32_t kRegistry = 15004;
constexpr std::size_t kFilePackageBytes = 4096;
constexpr std::size_t kTextPackageUnits = 2048;

std::int32_t KeyValue(const Json::Value& params) {
  return static_cast<std::int32_t>(RmJsonGetUInt(params, "Key"));
}

void AddKeyAndSubkey(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddType1(body, "Key", KeyValue(op.Params()));
  RmBodyAddText(body, "Subkey", RmJsonGetTextBase64(op.Params(), "Subkey"));
}

void AddIsValueAndName(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddType3(body, "IsValue", RmJsonGetInt(op.Params(), "IsValue"));
  RmBodyAddText(body, "Name", RmJsonGetTextBase64(op.Params(), "Name"));
}

void AppendUnits(std::vector<std::uint8_t>& bytes, std::u16string_view text) {
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

// ValType, ValSize and Value of 505 and 506.
void AddValueData(RmOperationImpl& op, KxMarkupElement& body) {
  const std::int32_t type = RmJsonGetInt(op.Params(), "Type");
  std::vector<std::uint8_t> bytes;
  std::u16string value;
  std::int32_t size = 0;
  if (type == 1 || type == 2) {
    AppendUnits(bytes, RmJsonGetText(op.Params(), "Value"));
    size = static_cast<std::int32_t>(bytes.size());
    value = RmBytesToBase64(bytes.data(), bytes.size());
  } else if (type == 4) {
    const std::uint32_t number = RmJsonGetUInt(op.Params(), "Value");
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
    size = 4;
    value = RmBytesToBase64(bytes.data(), bytes.size());
  } else if (type == 7) {
    const Json::Value& strings = RmJsonGetArray(op.Params(), "Value");
    for (Json::ArrayIndex i = 0; i < strings.size(); ++i) {
      AppendUnits(bytes, RmJsonValueText(strings[i], "Value[" + std::to_string(i) + "]"));
      AppendUnits(bytes, std::u16string(1, u'\0'));
    }
    AppendUnits(bytes, std::u16string(1, u'\0'));
    value = RmBytesToBase64(bytes.data(), bytes.size());
  } else {
    std::uint32_t count = 0;
    value = RmJsonArrayToBase64(RmJsonGetArray(op.Params(), "Value"), "Value", &count);
    size = static_cast<std::int32_t>(count);
  }
  RmBodyAddType1(body, "ValType", type);
  RmBodyAddType1(body, "ValSize", size);
  RmBodyAddText(body, "Value", value);
}

void BuildList(RmOperationImpl& op, KxMarkupElement& body) {
  KxMarkupElement record;
  RmAddAttr(record, "StartAt", RmIntToText(RmJsonGetInt(op.Params(), "StartAt")));
  RmAddAttr(record, "Key", RmIntToText(KeyValue(op.Params())));
  RmAddAttr(record, "SubKey", RmJsonGetTextBase64(op.Params(), "Subkey"));
  RmBodyAddRecord(body, "Items", record);
}

Json::Value ReadValue(const KxMarkupElement* e) {
  Json::Value v(Json::objectValue);
  v["Name"] = RmAttrBase64ToUtf8(e, "Name");
  const auto type = static_cast<std::int32_t>(RmAttrInt64(e, "Type"));
  v["Type"] = type;
  v["ValSize"] = RmAttrJsonInt(e, "ValSize");
  if (type == 1 || type == 2) {
    v["Value"] = RmAttrBase64ToUtf8(e, "Value");
  } else if (type == 4) {
    std::uint32_t first = 0;
    RmAttrBase64ToByteArray(e, "Value", &first);
    v["Value"] = static_cast<Json::Int>(static_cast<std::int32_t>(first));
  } else if (type == 7) {
    v["Value"] = RmAttrBase64ToStringArray(e, "Value");
  } else {
    v["Value"] = RmAttrBase64ToByteArray(e, "Value");
  }
  return v;
}

Json::Value ReadKey(const KxMarkupElement* e) {
  Json::Value k(Json::objectValue);
  k["Name"] = RmAttrBase64ToUtf8(e, "Name");
  k["HasChildren"] = RmAttrJsonInt(e, "HasCh");
  return k;
}

void ReadList(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassZero(op, body)) return;
  const auto list = RmParseField(body, "Items");
  if (list == nullptr) return;  // an empty listing
  RmSetPaging(op.Result(), list.get());
  op.Result()["Values"] = RmReadEntries(list.get(), "RegVal", ReadValue);
  op.Result()["Keys"] = RmReadEntries(list.get(), "RegKey", ReadKey);
}

void BuildRename(RmOperationImpl& op, KxMarkupElement& body) {
  AddKeyAndSubkey(op, body);
  AddIsValueAndName(op, body);
  RmBodyAddText(body, "NewName", RmJsonGetTextBase64(op.Params(), "NewName"));
}

void BuildDelete(RmOperationImpl& op, KxMarkupElement& body) {
  AddKeyAndSubkey(op, body);
  AddIsValueAndName(op, body);
}

void BuildNewKey(RmOperationImpl& op, KxMarkupElement& body) {
  AddKeyAndSubkey(op, body);
  // The Host numbers the new name itself.
  RmBodyAddText(body, "Name", RmWideToBase64(u"New Key #%u"));
}

void BuildNewValue(RmOperationImpl& op, KxMarkupElement& body) {
  AddKeyAndSubkey(op, body);
  RmBodyAddText(body, "Name", RmWideToBase64(u"New Value #%u"));
  AddValueData(op, body);
}

void BuildSetValue(RmOperationImpl& op, KxMarkupElement& body) {
  AddKeyAndSubkey(op, body);
  RmBodyAddText(body, "Name", RmJsonGetTextBase64(op.Params(), "Name"));
  AddValueData(op, body);
}

void ReadNewName(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassZero(op, body)) return;
  op.Result()["Name"] = RmWideToUtf8(RmBase64ToBstr(RmBodyText(body, "Name")));
}

void BuildFind(RmOperationImpl& op, KxMarkupElement& body) {
  AddKeyAndSubkey(op, body);
  AddIsValueAndName(op, body);
  RmBodyAddText(body, "Value", RmJsonGetTextBase64(op.Params(), "Value"));
  RmBodyAddType1(body, "FindType", static_cast<std::int32_t>(RmJsonGetUInt(op.Params(), "Flags")));
}

void ReadFind(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassZero(op, body)) return;
  Json::Value& r = op.Result();
  r["Key"] = static_cast<Json::UInt>(static_cast<std::uint32_t>(RmBodyInt(body, "Key")));
  for (const char* name : {"Subkey", "Name", "Value"})
    r[name] = RmWideToUtf8(RmBase64ToBstr(RmBodyText(body, name)));
  r["IsValue"] = static_cast<Json::UInt>(static_cast<std::uint32_t>(RmBodyInt(body, "IsValue")));
  r["Flags"] = static_cast<Json::UInt>(static_cast<std::uint32_t>(RmBodyInt(body, "FindType")));
}

// The Guest file named by FileName, when the member is there and not empty.
std::u16string NamedFile(const Json::Value& params) {
  if (!RmJsonHasMember(params, "FileName")) return {};
  return RmJsonGetText(params, "FileName");
}

void BuildImport(RmOperationImpl& op, KxMarkupElement& body) {
  const std::uint32_t startAt = RmJsonGetUInt(op.Params(), "StartAt");
  const std::u16string file = NamedFile(op.Params());
  std::vector<std::uint8_t> package;
  std::int64_t next = 0, total = 0, byteStart = 0, byteLast = 0, byteSize = 0;
  if (!file.empty()) {
    op.RequireGuestFiles();
    std::int64_t size = 0;
    package = RmReadGuestPackage(RmEnsureExtension(file, u".reg"), startAt, kFilePackageBytes, &size);
    next = startAt + static_cast<std::int64_t>(package.size());
    total = size;
    byteStart = startAt;
    byteLast = startAt + static_cast<std::int64_t>(package.size()) - 1;
    byteSize = size;
  } else {
    const std::u16string data = RmJsonGetText(op.Params(), "Data");
    const std::size_t length = data.size();
    // A start past the end sends an empty package.
    const std::size_t count = startAt >= length ? 0 : std::min(length - startAt, kTextPackageUnits);
    // The Host's file is FF FE and the text's code units: every package after the first
    // lies two bytes further on, and the file's size is the same in every package, so
    // that a Host placing packages by their byte positions gets the text whole.
    if (startAt == 0) {
      package = {0xFF, 0xFE};
      AppendUnits(package, std::u16string_view(data).substr(0, count));
      byteStart = 0;
    } else {
      if (count > 0) AppendUnits(package, std::u16string_view(data).substr(startAt, count));
      byteStart = 2 * static_cast<std::int64_t>(startAt) + 2;
    }
    byteSize = 2 * static_cast<std::int64_t>(length) + 2;
    next = startAt + static_cast<std::int64_t>(count);
    total = static_cast<std::int64_t>(length);
    byteLast = byteStart + static_cast<std::int64_t>(package.size()) - 1;
  }
  RmBodyAddType1(body, "_thispos", static_cast<std::int32_t>(startAt));
  RmBodyAddType1(body, "_nextpos", static_cast<std::int32_t>(next));
  RmBodyAddType1(body, "_nexttotal", static_cast<std::int32_t>(total));
  RmBodyAddText(body, "FilePackage", RmBytesToBase64(package.data(), package.size()));
  RmBodyAddType1(body, "FilePackageStartAtHi", 0);
  RmBodyAddType1(body, "FilePackageStartAtLo", static_cast<std::int32_t>(byteStart));
  RmBodyAddType1(body, "FilePackageUpToHi", 0);
  RmBodyAddType1(body, "FilePackageUpToLo", static_cast<std::int32_t>(byteLast));
  RmBodyAddType1(body, "FileSizeHi", 0);
  RmBodyAddType1(body, "FileSizeLo", static_cast<std::int32_t>(byteSize));
}

void ReadImport(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassZero(op, body)) return;
  op.Result()["StartAt"] = RmBodyInt(body, "_thispos");
  op.Result()["UpTo"] = RmBodyInt(body, "_nextpos");
  op.Result()["Total"] = RmBodyInt(body, "_nexttotal");
}

void BuildExport(RmOperationImpl& op, KxMarkupElement& body) {
  const std::u16string file = NamedFile(op.Params());
  if (!file.empty()) {
    op.RequireGuestFiles();
    RmBodyAddText(body, "_filename", RmWideToBase64(file));
    op.RequestRecord().exportFile = RmEnsureExtension(file, u".reg");
  }
  RmBodyAddType1(body, "FilePackageStartAtHi", 0);
  RmBodyAddType1(body, "FilePackageStartAtLo",
                 static_cast<std::int32_t>(RmJsonGetUInt(op.Params(), "StartAt")));
  AddKeyAndSubkey(op, body);
}

void ReadExport(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassZero(op, body)) return;
  const auto start = static_cast<std::uint32_t>(RmBodyInt(body, "FilePackageStartAtLo"));
  const auto upTo = static_cast<std::uint32_t>(RmBodyInt(body, "FilePackageUpToLo")) + 1;
  const auto size = static_cast<std::uint32_t>(RmBodyInt(body, "FileSizeLo"));
  const std::vector<std::uint8_t> bytes = RmBase64Decode(RmBodyText(body, "FilePackage"));
  const RmRequestRecord* request = op.Answered();
  const bool requestNamed = request != nullptr && request->exportFile.has_value();
  if (RmBodyFieldIsText(body, "_filename")) {
    const std::u16string name =
        RmEnsureExtension(RmBase64ToBstr(RmBodyText(body, "_filename")), u".reg");
    // Only the file the container named for this request is written.
    if (!requestNamed || *request->exportFile != name) throw RmInvalidResponseData{};
    op.Result()["FileName"] = RmWideToUtf8(name);
    RmWriteGuestPackage(name, start, bytes, size);
  } else {
    if (requestNamed) throw RmInvalidResponseData{};
    std::size_t length = 0;
    while (length < bytes.size() && bytes[length] != 0) ++length;
    op.Result()["Data"] = RmWideToUtf8(
        RmLocalToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), length)));
  }
  op.Result()["StartAt"] = static_cast<Json::UInt>(start);
  op.Result()["UpTo"] = static_cast<Json::UInt>(upTo);
  op.Result()["Total"] = static_cast<Json::UInt>(size);
}

const RmOpEntry kOps[] = {
    {RmKey(kRegistry, 0), RmBuildSupportQuery, RmReadSupported},
    {RmKey(kRegistry, 501), BuildList, ReadList},
    {RmKey(kRegistry, 502), BuildRename, RmReadZeroOnly},
    {RmKey(kRegistry, 503), BuildDelete, RmReadZeroOnly},
    {RmKey(kRegistry, 504), BuildNewKey, ReadNewName},
    {RmKey(kRegistry, 505), BuildNewValue, ReadNewName},
    {RmKey(kRegistry, 506), BuildSetValue, RmReadZeroOnly},
    {RmKey(kRegistry, 507), BuildFind, ReadFind},
    {RmKey(kRegistry, 508), BuildImport, ReadImport},
    {RmKey(kRegistry, 509), BuildExport, ReadExport},
};

}  // namespace

std::span<const RmOpEntry> RmRegistryOps() { return kOps; }
