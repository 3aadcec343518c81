#pragma once
// The control's UI events: everything its engine side raises for a user interface (a
// login request, connection progress, a message, chat, a window that should be shown,
// smart-card news) is one call of QRavix::UI::Subscriber. The firing code calls the
// control's root subscriber and never knows who listens; a fixed chain hands the call on:
//
//   early-set windows  ->  COM face (sinks, then the script handler)  ->
//   late-set windows   ->  built-in user interface
//
// Events that carry an EventParamRecord let a later link see what an earlier one decided:
// when the container marks an event handled, the built-in user interface leaves it alone.
//
// Everything here runs on the control's thread (the container's GUI thread) and takes no
// lock. Delivery allocates nothing; only membership changes do.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com/com_types.h"
#include "platform/gdi/gdi_types.h"
#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"
#include "products/control/com/aux_records.h"
#include "products/control/engine/login_records.h"

namespace QRavix::UI {

// Created with both bytes 0 by the firing code for each call; every link sees the same
// record, so a link sees what the links before it wrote.
struct EventParamRecord {
  // Nonzero: a link dealt with the event; later links that would show something skip it.
  BYTE Handled = 0;
  // Nonzero: a link asked to cancel. Carried along the chain and back to the firing code;
  // no part of the control acts on it.
  BYTE Canceled = 0;
};
static_assert(sizeof(EventParamRecord) == 2);

// The font chat messages carry through the chain and to the chat requests.
using ChatFontRecord = ::QRavix::ChatFontRecord;

// The login data record and the hosted-service access-control data record are the engine's.
using LoginDataRecord = KxConnectionRecord;
using NacDataRecord = KxNacLoginRecord;

// Every operation of the interface, in slot order: X(Name, (parameters), (arguments)).
// Texts are zero-terminated UTF-16 the caller owns for the call (null: no text); truth
// values are VARIANT_BOOL as the firing code makes them (-1 true, 0 false) and links pass
// them on unchanged; records are the caller's, valid for the call only. Window and device
// context stay full handles along the chain; only the COM event narrows them to 32 bits.
#define QRAVIX_UI_SUBSCRIBER_OPS(X)                                                            \
  X(OnLoginPassword, (LONG reason, ::QRavix::UI::EventParamRecord* param,                      \
                      const ::QRavix::UI::LoginDataRecord* data), (reason, param, data))       \
  X(OnLoginNimbaraAccessControl, (LONG reason, ::QRavix::UI::EventParamRecord* param,          \
                                  const ::QRavix::UI::NacDataRecord* data),                    \
    (reason, param, data))                                                                     \
  X(OnLoginPelgar, (LONG reason, VARIANT_BOOL securityServer,                                  \
                    ::QRavix::UI::EventParamRecord* param,                                     \
                    const ::QRavix::UI::LoginDataRecord* data),                                \
    (reason, securityServer, param, data))                                                     \
  X(OnLoginWindows, (LONG reason, ::QRavix::UI::EventParamRecord* param,                       \
                     const ::QRavix::UI::LoginDataRecord* data), (reason, param, data))        \
  X(OnLoginLdap, (LONG reason, ::QRavix::UI::EventParamRecord* param), (reason, param))        \
  X(OnLoginRsa, (LONG reason, LONG shadow, ::QRavix::UI::EventParamRecord* param),             \
    (reason, shadow, param))                                                                   \
  X(OnLoginFailed, (LONG reason), (reason))                                                    \
  X(OnHostScreenSizeInfo, (LONG width, LONG height), (width, height))                          \
  X(OnConnectPre, (), ())                                                                      \
  X(OnConnectPost, (VARIANT_BOOL ok), (ok))                                                    \
  X(OnOpenPre, (), ())                                                                         \
  X(OnOpenPost, (VARIANT_BOOL ok), (ok))                                                       \
  X(OnClosePre, (), ())                                                                        \
  X(OnClosePost, (VARIANT_BOOL ok), (ok))                                                      \
  X(OnBeginSessionPre, (LONG type), (type))                                                    \
  X(OnBeginSessionPost, (LONG type, VARIANT_BOOL ok), (type, ok))                              \
  X(OnSessionStarted, (LONG type), (type))                                                     \
  X(OnEndSessionPre, (LONG type), (type))                                                      \
  X(OnEndSessionPost, (LONG type, VARIANT_BOOL ok), (type, ok))                                \
  X(OnEndedByHost, (), ())                                                                     \
  X(OnDisconnectPre, (), ())                                                                   \
  X(OnDisconnectPost, (), ())                                                                  \
  X(OnEnterRsaPincode, (LONG reason, LONG mode, const WCHAR* suggestedPin, LONG minLength,     \
                        LONG maxLength, VARIANT_BOOL allowNonNumeric,                          \
                        ::QRavix::UI::EventParamRecord* param),                                \
    (reason, mode, suggestedPin, minLength, maxLength, allowNonNumeric, param))                \
  X(OnSessionChanged, (LONG oldStatus, LONG newStatus), (oldStatus, newStatus))                \
  X(OnChatChanged, (LONG oldState, LONG newState), (oldState, newState))                       \
  X(OnErrorMsg, (LONG number, const WCHAR* text, ::QRavix::UI::EventParamRecord* param),       \
    (number, text, param))                                                                     \
  X(OnInfoMsg, (LONG number, const WCHAR* text, ::QRavix::UI::EventParamRecord* param),        \
    (number, text, param))                                                                     \
  X(OnConnectWindow, (::QRavix::UI::EventParamRecord* param), (param))                         \
  X(OnStatusWindow, (::QRavix::UI::EventParamRecord* param), (param))                          \
  X(OnPropertyWindow, (::QRavix::UI::EventParamRecord* param), (param))                        \
  X(OnConnectionLost, (), ())                                                                  \
  X(OnHostMultiGuestInfo, (LONG event, LONG guests, LONG error), (event, guests, error))       \
  X(OnHostKeyboardFlags, (LONG flags), (flags))                                                \
  X(OnEraseBackground, (HWND window, HDC dc, ::QRavix::UI::EventParamRecord* param),           \
    (window, dc, param))                                                                       \
  X(OnChatMessageOut, (const WCHAR* text, LONG subCommand,                                     \
                       const ::QRavix::UI::ChatFontRecord* font,                               \
                       ::QRavix::UI::EventParamRecord* param), (text, subCommand, font, param)) \
  X(OnChatMessageIn, (const WCHAR* text, LONG subCommand,                                      \
                      const ::QRavix::UI::ChatFontRecord* font,                                \
                      ::QRavix::UI::EventParamRecord* param), (text, subCommand, font, param))  \
  X(OnChatUIEnd, (), ())                                                                       \
  X(OnChatUIStart, (::QRavix::UI::EventParamRecord* param), (param))                           \
  X(OnInfoWindow, (LONG reason, ::QRavix::UI::EventParamRecord* param), (reason, param))       \
  X(OnClosed, (), ())                                                                          \
  X(OnHostAndSkinSizeInfo, (LONG width, LONG height), (width, height))                         \
  X(OnSkinKeyDown, (LONG wParam, LONG lParam, ::QRavix::UI::EventParamRecord* param),          \
    (wParam, lParam, param))                                                                   \
  X(OnSkinKeyUp, (LONG wParam, LONG lParam, ::QRavix::UI::EventParamRecord* param),            \
    (wParam, lParam, param))                                                                   \
  X(OnSkinSystemMenu, (LONG x, LONG y), (x, y))                                                \
  X(OnSmartCardRedirectionStarted, (), ())                                                     \
  X(OnSmartCardRedirectionStopped, (LONG reason, const WCHAR* errorText), (reason, errorText)) \
  X(OnSmartCardRedirectionProgress, (LONG bytesIn, LONG bytesOut, LONG packetsIn,              \
                                     LONG packetsOut),                                         \
    (bytesIn, bytesOut, packetsIn, packetsOut))                                                \
  X(OnSmartCardRedirectionPossible, (::QRavix::UI::EventParamRecord* param, BYTE* focus),      \
    (param, focus))                                                                            \
  X(OnSmartCardRedirectionImpossible, (LONG reason), (reason))                                 \
  X(OnSmartCardEnumerateReaders, (const WCHAR* readerId, VARIANT_BOOL last), (readerId, last))

// The UI-event interface. No data; every operation returns nothing.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
#define QRAVIX_UI_DECLARE_PURE_(Name, Params, Args) virtual void Name Params = 0;
  QRAVIX_UI_SUBSCRIBER_OPS(QRAVIX_UI_DECLARE_PURE_)
#undef QRAVIX_UI_DECLARE_PURE_
};

// Declares every operation as an override in a class body (for links that handle all).
#define QRAVIX_UI_DECLARE_OVERRIDE_(Name, Params, Args) void Name Params override;
#define QRAVIX_UI_SUBSCRIBER_OVERRIDES QRAVIX_UI_SUBSCRIBER_OPS(QRAVIX_UI_DECLARE_OVERRIDE_)

template <typename... T>
inline void IgnoreEventArgs(const T&...) {}

// Every operation returns at once: the base of the built-in user interface and the
// built-in windows, which override what they need.
class SubscriberBase : public Subscriber {
 public:
#define QRAVIX_UI_DECLARE_EMPTY_(Name, Params, Args) \
  void Name Params override { ::QRavix::UI::IgnoreEventArgs Args; }
  QRAVIX_UI_SUBSCRIBER_OPS(QRAVIX_UI_DECLARE_EMPTY_)
#undef QRAVIX_UI_DECLARE_EMPTY_
};

// Hands each event to its members, in ascending pointer order. Membership changes made
// while a delivery runs wait until the outermost delivery on this set ends: a subscriber
// added meanwhile hears from the next event on, one removed still hears the rest of the
// running delivery (and every nested one) and must stay valid until it ends. A nested
// delivery (fired from inside a member) walks the same members at once, completely.
// The set never deletes or releases its members.
class SubscriberSet final : public Subscriber {
 public:
  SubscriberSet() = default;
  SubscriberSet(const SubscriberSet&) = delete;
  SubscriberSet& operator=(const SubscriberSet&) = delete;
  // Forgets members and pending changes without calling any subscriber.
  ~SubscriberSet() override;

  QRAVIX_UI_SUBSCRIBER_OVERRIDES

  // Null changes nothing; a member stays a member once. While a delivery runs the change
  // waits; a later call for the same subscriber in the same delivery wins (so a window
  // destroyed and made again at the same address stays subscribed). A failing allocation
  // throws std::bad_alloc to the caller and changes nothing.
  void Subscribe(Subscriber* subscriber);
  void Unsubscribe(Subscriber* subscriber);

  bool IsMember(const Subscriber* subscriber) const;
  std::size_t MemberCount() const { return members_.size(); }
  int Depth() const { return depth_; }

 private:
  // Applies the pending lists: additions first, then removals; both emptied.
  void ApplyPending() noexcept;
  void Insert(Subscriber* subscriber);
  void Erase(Subscriber* subscriber);
  class Delivery;

  std::int32_t depth_ = 0;
  // Sorted by address, no duplicates. Room for every pending addition is reserved when it
  // is recorded, so applying the changes at the end of a delivery never allocates.
  std::vector<Subscriber*> members_;
  std::vector<Subscriber*> pendingAdditions_;
  std::vector<Subscriber*> pendingRemovals_;
};

// Forwards each event to first, then to second; either may be null. Owns neither. An
// exception from first does not reach second.
class SubscriberPair final : public Subscriber {
 public:
  SubscriberPair() = default;
  SubscriberPair(Subscriber* first, Subscriber* second) : first_(first), second_(second) {}
  SubscriberPair(const SubscriberPair&) = delete;
  SubscriberPair& operator=(const SubscriberPair&) = delete;

  QRAVIX_UI_SUBSCRIBER_OVERRIDES

  void Set(Subscriber* first, Subscriber* second) {
    first_ = first;
    second_ = second;
  }
  Subscriber* first() const { return first_; }
  Subscriber* second() const { return second_; }

 private:
  Subscriber* first_ = nullptr;
  Subscriber* second_ = nullptr;
};

// The major version of the browser hosting the control when it is one that cannot show
// the information window, else -1.
int GetHostIeVersion();

// The control's chain, linked in its fixed order over the two links the control makes:
// the built-in user interface and the COM face (neither owned; both must outlive the
// chain's use). Construct it after both; the sets and pairs live here.
class SubscriberChain {
 public:
  SubscriberChain(Subscriber* builtInUi, Subscriber* comFace);
  SubscriberChain(const SubscriberChain&) = delete;
  SubscriberChain& operator=(const SubscriberChain&) = delete;

  // What all firing code calls.
  Subscriber& Root() { return root_; }
  // Built-in windows that must see an event before the containers (the information
  // window) subscribe here; those that must see the containers' answer (the connect
  // dialog, the status and chat windows) to the late set.
  SubscriberSet& EarlySet() { return earlySet_; }
  SubscriberSet& LateSet() { return lateSet_; }

 private:
  SubscriberSet lateSet_;
  SubscriberPair latePair_;   // (late set, built-in user interface)
  SubscriberSet earlySet_;
  SubscriberPair earlyPair_;  // (early set, COM face)
  SubscriberPair root_;       // (early pair, late pair)
};

}  // namespace QRavix::UI
