#include "lib/kx/kx_os_version.h"

#include <algorithm>
#include <cstdio>


#include "lib/kx/kx_registry.h"
#include "lib/kx/kx_string.h"
#include "lib/kx/kx_system_internal.h"
#include "platform/sys/module.h"

using kx_detail::CopyOut;
using kx_detail::EqualsNoCase;
using kx_detail::Format;

namespace {

constexpr BYTE kWorkstation = 1;
constexpr BYTE kDomainController = 2;
constexpr BYTE kServer = 3;
constexpr WORD kSuiteEnterprise = 0x0002;
constexpr WORD kSuiteTerminal = 0x0010;
constexpr WORD kSuiteDataCenter = 0x0080;
constexpr WORD kSuitePersonal = 0x0200;
constexpr WORD kSuiteBlade = 0x0400;

struct Edition {
  DWORD type;
  const WCHAR* text;
};

// Several numbers share a text: the N, E and evaluation variants of an edition.
constexpr Edition kEditions[] = {
    {0, u" An unknown product"},
    {1, u" Ultimate Edition"}, {28, u" Ultimate Edition"}, {71, u" Ultimate Edition"},
    {2, u" Home Basic Edition"}, {5, u" Home Basic Edition"}, {67, u" Home Basic Edition"},
    {3, u" Home Premium Edition"}, {26, u" Home Premium Edition"},
    {68, u" Home Premium Edition"},
    {4, u" Enterprise Edition"}, {27, u" Enterprise Edition"}, {70, u" Enterprise Edition"},
    {6, u" Business Edition"}, {16, u" Business Edition"},
    {7, u" Server Standard Edition (full installation)"},
    {36, u" Server Standard Edition (full installation)"},
    {8, u" Server Datacenter Edition (full installation)"},
    {37, u" Server Datacenter Edition (full installation)"},
    {9, u" Small Business Server"},
    {10, u" Server Enterprise Edition (full installation)"},
    {38, u" Server Enterprise Edition (full installation)"},
    {11, u"Starter Edition"}, {47, u"Starter Edition"}, {66, u"Starter Edition"},
    {12, u" Server Datacenter Edition (core installation)"},
    {39, u" Server Datacenter Edition (core installation)"},
    {13, u" Server Standard Edition (core installation)"},
    {40, u" Server Standard Edition (core installation)"},
    {14, u" Server Enterprise Edition (core installation)"},
    {41, u" Server Enterprise Edition (core installation)"},
    {15, u" Server Enterprise Edition for Itanium-based Systems"},
    {17, u" Web Server Edition (full installation)"},
    {18, u" Cluster Server Edition"}, {64, u" Cluster Server Edition"},
    {19, u" Home Server Edition"},
    {20, u" Storage Server Express Edition"},
    {21, u" Storage Server Standard Edition"},
    {22, u" Storage Server Workgroup Edition"},
    {23, u" Storage Server Enterprise Edition"},
    {24, u" Server for Small Business Edition"}, {35, u" Server for Small Business Edition"},
    {25, u" Small Business Server Premium Edition"},
    {29, u" Web Server Edition (core installation)"},
    {30, u"Windows Essential Business Server Management Server"},
    {31, u" Windows Essential Business Server Security Server"},
    {32, u" Windows Essential Business Server Messaging Server"},
    {33, u" Server Foundation"},
    {34, u" Home Premium Server"},
    {42, u" HyperV"},
    {43, u" Storage Server Express Edition Core"},
    {44, u" Storage Server Standard Edition Core"},
    {45, u" Storage Server Workgroup Edition Core"},
    {46, u" Storage Server Enterprise Edition Core"},
    {48, u" Pro"}, {49, u" Pro"}, {69, u" Pro"},
    {50, u" Windows Small Business Server 2011 Essentials"},
    {51, u" Server For SB Solutions"},
    {52, u" Server Standard Solution (core installation)"},
    {53, u" Server Standard Solution (full installation)"},
    {54, u" Server For SB Solutions EM"}, {55, u" Server For SB Solutions EM"},
    {56, u" Embedded Server"},
    {57, u" Embedded Server Core"},
    {59, u" Windows Essential Server Solution Management"},
    {60, u" Windows Essential Server Solution Additional"},
    {61, u" Windows Essential Server Solution Management SVC"},
    {62, u" Windows Essential Server Solution Additional SVC"},
    {63, u" Small Business Server Premium Edition Core"},
    {65, u" Embedded"}, {85, u" Embedded"}, {86, u" Embedded"}, {88, u" Embedded"},
    {89, u" Embedded"}, {90, u" Embedded"}, {91, u" Embedded"}, {92, u" Embedded"},
    {105, u" Embedded"}, {106, u" Embedded"}, {107, u" Embedded"}, {108, u" Embedded"},
    {95, u" Storage Server Workgroup (evaluation installation)"},
    {96, u" Storage Server Standard (evaluation installation)"},
    {98, u" Windows Home N"},
    {99, u" Windows Home China"},
    {100, u" Windows Home Single Language"},
    {101, u" Windows Home"},
    {103, u" Professional with Media Center"},
    {104, u" Windows Mobile"},
    {121, u" Windows Education"},
    {122, u" Windows Education N"},
    {123, u" Windows IoT Core"},
    {125, u" Windows Enterprise 2015 LTSB"},
    {126, u" Windows Enterprise 2015 LTSB N"},
    {129, u" Windows Enterprise 2015 LTSB Evaluation"},
    {130, u" Windows Enterprise 2015 LTSB N Evaluation"},
    {131, u" Windows IoT Core Commercial"},
    {133, u" Windows Mobile Enterprise"},
    {145, u" Server Datacenter, Semi - Annual Channel(core installation)"},
    {146, u" Server Standard, Semi - Annual Channel(core installation)"},
    {161, u" Windows Pro for Workstations"},
    {162, u" Windows Pro for Workstations N"},
    {188, u" Windows IoT Enterprise"},
    {191, u" Windows IoT Enterprise LTSC"},
    {0xABCDABCD, u" Unlicensed"},
};

bool IsServer(const KxOsVersionFacts& facts) {
  return facts.productType == kDomainController || facts.productType == kServer;
}

std::u16string ModernName(const KxOsVersionFacts& facts) {
  const unsigned major = facts.version >> 8;
  const unsigned minor = facts.version & 0xFF;
  std::u16string name;
  if (!IsServer(facts)) {
    if (facts.version == 0x0600) name = u"Windows Vista";
    else if (facts.version == 0x0601) name = u"Windows 7";
    else name = Format("Windows %u.%02u", major, minor);
  } else if (facts.version == 0x0600) {
    name = u"Windows Server 2008";
  } else if (facts.version == 0x0601) {
    name = u"Windows Server 2008 R2";
  } else if (facts.version == 0x0602) {
    name = u"Windows Server 2012";
  } else if (facts.version == 0x0603) {
    name = u"Windows Server 2012 R2";
  } else if (facts.build == 14393) {
    name = u"Windows Server 2016";
  } else if (facts.build < 17763) {
    name = Format("Windows Server %u.%02u.%u", major, minor, static_cast<unsigned>(facts.build));
  } else if (facts.build <= 20347) {
    name = u"Windows Server 2019";
  } else if (facts.build <= 25397) {
    name = u"Windows Server 2022";
  } else if (facts.build <= 26099) {
    name = u"Windows Server 23H2";
  } else {
    name = u"Windows Server 2025";
  }
  if (const WCHAR* edition = KxEditionText(facts.productTypeEx)) {
    name += edition;
  } else {
    name += Format(" (ProductTypeEx = 0x%X)", static_cast<unsigned>(facts.productTypeEx));
  }
  return name;
}

std::u16string ClassicName(const KxOsVersionFacts& facts) {
  std::u16string name;
  if (facts.version < 0x0400) name = u"Microsoft Windows NT 3.51";
  else if (facts.version < 0x0500) name = u"Microsoft Windows NT 4";
  else if (facts.version == 0x0500) name = u"Microsoft Windows 2000";
  else if (facts.version == 0x0501) name = u"Microsoft Windows XP";
  else if (facts.version == 0x0502) {
    name = IsServer(facts) ? u"Microsoft Windows Server 2003" : u"Microsoft Windows 2003";
  } else {
    return {};
  }

  if (!facts.extended) {
    const std::u16string& type = facts.registryProductType;
    if (EqualsNoCase(type, u"WINNT")) name += u" Professional";
    else if (EqualsNoCase(type, u"LANMANNT")) name += u" Server";
    else if (EqualsNoCase(type, u"SERVERNT")) name += u" Advanced Server";
    return name;
  }
  if (facts.productType == kWorkstation) {
    name += (facts.suiteMask & kSuitePersonal) ? u" Home Edition" : u" Professional";
  } else if (IsServer(facts)) {
    if (facts.suiteMask & kSuiteDataCenter) {
      name += u" DataCenter Server";
    } else if (facts.suiteMask & kSuiteEnterprise) {
      name += facts.version < 0x0500 ? u" Advanced Server" : u" Enterprise Server";
    } else {
      name += u" Server";
    }
    std::u16string roles;
    if (facts.suiteMask & kSuiteBlade) roles += u"Web Server, ";
    if (facts.suiteMask & kSuiteTerminal) roles += u"Terminal Server, ";
    if (facts.productType == kDomainController) roles += u"Domain Controller, ";
    if (!roles.empty()) {
      roles.resize(roles.size() - 2);  // the last ", "
      name += u" (" + roles + u")";
    }
  }
  return name;
}

using GetProductInfoProc = BOOL (*)(DWORD, DWORD, DWORD, DWORD, DWORD*);

}  // namespace

KxOsVersionFacts KxOsVersionFactsFrom(const OSVERSIONINFOEXW& info, bool extended,
                                      DWORD productTypeEx) {
  KxOsVersionFacts facts;
  facts.known = true;
  facts.extended = extended;
  facts.platform = info.dwPlatformId;
  facts.build = info.dwBuildNumber;
  facts.version = static_cast<WORD>(((info.dwMajorVersion & 0xFF) << 8) | (info.dwMinorVersion & 0xFF));
  if (facts.version == 0x0A00 && facts.build > 21995) facts.version = 0x0B00;
  if (extended) {
    facts.suiteMask = info.wSuiteMask;
    facts.productType = info.wProductType;
  }
  facts.productTypeEx = productTypeEx;
  return facts;
}

const WCHAR* KxEditionText(DWORD productTypeEx) {
  for (const Edition& e : kEditions) {
    if (e.type == productTypeEx) return e.text;
  }
  return nullptr;
}

bool KxFormatModernOsDisplayName(const KxOsVersionFacts& facts, WCHAR* buffer,
                                 std::size_t size) {
  if (buffer && size) buffer[0] = 0;
  if (!facts.known || facts.version < 0x0600) return false;
  return CopyOut(ModernName(facts), buffer, size);
}

bool KxFormatOsDisplayName(const KxOsVersionFacts& facts, WCHAR* buffer, std::size_t size) {
  if (buffer && size) buffer[0] = 0;
  if (!facts.known) return false;
  if (facts.version >= 0x0600) return CopyOut(ModernName(facts), buffer, size);
  if (facts.platform != VER_PLATFORM_WIN32_NT) return false;
  return CopyOut(ClassicName(facts), buffer, size);
}

const KxOsVersionFacts& OsQueryEditionInfo() {
  static const KxOsVersionFacts facts = [] {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
    bool extended = GetVersionExW(&info) != FALSE;
    if (!extended) {
      info = {};
      info.dwOSVersionInfoSize = 276;  // the short record
      if (!GetVersionExW(&info)) return KxOsVersionFacts{};
    }
    KxOsVersionFacts result = KxOsVersionFactsFrom(info, extended, 0);
    if (result.version > 0x05FF) {
      auto getProductInfo = reinterpret_cast<GetProductInfoProc>(
          GetProcAddress(GetModuleHandleA("KERNEL32.DLL"), "GetProductInfo"));
      DWORD type = 0;
      if (getProductInfo &&
          getProductInfo(info.dwMajorVersion, info.dwMinorVersion, info.wServicePackMajor,
                         info.wServicePackMinor, &type)) {
        result.productTypeEx = type;
      }
    }
    if (!extended) {
      WCHAR type[32];
      if (RegReadString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                        u"ProductType", type, sizeof type, false)) {
        result.registryProductType = type;
      }
    }
    return result;
  }();
  return facts;
}

bool GetOsDisplayName(WCHAR* buffer, std::size_t size) {
  return KxFormatOsDisplayName(OsQueryEditionInfo(), buffer, size);
}

bool GetModernOsDisplayName(WCHAR* buffer, std::size_t size) {
  return KxFormatModernOsDisplayName(OsQueryEditionInfo(), buffer, size);
}

KxString KxVersionKey(const WCHAR* version) {
  constexpr std::size_t kLongest = 100;
  unsigned long parts[4] = {};
  if (version != nullptr) {
    std::size_t part = 0;
    bool inDigits = true;  // still reading the part's leading digits
    for (std::size_t i = 0; i < kLongest && version[i] != 0 && part < 4; ++i) {
      const WCHAR c = version[i];
      if (c == u'.') {
        ++part;
        inDigits = true;
      } else if (inDigits && c >= u'0' && c <= u'9') {
        // Saturates rather than wraps: an absurd part still sorts last.
        const unsigned long digit = static_cast<unsigned long>(c - u'0');
        parts[part] = std::min<unsigned long>(parts[part] * 10 + digit, 0xFFFFFFFFul);
      } else {
        inDigits = false;
      }
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%03lu.%03lu.%03lu.%03lu", parts[0], parts[1], parts[2],
                parts[3]);
  return KxString(text, true);
}
