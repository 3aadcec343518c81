#pragma once
// What a scripting host tells a control it places in a page: the page's address and the
// security zone the host maps it to. A control that must decide whether the page may drive
// it asks its client site's IServiceProvider for SID_PgrPageLocation. A desktop container
// (ole_site.h) has no page and does not offer it.

#include "platform/com/com_types.h"

// The service and its interface: ids of this system's own.
inline constexpr GUID SID_PgrPageLocation{
    0x5D0C37A1, 0x3E8B, 0x4C52, {0x9B, 0x7E, 0x61, 0x0F, 0x2A, 0xD4, 0x83, 0x19}};
inline constexpr IID IID_IPgrPageLocation{
    0x9E4B2F60, 0x71C3, 0x4A8D, {0xA2, 0x15, 0x3B, 0xC8, 0x0E, 0x94, 0x57, 0x6D}};

// The security zones of page addresses.
inline constexpr LONG URLZONE_LOCAL_MACHINE = 0;
inline constexpr LONG URLZONE_INTRANET = 1;
inline constexpr LONG URLZONE_TRUSTED = 2;
inline constexpr LONG URLZONE_INTERNET = 3;
inline constexpr LONG URLZONE_UNTRUSTED = 4;

class PGR_COM_INTERFACE IPgrPageLocation : public IUnknown {
 public:
  // The page's full address (a new string the caller frees). E_POINTER for a null out;
  // E_FAIL when the host has no page.
  virtual HRESULT GetLocationURL(BSTR* url) = 0;
  // The zone of `url` as the host's security settings map it. E_POINTER for a null out.
  virtual HRESULT MapUrlToZone(LPCOLESTR url, LONG* zone) = 0;

 protected:
  ~IPgrPageLocation() = default;
};
