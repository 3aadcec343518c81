#pragma once
// A communication profile as the profile lists and combo boxes show it: a small read-only
// copy of one profile element of the guest settings document (its kind, whether it is
// enabled, its name, the hosted service's domain, the port it sends to), kept as an item's
// data so that a list never points into the document, which the options pages may replace.
//
// Whoever fills a list makes the objects and deletes them when it empties the list.

#include <cstdint>

#include "platform/ui/afx_string.h"

class KxXmlTagInstance;

class CComProf {
 public:
  // The protocol bits of the profile kinds; a set of kinds is their OR.
  static constexpr int kKindUdp = 0x100;
  static constexpr int kKindTcp = 0x400;
  static constexpr int kKindHostedService = 0x2000;
  // The port a profile that keeps the standard port numbers sends to.
  static constexpr int kDefaultPort = 1970;

  CComProf() = default;
  // Null gives the same as the default constructor.
  explicit CComProf(const KxXmlTagInstance* element);
  virtual ~CComProf() = default;

  // Reads the element again from scratch; null leaves kind 0, not enabled, empty texts,
  // the standard port.
  void ReadFromElement(const KxXmlTagInstance* element);

  // The name; a hosted-service profile with a domain adds it: "Office (acme)".
  CString GetDisplayName() const;

  int kind = 0;
  int enabled = 0;
  CString name;
  // Only a hosted-service profile has one.
  CString domain;
  // -1 for a hosted-service profile, which has no port of its own.
  int port = kDefaultPort;
};
