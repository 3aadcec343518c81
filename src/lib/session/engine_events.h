#pragma once
// The record by which engine threads tell the exec thread what happened, and the engine's
// table of event codes.
//
// Ownership: the poster owns an event until the application's PostEvent accepts it, then
// the exec thread; a target whose ProcessEventI returns true has consumed it. An event owns
// its data block when ownsData is set (a malloc block, freed with the event, unless it is
// the shared empty text) and always owns its object.

#include <cstdint>

#include "lib/session/engine_object.h"
#include "platform/sys/types.h"

// Codes shared by the whole engine; each names the block it belongs to.
namespace kx_event {
enum : std::uint32_t {
  kStatusReport = 3,     // kinds 2 to 4; param1 kind, param2 number, data the text
  kProgressReport = 4,   // kind 1
  kConnectionOpened = 1001,
  kConnectionClosedKeep = 1002,
  kConnectionClosedDelete = 1003,
  kGatewayLineOpened = 1004,
  kGatewaySearchOther = 1005,
  kGatewayNoStation = 1006,
  kGatewayWrongStation = 1007,
  kGatewayStationFound = 1008,
  kGatewayOpenError = 1009,
  kGatewayClosed = 1012,
  kGatewayLost = 1013,
  kConnectionLost = 1014,
  kConnectionClose = 1015,
  kConnectionOpenFailed = 1016,
  kStationNotice2 = 1017,
  kCsOpened = 1018,
  kWebSearchFailed = 1020,
  kWebStationFound = 1022,
  kCsOpenError = 1024,
  kCsLoginEndedAfter = 1027,
  kCsLoginEndedBefore = 1028,
  kCsClosed = 1029,
  kCsLost = 1030,
  kWebNegotiationTimeout = 1035,
  kGuestIgnored1 = 1036,
  kGuestIgnored2 = 1037,
  kStationNotice3 = 1038,
  kProxyNotice = 1101,
  kGuestSlotNotice = 1301,
  kAppClose = 10001,
  kAppCloseAsked = 10002,
  kAppClosed = 10003,
  kSessionClosedDeleting = 10801,
  kSessionClosed = 10802,
  kSessionTransportPost = 10803,
  kClientCloseSession = 11008,
  kSessionEnded = 11010,
  kDispatchInit = 11013,
  kDispatchStreams = 11014,
  kDispatchEnded = 11017,
  kGatewaySessionEndedAfter = 11015,
  kGatewaySessionEndedBefore = 11016,
  kKeyExchangeFailed = 11039,
  kHostRefused = 11042,
  kCsLoginFailed = 11044,
  kCsLoginOk = 11046,
  kLoginAsked = 11047,
  kInitInfoNotice = 11048,
  kNameCleared = 11106,
  kNameEnded = 11107,
  kNameNotice = 11108,
  kNameOther = 11109,
  kRemoveSession = 12041,
  kRemoveDeleteSession = 12042,
  kNameNoticeAlt = 12065,
  kOwnAddressesChanged = 12080,
  kNameClearedAlt = 12507,
  kNameEndedAlt = 12508,
  kNameServerFound = 17001,
  kNameServerNotFound = 17002,
  kNameServersSettled = 17003,
  kSaveTraceLog = 22000,
  kAppIgnored = 22001,
  kRunTask = 24000,
  kDriverTask = 65537,
};
}  // namespace kx_event

// The shared empty text: a data block that is never freed, whatever ownsData says.
char* KxSharedEmptyText();

class KxEvent : public Kx {
 public:
  enum Kind : std::uint32_t { kArgs = 0, kData = 1, kObject = 2 };

  // The four payload forms. Each returns null when memory runs out (the caller then hands
  // the null to PostEvent, which refuses it).
  static KxEvent* NewArgs(Kx* target, std::uint32_t code, std::uint32_t param1 = 0,
                          std::uint32_t param2 = 0, std::uint32_t param3 = 0,
                          std::uintptr_t param4 = 0);
  static KxEvent* NewDataArgs(Kx* target, std::uint32_t code, std::uint32_t param1,
                              std::uint32_t param2, void* data, bool ownsData,
                              std::uintptr_t param4);
  static KxEvent* NewObject(Kx* target, std::uint32_t code, Kx* object, std::uintptr_t param4);
  static KxEvent* NewData(Kx* target, std::uint32_t code, void* data, bool ownsData,
                          std::uintptr_t param4);
  // param4 as the engine object it so often names.
  static std::uintptr_t Ref(const Kx* object) { return reinterpret_cast<std::uintptr_t>(object); }

  ~KxEvent() override;
  const char* GetClassName() const override { return "KxEvent"; }

  // True when the class name is null or starts "KxEvent"; otherwise says so on the debug
  // trace.
  bool IsValid() const;
  Kx* Param4Object() const { return reinterpret_cast<Kx*>(param4); }
  // True when param4 names `subject` as the engine object the event concerns.
  bool Names(const Kx* subject) const { return subject != nullptr && param4 == Ref(subject); }

  std::uint32_t code = 0;
  std::uint32_t kind = kArgs;
  bool ownsData = false;
  void* data = nullptr;
  Kx* object = nullptr;
  std::uint32_t param1 = 0;
  std::uint32_t param2 = 0;
  std::uint32_t param3 = 0;
  // Pointer-sized: it very often carries the connection, session or gateway concerned.
  std::uintptr_t param4 = 0;
  Kx* target = nullptr;

 protected:
  KxEvent(Kx* eventTarget, std::uint32_t eventCode) : code(eventCode), target(eventTarget) {}
};

// The event that carries a synchronous task: dropping it undelivered releases the waiting
// caller, so a synchronous post never waits for a delivery that cannot come.
class KxEventSyncTask : public KxEvent {
 public:
  static KxEventSyncTask* New(Kx* target, KxSyncTask* task);
  ~KxEventSyncTask() override;
  const char* GetClassName() const override { return "KxEventSyncTask"; }

 private:
  using KxEvent::KxEvent;
};
