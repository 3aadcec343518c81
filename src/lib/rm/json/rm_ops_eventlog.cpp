// Snap-in 15002: the Host's event logs, with the backup copied to a Guest file in packages
// (305, then 1 per package, then 2 to delete the Host's copy).

#include "lib/rm/json/rm_ops.h"

namespace {

constexpr std::int32_t kEventLog = 15002;

bool WantsGuestCopy(const Json::Value& params) {
  return RmJsonHasMember(params, "ToGuest") && RmJsonGetInt(params, "ToGuest") != 0;
}

void ReadSupport(RmOperationImpl& op, const KxMarkupElement* body) {
  const std::int32_t supported = RmBodyIntRequired(body, "Supported");
  op.Result()["Supported"] = supported != 0 ? 1 : 0;
  if (supported != 0) op.Result()["Version"] = supported;
}

void BuildCategories(RmOperationImpl& op, KxMarkupElement& body) {
  KxMarkupElement record;
  RmAddAttr(record, "CatInd", RmIntToText(RmJsonGetInt(op.Params(), "CatInd")));
  RmAddAttr(record, "SubCatInd", RmIntToText(RmJsonGetInt(op.Params(), "SubCatInd")));
  RmBodyAddRecord(body, "Categories", record);
  RmBodyAddType2(body, "EventType", RmJsonGetInt(op.Params(), "EventType"));
}

Json::Value ReadCategoryItem(const KxMarkupElement* e) {
  Json::Value item(Json::objectValue);
  item["Name"] = RmAttrBase64ToUtf8(e, "CategoryName");
  item["Index"] = RmAttrJsonInt(e, "CategoryIndex");
  return item;
}

Json::Value ReadCategory(const KxMarkupElement* e) {
  Json::Value category(Json::objectValue);
  category["SourceName"] = RmAttrBase64ToUtf8(e, "SourceName");
  category["Items"] = RmReadEntries(e, "CategoryItem", ReadCategoryItem);
  return category;
}

void ReadCategories(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassOne(op, body)) return;
  const auto list = RmParseFieldRequired(body, "Categories");
  op.Result()["CatInd"] = RmAttrJsonInt(list.get(), "CatInd");
  op.Result()["Total"] = RmAttrJsonInt(list.get(), "Total");
  op.Result()["SubCatInd"] = RmAttrJsonInt(list.get(), "SubCatInd");
  op.Result()["Categories"] = RmReadEntries(list.get(), "Category", ReadCategory);
}

void BuildLogInfo(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddType2(body, "EventType", RmJsonGetInt(op.Params(), "EventType"));
  RmBodyAddText(body, "FileName", RmJsonGetTextBase64(op.Params(), "FileName"));
}

void ReadLogInfo(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassOne(op, body)) return;
  const auto info = RmParseFieldRequired(body, "Events");
  op.Result()["DisplayName"] = RmAttrBase64ToUtf8(info.get(), "DisplayName");
  op.Result()["LogFileName"] = RmAttrBase64ToUtf8(info.get(), "LogFileName");
  for (const char* name :
       {"FileSize", "DateCreated", "DateModified", "DateAccessed", "MaxLogSize", "Retention"})
    op.Result()[name] = RmAttrJsonInt(info.get(), name);
}

void BuildProperties(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddType2(body, "EventType", RmJsonGetInt(op.Params(), "EventType"));
  RmBodyAddType1(body, "MaxSize", RmJsonGetInt(op.Params(), "MaxSize"));
  RmBodyAddType1(body, "Retention", RmJsonGetInt(op.Params(), "Retention"));
}

void BuildBackup(RmOperationImpl& op, KxMarkupElement& body) {
  const std::u16string name = RmEnsureExtension(RmJsonGetText(op.Params(), "FileNameTo"), u".evt");
  RmBodyAddType2(body, "EventType", RmJsonGetInt(op.Params(), "EventType"));
  if (WantsGuestCopy(op.Params())) {
    op.RequireGuestFiles();
    RmBodyAddType2(body, "Retention", 1);
    RmBodyAddText(body, "FileNameTo", u"");
    op.SetKeptValue("FileNameTo", name);
  } else {
    RmBodyAddType2(body, "Retention", 0);
    RmBodyAddText(body, "FileNameTo", RmWideToBase64(name));
  }
}

void ReadBackup(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassOne(op, body)) return;
  if (RmBodyIntRequired(body, "Retention") == 0) return;
  op.SetKeptValue("FileNameFrom", RmBase64ToBstr(RmBodyText(body, "FileNameFrom")));
  op.Result()["ToGuest"] = 1;
}

void BuildClear(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddType2(body, "EventType", RmJsonGetInt(op.Params(), "EventType"));
}

void BuildReadEvent(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddType2(body, "EventType", RmJsonGetInt(op.Params(), "EventType"));
  RmBodyAddText(body, "FileName", RmJsonGetTextBase64(op.Params(), "FileName"));
  RmBodyAddText(body, "RecID", RmIntToText(RmJsonGetInt(op.Params(), "Index")));
}

void ReadEvent(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassOne(op, body)) return;
  // The token was read from the local code page already: the text goes on as it is.
  op.Result()["Description"] = RmWideToUtf8(RmBodyText(body, "Description"));
  Json::Value bytes(Json::arrayValue);
  for (std::uint8_t b : RmBase64Decode(RmBodyText(body, "Data")))
    bytes.append(Json::Value(static_cast<Json::UInt>(b)));
  op.Result()["Data"] = std::move(bytes);
}

KxMarkupElement* AddEmptyAttrs(KxMarkupElement& element, std::initializer_list<const char*> names) {
  for (const char* name : names) RmAddAttr(element, name, u"");
  return &element;
}

void BuildIndexes(RmOperationImpl& op, KxMarkupElement& body) {
  const std::int32_t startAt = RmJsonGetInt(op.Params(), "StartAt");
  KxMarkupElement record;
  RmAddAttr(record, "StartAt", RmUIntToText(static_cast<std::uint32_t>(startAt)));
  RmBodyAddRecord(body, "Indicies", record);
  RmBodyAddType2(body, "EventType", RmJsonGetInt(op.Params(), "EventType"));
  RmBodyAddText(body, "FileNameTo", RmJsonGetTextBase64(op.Params(), "FileName"));
  RmBodyAddType2(body, "Reread", 1);
  if (startAt != -1) {
    RmBodyAddText(body, "Filter", u"");
    RmBodyAddText(body, "Sort", u"");
    return;
  }
  KxMarkupElement filter;
  filter.SetName(u"Filter");
  RmAddAttr(filter, "From", u"0");
  RmAddAttr(filter, "To", u"0");
  RmAddAttr(filter, "Types", u"31");
  RmAddAttr(filter, "EventID", u"0");
  RmAddAttr(filter, "Category", u"0");
  AddEmptyAttrs(filter, {"EventSource", "User", "Computer", "Name"});
  RmBodyAddRecord(body, "Filter", filter);
  KxMarkupElement sort;
  sort.SetName(u"SortOrder");
  RmAddAttr(sort, "Column", u"4294967295");
  RmAddAttr(sort, "Order", u"1");
  AddEmptyAttrs(sort, {"TypeSuccess", "TypeError", "TypeWarning", "TypeInformation",
                       "TypeAuditSuccess", "TypeAuditFailure", "TypeUnknown", "CategoryNotAvilable"});
  RmBodyAddRecord(body, "Sort", sort);
}

void ReadIndexes(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassOne(op, body)) return;
  const auto list = RmParseFieldRequired(body, "Indicies");
  RmSetPaging(op.Result(), list.get());
  Json::Value indexes(Json::arrayValue);
  for (const KxMarkupElement* child : list->GetChildren())
    indexes.append(Json::Value(static_cast<Json::UInt>(static_cast<std::uint32_t>(RmParseInt64(child->Name())))));
  op.Result()["Indexes"] = std::move(indexes);
}

void BuildReadEvents(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddType2(body, "EventType", RmJsonGetInt(op.Params(), "EventType"));
  RmBodyAddText(body, "FileName", RmJsonGetTextBase64(op.Params(), "FileName"));
  const Json::Value& indexes = RmJsonGetArray(op.Params(), "Indexes");
  KxMarkupElement ids;
  ids.SetName(u"EventIDs");
  for (Json::ArrayIndex i = 0; i < indexes.size(); ++i) {
    const std::int32_t id = RmJsonValueInt(indexes[i], "Indexes[" + std::to_string(i) + "]");
    RmAddAttr(*ids.AddChild(u"EventID", u""), "RecID", RmIntToText(id));
  }
  RmBodyAddRecord(body, "RecIDs", ids);
}

std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i)
    if (at + static_cast<std::size_t>(i) < b.size()) v |= static_cast<std::uint32_t>(b[at + static_cast<std::size_t>(i)]) << (8 * i);
  return v;
}

// A name of the record; past the bytes, or in a record without its whole head, empty.
std::string RecordName(const std::vector<std::uint8_t>& b, std::size_t offsetAt) {
  constexpr std::size_t kHead = 28;
  if (b.size() < kHead) return {};
  const std::size_t offset = Le(b, offsetAt, 2);
  const std::size_t length = Le(b, offsetAt + 2, 2);
  if (offset > b.size() || length > b.size() - offset) return {};
  std::u16string name;
  for (std::size_t i = 0; i + 1 < length; i += 2)
    name += static_cast<char16_t>(b[offset + i] | (b[offset + i + 1] << 8));
  return RmWideToUtf8(name);
}

Json::Value ReadEventRecord(const std::vector<std::uint8_t>& b) {
  Json::Value event(Json::objectValue);
  event["Type"] = Json::Value(static_cast<Json::UInt>(Le(b, 0, 2)));
  event["Category"] = Json::Value(static_cast<Json::UInt>(Le(b, 2, 2)));
  event["Index"] = Json::Value(static_cast<Json::UInt>(Le(b, 4, 4)));
  event["DateTime"] = Json::Value(static_cast<Json::UInt>(Le(b, 8, 4)));
  event["EventId"] = Json::Value(static_cast<Json::UInt>(Le(b, 12, 4)));
  event["Source"] = RecordName(b, 16);
  event["Computer"] = RecordName(b, 20);
  event["User"] = RecordName(b, 24);
  return event;
}

void ReadEvents(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassOne(op, body)) return;
  const auto list = RmParseFieldRequired(body, "Events");
  Json::Value events(Json::arrayValue);
  for (const KxMarkupElement* child : list->GetChildren()) {
    if (!RmAttrHas(child, "Data")) {
      events.append(Json::Value());
      continue;
    }
    events.append(ReadEventRecord(RmBase64Decode(RmAttrText(child, "Data"))));
  }
  op.Result()["Events"] = std::move(events);
}

void BuildPackage(RmOperationImpl& op, KxMarkupElement& body) {
  op.RequireGuestFiles();
  RmBodyAddType2(body, "Retention", 1);
  RmBodyAddText(body, "FileNameTo", u"");
  RmBodyAddText(body, "FileNameFrom", RmWideToBase64(op.GetKeptValue("FileNameFrom")));
  RmBodyAddType1(body, "FilePackageStartAt", RmJsonGetInt(op.Params(), "StartAt"));
}

void ReadPackage(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassOne(op, body)) return;
  const std::int32_t start = RmBodyInt(body, "FilePackageStartAt");
  const std::int32_t upTo = RmBodyInt(body, "FilePackageUpTo");
  const std::int32_t size = RmBodyInt(body, "FileSize");
  if (upTo == size) op.SetFollowUpRequest(kEventLog, 2, u"{}");
  const std::u16string name = op.GetKeptValue("FileNameTo");
  const std::u16string package = RmBodyText(body, "FilePackage");
  if (name.empty()) {
    op.Result()["Data"] = RmWideToUtf8(package);
  } else {
    op.Result()["FileNameTo"] = RmWideToUtf8(name);
    RmWriteGuestPackage(name, start, RmBase64Decode(package), size);
  }
  op.Result()["StartAt"] = start;
  op.Result()["UpTo"] = upTo;
  op.Result()["Total"] = size;
}

void BuildDeleteBackup(RmOperationImpl& op, KxMarkupElement& body) {
  RmBodyAddText(body, "FileName", RmWideToBase64(op.GetKeptValue("FileNameFrom")));
}

void ReadDeleteBackup(RmOperationImpl& op, const KxMarkupElement*) { op.SetNoResult(); }

const RmOpEntry kOps[] = {
    {RmKey(kEventLog, 0), RmBuildSupportQuery, ReadSupport},
    {RmKey(kEventLog, 1), BuildPackage, ReadPackage},
    {RmKey(kEventLog, 2), BuildDeleteBackup, ReadDeleteBackup, true},
    {RmKey(kEventLog, 301), BuildCategories, ReadCategories},
    {RmKey(kEventLog, 303), BuildLogInfo, ReadLogInfo},
    {RmKey(kEventLog, 304), BuildProperties, RmReadOneOnly},
    {RmKey(kEventLog, 305), BuildBackup, ReadBackup},
    {RmKey(kEventLog, 306), BuildClear, RmReadOneOnly},
    {RmKey(kEventLog, 308), BuildReadEvent, ReadEvent},
    {RmKey(kEventLog, 309), BuildIndexes, ReadIndexes},
    {RmKey(kEventLog, 310), BuildReadEvents, ReadEvents},
};

}  // namespace

std::span<const RmOpEntry> RmEventLogOps() { return kOps; }
