#pragma once
// The properties of one connection the control opens: profile and addresses, display,
// input and start-up settings, hosted-service credentials and the cache size. The control
// keeps one record for its next connection; the session driver gets a copy and writes it
// into the new connection's phonebook-entry document. A record with only some fields set
// (the rest unset) carries a change to a running connection.
//
// Each field's writer doubles as its validator (called without a document): a put keeps
// only values the document can hold, and a field still unset writes nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sys/types.h"

class KxXmlConfigPhbook;

namespace QRavix {

// Answer of the hosted-service login when its address would carry credentials in clear.
inline constexpr LONG kQgaErrNimbaraTlsRequired = 31;

// Whether the hosted-service login may send credentials to this address: only over https.
// A container may set an http address (it is kept and shown as set), but the login then
// answers kQgaErrNimbaraTlsRequired instead of sending anything. 0 when allowed.
LONG NimbaraCredentialsCheck(std::u16string_view address);

// The default hosted-service address: https, path "/cm".
std::u16string DefaultNimbaraAddress();

using OptString = std::optional<std::u16string>;  // nothing: the BSTR was null

struct ConnectionProperties {
  enum class Field {
    CommProfile, MouseMode, Address, HostDisplayName, GraphicsMaxColors, CompressionLevel,
    EncryptionPreferred, GraphicsMode, GraphicsCompression, ShowRemoteMouseMovements,
    LockHostKeyboardOnConnect, BlankHostScreenOnConnect, GuardHostOnConnect,
    DesktopOptimization, AutoTakeControl, RcArea, WindowFit, CacheSize,
    GraphicsProgressiveQuality,
  };

  LONG CommProfile = -1;
  OptString HostAddress;
  OptString HostDisplayName;
  LONG PortNumber = -1;
  LONG PortLocal = 0;
  OptString GatewayAddress;
  OptString HttpProxyAddress;
  std::int16_t HttpEncapHttpFlag = -1;
  std::int16_t HttpProxyHttpFlag = -1;
  std::int16_t HttpEncapTcpFlag = 0;
  std::int16_t HttpProxyTcpFlag = 0;
  std::int16_t NimbaraViaHttp = 0;  // set by the engine, read by the dump only
  std::uint64_t HostVersionMin = 0;
  std::uint64_t HostVersionMax = ~std::uint64_t{0};
  LONG EncryptionPreferred = -1;
  std::int16_t LockHostKeyboardOnConnect = -1;
  std::int16_t BlankHostScreenOnConnect = -1;
  std::int16_t GuardHostOnConnect = -1;
  LONG MouseMode = -1;
  LONG CompressionLevel = -1;
  LONG GraphicsMaxColors = -1;
  LONG GraphicsMode = -1;
  LONG GraphicsCompression = -1;
  std::int16_t GraphicsProgressiveQuality = 0;
  std::int16_t ShowRemoteMouseMovements = -1;
  LONG DesktopOptimization = -1;
  std::int16_t AutoTakeControl = -1;
  LONG HAMode = -1, HATop = -1, HALeft = -1, HAWidth = -1, HAHeight = -1, HAMonitor = -1;
  LONG WindowFit = -1;
  OptString NimbaraAddress = DefaultNimbaraAddress();
  OptString NimbaraCredentialsAccount, NimbaraCredentialsPassword, NimbaraCredentialsDomain,
      NimbaraCredentials2FA, NimbaraProvidedTicket;
  OptString NimbaraNameQualifier = std::u16string(u"HST");
  OptString NimbaraAuthToken, NimbaraLinkedCredentialsToken, NimbaraSessionId;
  LONG CacheSize = 0;
  OptString SessionRecordingFolder;
  bool SessionRecordingEnabled = false;

  // What the control's constructor gives its next-connection record.
  void ResetToControlDefaults();

  // Whether the field holds a value the document can take (its writer without a
  // document). The desktop optimisation needs a document: never valid here.
  bool IsValid(Field field) const { return Write(field, nullptr); }
  // Writes one field; false when it is not valid (nothing written) or the document
  // refused it. An unset field writes nothing and counts as valid.
  bool Write(Field field, KxXmlConfigPhbook* document) const;
  // Writes every field in the fixed order, skipping those not valid, then the dump; one
  // trace line to `trace` each. Secrets are never dumped.
  void WriteTo(KxXmlConfigPhbook* document,
               const std::function<void(const std::string&)>& trace) const;
  void Dump(const std::function<void(const std::string&)>& trace) const;

  // Copies one field into `target` when it is set here (-1 for numbers and flags; the mode
  // for the remote-control area group).
  void MergeInto(Field field, ConnectionProperties& target) const;
  // Takes the ten hosted-service strings of `source`, null ones included.
  void CopyNimbaraFrom(const ConnectionProperties& source);
};

// The rules of the next-connection members' puts and gets, so that each member's body is one
// call on the control's record.
//
// A validated put (CommProfile, CompressionLevel, EncryptionPreferred, GraphicsMode,
// GraphicsMaxColors, GraphicsCompression, MouseMode) builds a fresh record with only the
// field set and merges it when valid; an out-of-range value leaves the stored one. True when
// stored; `change` then receives the fresh record, which a live put hands to the running
// connection.
bool PutValidated(ConnectionProperties& record, ConnectionProperties::Field field, LONG value,
                  ConnectionProperties* change = nullptr);
// Any value but -1 is stored unchecked (the document decides which bits it writes).
bool PutDesktopOptimizeMask(ConnectionProperties& record, LONG mask,
                            ConnectionProperties* change = nullptr);
// 1 for true, 0 for false: the lock, blank and guard flags and the two mouse/take-control
// flags store it this way.
inline std::int16_t StoredFlag(std::int16_t variantBool) { return variantBool != 0 ? 1 : 0; }
// The lock, blank and guard flags read true only when stored as 1 (a raw VARIANT_TRUE of
// another writer reads false); the others read true when non-zero.
inline bool OnConnectFlagIsSet(std::int16_t stored) { return stored == 1; }
// The combined HTTP flags set both profiles' flags and read the HTTP profile's.
void PutHttpEncapFlag(ConnectionProperties& record, std::int16_t variantBool);
void PutHttpProxyFlag(ConnectionProperties& record, std::int16_t variantBool);

// The document's cache-size value for a size in KB.
std::int32_t CacheSizeValue(LONG kilobytes);

}  // namespace QRavix
