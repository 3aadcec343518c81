#pragma once
// What the engine reads of the operator's guest settings ("guest.xml") when its Guest
// application opens: the protocol profiles to start, the UDP line's name-server settings,
// the identity switch, the reconnect policy and the encryption levels the Guest accepts.
// The engine reads the document and never writes it; everything else it reads goes
// through the document's own accessors (profiles, address lists, default session type).

#include <cstdint>
#include <string>

#include "lib/kx/kx_guest_config.h"
#include "lib/session/engine_object.h"
#include "platform/sys/types.h"

class KxGuestConfigEngine : public Kx {
 public:
  KxGuestConfigEngine() = default;
  const char* GetClassName() const override;

  // Reads the file (null path: the user's guest.xml). 0 loaded, 4 no file; otherwise the
  // reader's error, with *error saying where. Whatever the result, the document is whole
  // afterwards (the defaults when the file could not be used).
  DWORD Load(const char* path, std::string* error = nullptr);
  KxXmlConfigKovraGuest& Document() { return document_; }

  // configuration/connect: the reconnect policy's value id (12 to 15); 12 when missing.
  std::int32_t GetReconnectAction();
  // configuration/connect: connection attempts; 1 when missing.
  std::int32_t GetConnectAttempts();
  // One byte switch per encryption level. Fewer than 8 switches: nothing changes, 0.
  // Otherwise all count switches become 1, and with configuration/security present switch
  // 0 and 2 to 7 are cleared for levels whose attribute is 0 (switch 1 has none); 8, or 0
  // when configuration/security is missing.
  std::int32_t GetAllowedEncryption(BYTE* switches, std::int32_t count);
  // The first UDP profile under configuration/communication; null when none.
  KxXmlTagInstance* FindFirstUdpProfile();
  // configuration/names.
  bool GetGuestIdPublic();
  const KxString* GetNameServerSpace();
  // The first UDP profile's name-server settings (0, null, false without one).
  std::int32_t GetNameServerPort();
  const KxString* GetPrimaryNameServer();
  const KxString* GetSecondaryNameServer();
  bool GetUseNameServer();
  bool GetNameServerPortOverride();

 private:
  KxXmlConfigKovraGuest document_;
};
