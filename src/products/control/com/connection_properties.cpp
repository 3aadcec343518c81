#include "products/control/com/connection_properties.h"

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "platform/sys/codepage.h"

namespace QRavix {
namespace {

using namespace kx_pb;

std::string Narrow(const OptString& text) {
  if (!text) return {};
  return pgr::sys::Utf16ToUtf8String(*text);
}

KxString Wide(std::u16string_view text) {
  const std::u16string copy(text);
  return KxString(copy.c_str());
}

bool InRange(LONG value, LONG low, LONG high) { return value >= low && value <= high; }

// A number field: unset (-1) writes nothing; otherwise valid when in range, written when a
// document is given.
template <typename Put>
bool NumberField(LONG value, LONG high, KxXmlConfigPhbook* document, Put put) {
  if (value == -1) return true;
  if (!InRange(value, 0, high)) return false;
  return document == nullptr || put(value);
}

bool FlagField(std::int16_t value, KxXmlConfigPhbook* document, std::int32_t attribute) {
  if (value == -1) return true;
  return document == nullptr || KxPbSetNumber(document, attribute, value != 0 ? 1 : 0);
}

bool WriteAddress(const ConnectionProperties& p, KxXmlConfigPhbook* document) {
  if (!p.HostAddress) return false;
  std::u16string host = *p.HostAddress;
  std::u16string gateway = p.GatewayAddress.value_or(u"");
  std::u16string& target = gateway.empty() ? host : gateway;
  const std::u16string original = target;
  if (p.PortNumber > 0) {
    target = target.substr(0, target.find_first_of(u":/\\"));
    const std::string port = std::to_string(p.PortNumber);
    target += u':';
    target.append(port.begin(), port.end());
  }
  if (document == nullptr) return true;
  if (gateway.empty()) return KxPbSetText(document, kAddress, Wide(host));
  return KxPbSetText(document, kAddress, Wide(gateway)) &&
         KxPbSetText(document, kName, Wide(*p.HostAddress));
}

bool WriteDesktop(LONG mask, KxXmlConfigPhbook* document) {
  if (document == nullptr || mask == -1) return false;
  static constexpr struct {
    LONG bit;
    std::int32_t attribute;
  } kSwitches[] = {{2, kDisableWallpaper},        {4, kDisableScreensaver},
                   {8, kDisableAnimation},        {16, kDisableFullWindowDrag},
                   {512, kDisableActiveDesktop},  {32768, kDisableVistaAero},
                   {262144, kEnableDpiOptimization}};
  bool ok = KxPbSetChoice(document, kGraphicsOptimizeMode, (mask & 1) ? kGrOptFull : kGrOptCustom);
  for (const auto& s : kSwitches) {
    ok = KxPbSetNumber(document, s.attribute, (mask & s.bit) ? 1 : 0) && ok;
  }
  return ok;
}

bool WriteRcArea(const ConnectionProperties& p, KxXmlConfigPhbook* document) {
  if (p.HAMode == -1) return true;
  if (!InRange(p.HAMode, 0, 2)) return false;
  if (document == nullptr) return true;
  const auto add = [](LONG a, LONG b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  return KxPbSetNumber(document, kRcAreaMethod, p.HAMode) &&
         KxPbSetNumber(document, kRcAreaLeft, p.HALeft) &&
         KxPbSetNumber(document, kRcAreaTop, p.HATop) &&
         KxPbSetNumber(document, kRcAreaRight, add(p.HALeft, p.HAWidth)) &&
         KxPbSetNumber(document, kRcAreaBottom, add(p.HATop, p.HAHeight)) &&
         KxPbSetNumber(document, kRcAreaMonitor, p.HAMonitor);
}

constexpr ConnectionProperties::Field kWriteOrder[] = {
    ConnectionProperties::Field::CommProfile,
    ConnectionProperties::Field::MouseMode,
    ConnectionProperties::Field::Address,
    ConnectionProperties::Field::HostDisplayName,
    ConnectionProperties::Field::GraphicsMaxColors,
    ConnectionProperties::Field::CompressionLevel,
    ConnectionProperties::Field::EncryptionPreferred,
    ConnectionProperties::Field::GraphicsMode,
    ConnectionProperties::Field::GraphicsCompression,
    ConnectionProperties::Field::ShowRemoteMouseMovements,
    ConnectionProperties::Field::LockHostKeyboardOnConnect,
    ConnectionProperties::Field::BlankHostScreenOnConnect,
    ConnectionProperties::Field::GuardHostOnConnect,
    ConnectionProperties::Field::DesktopOptimization,
    ConnectionProperties::Field::AutoTakeControl,
    ConnectionProperties::Field::RcArea,
    ConnectionProperties::Field::WindowFit,
    ConnectionProperties::Field::CacheSize,
    ConnectionProperties::Field::GraphicsProgressiveQuality,
};

}  // namespace

LONG NimbaraCredentialsCheck(std::u16string_view address) {
  constexpr std::u16string_view kHttps = u"https://";
  if (address.size() < kHttps.size()) return kQgaErrNimbaraTlsRequired;
  for (std::size_t i = 0; i < kHttps.size(); ++i) {
    char16_t c = address[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != kHttps[i]) return kQgaErrNimbaraTlsRequired;
  }
  return 0;
}

std::u16string DefaultNimbaraAddress() {
  const std::string url = KxGuestServiceUrl();
  return std::u16string(url.begin(), url.end());
}

std::int32_t CacheSizeValue(LONG kilobytes) {
  static constexpr struct {
    LONG upTo;
    std::int32_t value;
  } kRows[] = {{0, kCsNone},     {256, kCs256},   {512, kCs512},     {1024, kCs1024},
               {1536, kCs1536},  {2048, kCs2048}, {3072, kCs3072},   {4096, kCs4096},
               {6144, kCs6144},  {8192, kCs8192}, {10240, kCs10240}, {20480, kCs20480},
               {30720, kCs30720}};
  for (const auto& row : kRows) {
    if (kilobytes <= row.upTo) return row.value;
  }
  return kCs10240;
}

void ConnectionProperties::ResetToControlDefaults() {
  CommProfile = 0;
  HostAddress = u"";
  HostDisplayName = u"";
  PortNumber = 0;
  GatewayAddress = u"";
  HttpProxyAddress = u"";
  HttpEncapHttpFlag = -1;
  HttpProxyHttpFlag = -1;
  HttpEncapTcpFlag = 0;
  HttpProxyTcpFlag = 0;
  EncryptionPreferred = 6;
  LockHostKeyboardOnConnect = 0;
  BlankHostScreenOnConnect = 0;
  GuardHostOnConnect = 0;
  MouseMode = 1;
  CompressionLevel = 0;
  GraphicsMaxColors = 0;
  GraphicsMode = 0;
  GraphicsCompression = 2;
  GraphicsProgressiveQuality = 0;
  ShowRemoteMouseMovements = 0;
  DesktopOptimization = 1;
  AutoTakeControl = 1;
  HAMode = HATop = HALeft = HAWidth = HAHeight = HAMonitor = 0;
  WindowFit = 0;
  CacheSize = 10240;
}

bool ConnectionProperties::Write(Field field, KxXmlConfigPhbook* d) const {
  switch (field) {
    case Field::CommProfile:
      return NumberField(CommProfile, 3, d, [&](LONG v) {
        static const char16_t* const kNames[] = {u"LAN (TCP)", u"HTTP", u"UDP", u"Nimbara"};
        return KxPbSetText(d, kProfile, Wide(kNames[v]));
      });
    case Field::MouseMode:
      return NumberField(MouseMode, 2, d, [&](LONG v) {
        return KxPbSetChoice(d, kMouseMode, v == 0 ? kMoLocal : v == 1 ? kMoRemote : kMoNone);
      });
    case Field::Address:
      return WriteAddress(*this, d);
    case Field::HostDisplayName:
      return !HostDisplayName || d == nullptr || KxPbSetText(d, kDescription, Wide(*HostDisplayName));
    case Field::GraphicsMaxColors:
      return NumberField(GraphicsMaxColors, 3, d,
                         [&](LONG v) { return KxPbSetChoice(d, kBitmapColors, kBcActual + v); });
    case Field::CompressionLevel:
      return NumberField(CompressionLevel, 3, d,
                         [&](LONG v) { return KxPbSetChoice(d, kCompressionLevel, kCpAuto + v); });
    case Field::EncryptionPreferred:
      return NumberField(EncryptionPreferred, 6, d, [&](LONG v) {
        return KxPbSetChoice(d, kPreferredEncryption, kEnCompatible + v);
      });
    case Field::GraphicsMode:
      return NumberField(GraphicsMode, 2, d, [&](LONG v) {
        if (v == 0) return KxPbSetChoice(d, kGraphicsMode, kGrCommands);
        return KxPbSetChoice(d, kGraphicsMode, kGrBitmaps) &&
               KxPbSetNumber(d, kGraphicsDisableAccBitmaps, v == 2 ? 1 : 0);
      });
    case Field::GraphicsCompression:
      return NumberField(GraphicsCompression, 3, d, [&](LONG v) {
        static constexpr std::int32_t kQuality[] = {100, 80, 50, 20};
        return KxPbSetNumber(d, kRcPictureQuality, kQuality[v]);
      });
    case Field::ShowRemoteMouseMovements:
      if (ShowRemoteMouseMovements < 0) return false;
      return d == nullptr ||
             KxPbSetNumber(d, kDisplayHostMouseMovements, ShowRemoteMouseMovements != 0 ? 1 : 0);
    case Field::LockHostKeyboardOnConnect:
      return FlagField(LockHostKeyboardOnConnect, d, kKeyboardLocked);
    case Field::BlankHostScreenOnConnect:
      return FlagField(BlankHostScreenOnConnect, d, kScreenBlanked);
    case Field::GuardHostOnConnect:
      return FlagField(GuardHostOnConnect, d, kSuscon);
    case Field::DesktopOptimization:
      return WriteDesktop(DesktopOptimization, d);
    case Field::AutoTakeControl:
      return FlagField(AutoTakeControl, d, kAutoTakeControl);
    case Field::RcArea:
      return WriteRcArea(*this, d);
    case Field::WindowFit:
      return NumberField(WindowFit, 2, d, [&](LONG v) {
        return KxPbSetChoice(d, kFit, kFitWindowToHost + v);
      });
    case Field::CacheSize:
      return d == nullptr || KxPbSetChoice(d, kCacheSize, CacheSizeValue(CacheSize));
    case Field::GraphicsProgressiveQuality:
      return d == nullptr || KxPbSetNumber(d, kRcPictureProgressive, GraphicsProgressiveQuality != 0);
  }
  return false;
}

void ConnectionProperties::WriteTo(KxXmlConfigPhbook* document,
                                   const std::function<void(const std::string&)>& trace) const {
  if (document != nullptr) {
    for (const Field field : kWriteOrder) Write(field, document);
  }
  Dump(trace);
}

void ConnectionProperties::Dump(const std::function<void(const std::string&)>& trace) const {
  const auto n = [](long long v) { return std::to_string(v); };
  trace("\r\nCurrent connection properties:\r\n");
  trace("CommProfile=" + n(CommProfile) + "\r\n");
  if (CommProfile == 3) trace(std::string("  via ") + (NimbaraViaHttp ? "HTTP" : "TCP") + "\r\n");
  trace("HostAddress=" + Narrow(HostAddress) + "\r\n");
  trace("HostDisplayName=" + Narrow(HostDisplayName) + "\r\n");
  trace("PortNumber=" + n(PortNumber) + "\r\n");
  trace("PortLocal=" + n(PortLocal) + "\r\n");
  trace("GatewayAddress=" + Narrow(GatewayAddress) + "\r\n");
  trace("HttpEncapHttpFlag=" + n(-HttpEncapHttpFlag) + "\r\n");
  trace("HttpProxyHttpFlag=" + n(-HttpProxyHttpFlag) + "\r\n");
  trace("HttpEncapTcpFlag=" + n(-HttpEncapTcpFlag) + "\r\n");
  trace("HttpProxyTcpFlag=" + n(-HttpProxyTcpFlag) + "\r\n");
  trace("HttpProxyAddress=" + Narrow(HttpProxyAddress) + "\r\n");
  trace("EncryptionPreferred=" + n(EncryptionPreferred) + "\r\n");
  trace("LockHostKeyboardOnConnect=" + n(LockHostKeyboardOnConnect) + "\r\n");
  trace("BlankHostScreenOnConnect=" + n(BlankHostScreenOnConnect) + "\r\n");
  trace("GuardHostOnConnect=" + n(GuardHostOnConnect) + "\r\n");
  trace("MouseMode=" + n(MouseMode) + "\r\n");
  trace("CompressionLevel=" + n(CompressionLevel) + "\r\n");
  trace("GraphicsMaxColors=" + n(GraphicsMaxColors) + "\r\n");
  trace("GraphicsMode=" + n(GraphicsMode) + "\r\n");
  trace("GraphicsCompression=" + n(GraphicsCompression) + "\r\n");
  trace("GraphicsProgressiveQuality=" + n(GraphicsProgressiveQuality) + "\r\n");
  trace("ShowRemoteMouseMovements=" + n(ShowRemoteMouseMovements) + "\r\n");
  trace("DesktopOptimization=" + n(DesktopOptimization) + "\r\n");
  trace("AutoTakeControl=" + n(AutoTakeControl) + "\r\n");
  trace("HAMode=" + n(HAMode) + "\r\n");
  trace("HATop=" + n(HATop) + "\r\n");
  trace("HALeft=" + n(HALeft) + "\r\n");
  trace("HAWidth=" + n(HAWidth) + "\r\n");
  trace("HAHeight=" + n(HAHeight) + "\r\n");
  trace("HAMonitor=" + n(HAMonitor) + "\r\n");
  trace("NimbaraAddress=" + Narrow(NimbaraAddress) + "\r\n");
  trace("NimbaraCredentialsAccount=" + Narrow(NimbaraCredentialsAccount) + "\r\n");
  trace("NimbaraCredentialsPassword=****\r\n");
  trace("NimbaraCredentialsDomain=" + Narrow(NimbaraCredentialsDomain) + "\r\n");
  trace("NimbaraProvidedTicket=****\r\n");
  trace("NimbaraNameQualifier=" + Narrow(NimbaraNameQualifier) + "\r\n");
  trace("NimbaraAuthToken=****\r\n");
  trace("WindowFit=" + n(WindowFit) + "\r\n");
}

void ConnectionProperties::MergeInto(Field field, ConnectionProperties& t) const {
  const auto number = [](LONG from, LONG& to) {
    if (from != -1) to = from;
  };
  const auto flag = [](std::int16_t from, std::int16_t& to) {
    if (from != -1) to = from;
  };
  switch (field) {
    case Field::CommProfile: number(CommProfile, t.CommProfile); break;
    case Field::MouseMode: number(MouseMode, t.MouseMode); break;
    case Field::Address:
      if (HostAddress) t.HostAddress = HostAddress;
      if (GatewayAddress) t.GatewayAddress = GatewayAddress;
      number(PortNumber, t.PortNumber);
      break;
    case Field::HostDisplayName:
      if (HostDisplayName) t.HostDisplayName = HostDisplayName;
      break;
    case Field::GraphicsMaxColors: number(GraphicsMaxColors, t.GraphicsMaxColors); break;
    case Field::CompressionLevel: number(CompressionLevel, t.CompressionLevel); break;
    case Field::EncryptionPreferred: number(EncryptionPreferred, t.EncryptionPreferred); break;
    case Field::GraphicsMode: number(GraphicsMode, t.GraphicsMode); break;
    case Field::GraphicsCompression: number(GraphicsCompression, t.GraphicsCompression); break;
    case Field::ShowRemoteMouseMovements:
      flag(ShowRemoteMouseMovements, t.ShowRemoteMouseMovements);
      break;
    case Field::LockHostKeyboardOnConnect:
      flag(LockHostKeyboardOnConnect, t.LockHostKeyboardOnConnect);
      break;
    case Field::BlankHostScreenOnConnect:
      flag(BlankHostScreenOnConnect, t.BlankHostScreenOnConnect);
      break;
    case Field::GuardHostOnConnect: flag(GuardHostOnConnect, t.GuardHostOnConnect); break;
    case Field::DesktopOptimization: number(DesktopOptimization, t.DesktopOptimization); break;
    case Field::AutoTakeControl: flag(AutoTakeControl, t.AutoTakeControl); break;
    case Field::RcArea:
      if (HAMode != -1) {
        t.HAMode = HAMode;
        t.HATop = HATop;
        t.HALeft = HALeft;
        t.HAWidth = HAWidth;
        t.HAHeight = HAHeight;
        t.HAMonitor = HAMonitor;
      }
      break;
    case Field::WindowFit: number(WindowFit, t.WindowFit); break;
    case Field::CacheSize: number(CacheSize, t.CacheSize); break;
    case Field::GraphicsProgressiveQuality:
      flag(GraphicsProgressiveQuality, t.GraphicsProgressiveQuality);
      break;
  }
}

bool PutValidated(ConnectionProperties& record, ConnectionProperties::Field field, LONG value,
                  ConnectionProperties* change) {
  using Field = ConnectionProperties::Field;
  ConnectionProperties fresh;
  switch (field) {
    case Field::CommProfile: fresh.CommProfile = value; break;
    case Field::CompressionLevel: fresh.CompressionLevel = value; break;
    case Field::EncryptionPreferred: fresh.EncryptionPreferred = value; break;
    case Field::GraphicsMode: fresh.GraphicsMode = value; break;
    case Field::GraphicsMaxColors: fresh.GraphicsMaxColors = value; break;
    case Field::GraphicsCompression: fresh.GraphicsCompression = value; break;
    case Field::MouseMode: fresh.MouseMode = value; break;
    default: return false;  // not a validated number field
  }
  // -1 is the unset value, which every writer accepts as "nothing to write": not a value.
  if (value == -1 || !fresh.IsValid(field)) return false;
  fresh.MergeInto(field, record);
  if (change) *change = fresh;
  return true;
}

bool PutDesktopOptimizeMask(ConnectionProperties& record, LONG mask, ConnectionProperties* change) {
  if (mask == -1) return false;
  ConnectionProperties fresh;
  fresh.DesktopOptimization = mask;
  fresh.MergeInto(ConnectionProperties::Field::DesktopOptimization, record);
  if (change) *change = fresh;
  return true;
}

void PutHttpEncapFlag(ConnectionProperties& record, std::int16_t variantBool) {
  record.HttpEncapHttpFlag = variantBool;
  record.HttpEncapTcpFlag = variantBool;
}

void PutHttpProxyFlag(ConnectionProperties& record, std::int16_t variantBool) {
  record.HttpProxyHttpFlag = variantBool;
  record.HttpProxyTcpFlag = variantBool;
}

void ConnectionProperties::CopyNimbaraFrom(const ConnectionProperties& s) {
  NimbaraAddress = s.NimbaraAddress;
  NimbaraCredentialsAccount = s.NimbaraCredentialsAccount;
  NimbaraCredentialsPassword = s.NimbaraCredentialsPassword;
  NimbaraCredentialsDomain = s.NimbaraCredentialsDomain;
  NimbaraCredentials2FA = s.NimbaraCredentials2FA;
  NimbaraProvidedTicket = s.NimbaraProvidedTicket;
  NimbaraNameQualifier = s.NimbaraNameQualifier;
  NimbaraAuthToken = s.NimbaraAuthToken;
  NimbaraLinkedCredentialsToken = s.NimbaraLinkedCredentialsToken;
  NimbaraSessionId = s.NimbaraSessionId;
}

}  // namespace QRavix
