// Snap-ins 15007 (inventory), 15008 (the Host's command prompt) and 15009 (user sessions
// and power actions).

#include "lib/rm/json/rm_ops.h"
#include "platform/ui/keyboard.h"

namespace {

constexpr std::int32_t kInventory = 15007;
constexpr std::int32_t kConsole = 15008;
constexpr std::int32_t kSessions = 15009;
constexpr std::uint32_t kKeyDown = 256;
constexpr std::uint32_t kKeyUp = 257;

// ---- 15007 ----

void BuildInventory(RmOperationImpl& op, KxMarkupElement& body) {
  KxMarkupElement record;
  record.SetName(u"Inventory");
  RmAddAttr(record, "StartAt", RmIntToText(RmJsonGetInt(op.Params(), "StartAt")));
  RmBodyAddRecord(body, "Inventory", record);
}

// ---- 15008 ----

void ReadConsoleSupport(RmOperationImpl& op, const KxMarkupElement* body) {
  const std::int32_t supported = RmBodyIntRequired(body, "Supported");
  op.Result()["Supported"] = supported;
  if (supported != 0) op.Result()["Impersonate"] = RmBodyInt(body, "Impersonate");
}

void BuildStartConsole(RmOperationImpl& op, KxMarkupElement& body) {
  const Json::Value& p = op.Params();
  RmBodyAddText(body, "Domain", RmJsonGetTextBase64(p, "Domain"));
  RmBodyAddText(body, "Login", RmJsonGetTextBase64(p, "Login"));
  const std::u16string password = RmJsonGetText(p, "Password");
  RmBodyAddText(body, "Password", RmWideToBase64(password));
  RmBodyAddType3(body, "UseHost", RmJsonGetInt(p, "UseHost"));
  RmBodyAddType3(body, "LoadProf", RmJsonGetInt(p, "LoadProfile"));
  op.RequireCredentials(password);
}

void BuildKeyEvents(RmOperationImpl& op, KxMarkupElement& body) {
  const Json::Value& events = RmJsonGetArray(op.Params(), "KeyEvents");
  KxMarkupElement record;
  for (unsigned i = 0; i < events.size(); ++i) {
    const std::string name = RmElementName("KeyEvents", i);
    const Json::Value& event = RmJsonElement(events, i, name);
    const std::uint32_t type = RmJsonValueUInt(event["EventType"], name + ".EventType");
    const std::uint32_t keyCode = RmJsonValueUInt(event["KeyCode"], name + ".KeyCode");
    const std::uint32_t charCode = RmJsonValueUInt(event["CharCode"], name + ".CharCode");
    const std::uint32_t special = RmJsonValueUInt(event["SpecialKeys"], name + ".SpecialKeys");
    const std::uint32_t wParam = (keyCode & 0xFFFF) | ((special & 0xFF) << 16) | ((charCode & 0xFF) << 24);
    const std::uint32_t scan = MapVirtualKeyW(keyCode, MAPVK_VK_TO_VSC);
    const std::uint32_t lParam = (scan << 16) | 1;
    KxMarkupElement* key = record.AddChild(u"KeyEvent", u"");
    RmAddAttr(*key, "Msg", RmUIntToText(type != 0 ? kKeyDown : kKeyUp));
    RmAddAttr(*key, "WPARAM", RmUIntToText(wParam));
    RmAddAttr(*key, "LPARAM", RmUIntToText(lParam));
  }
  RmBodyAddRecord(body, "KeyEvents", record);
}

void ReadScreen(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassZero(op, body)) return;
  Json::Value screen(Json::objectValue);
  screen["Buffer"] = RmBodyTextToCharCells(body, "ScrBuf");
  screen["Width"] = RmBodyInt(body, "ScrWidth");
  screen["Height"] = RmBodyInt(body, "ScrHeight");
  screen["Offset"] = RmBodyInt(body, "Offest");
  screen["SizeRestricted"] = RmBodyInt(body, "SizeRestricted");
  Json::Value cursor(Json::objectValue);
  cursor["X"] = RmBodyInt(body, "CursorX");
  cursor["Y"] = RmBodyInt(body, "CursorY");
  cursor["Size"] = RmBodyInt(body, "CursorSize");
  cursor["Visible"] = RmBodyInt(body, "CursorVisible");
  op.Result()["Screen"] = std::move(screen);
  op.Result()["Cursor"] = std::move(cursor);
}

void ReadChildState(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassZero(op, body)) return;
  op.Result()["IsRunning"] = RmBodyIntRequired(body, "ChildRunning");
  op.Result()["ExitCode"] = RmBodyIntRequired(body, "ChildExitCode");
}

// ---- 15009 ----

void ReadActions(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassOne(op, body)) return;
  for (const char* name : {"Lock", "LogOff", "Restart", "ShutDown", "HardReset", "Suspend",
                           "BackLightOff", "BackLightOn"})
    op.Result()[name] = RmBodyInt(body, name);
}

void ReadUserState(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassOne(op, body)) return;
  op.Result()["User"] = RmWideToUtf8(RmBodyText(body, "UserName"));
  op.Result()["State"] = RmBodyInt(body, "State");
}

void BuildSessionAction(RmOperationImpl& op, KxMarkupElement& body) {
  const Json::Value& p = op.Params();
  RmBodyAddType1(body, "SessionID", RmJsonGetInt(p, "SessionID"));
  RmBodyAddType1(body, "Action", RmJsonGetInt(p, "Action"));
  RmBodyAddType1(body, "Option", RmJsonGetInt(p, "Options"));
  RmBodyAddType1(body, "Timeout", RmJsonGetInt(p, "Timeout"));
  RmBodyAddText(body, "Message", RmJsonGetTextBase64(p, "Message"));
}

Json::Value ReadUserSession(const KxMarkupElement* e) {
  Json::Value s(Json::objectValue);
  s["State"] = RmAttrJsonInt(e, "State");
  s["SessionID"] = RmAttrJsonInt(e, "SessionId");
  s["UserName"] = RmAttrPlainText(e, "UserName");
  return s;
}

void ReadUserSessions(RmOperationImpl& op, const KxMarkupElement* body) {
  if (!RmPassOne(op, body)) return;
  const KxMarkupElement* field = RmFindChild(body, "Sessions");
  if (field == nullptr) throw RmInvalidResponseData{};
  const auto list = RmParseMarkup(field->Text().empty() ? u"<x/>" : field->Text());
  if (list == nullptr) throw RmInvalidResponseData{};
  op.Result()["Sessions"] = RmReadEntries(list.get(), "Session", ReadUserSession);
}

const RmOpEntry kOps[] = {
    {RmKey(kInventory, 0), RmBuildSupportQuery, RmReadSupported},
    {RmKey(kInventory, 1001), BuildInventory, RmReadOneOnly},
    {RmKey(kConsole, 0), RmBuildSupportQuery, ReadConsoleSupport},
    {RmKey(kConsole, 801), BuildStartConsole, RmReadZeroOnly},
    {RmKey(kConsole, 802), RmBuildNothing, RmReadZeroOnly},
    {RmKey(kConsole, 803), BuildKeyEvents, RmReadZeroOnly},
    {RmKey(kConsole, 804), RmBuildNothing, ReadScreen},
    {RmKey(kConsole, 805), RmBuildNothing, ReadChildState},
    {RmKey(kSessions, 0), RmBuildSupportQuery, RmReadSupported},
    {RmKey(kSessions, 901), RmBuildNothing, ReadActions},
    {RmKey(kSessions, 902), RmBuildNothing, ReadUserState},
    {RmKey(kSessions, 903), BuildSessionAction, RmReadOneOnly},
    {RmKey(kSessions, 904), RmBuildNothing, ReadUserSessions},
};

}  // namespace

std::span<const RmOpEntry> RmConsoleAndSessionOps() { return kOps; }
