#pragma once
// The engine's station on the transport: transport names as the engine makes and shows
// them, the record of one station that a name search returns, the station object that
// opens and closes the transport and its line protocols and registers the own name, and
// the name-server clients that look a name server up on their own threads.
//
// Nothing here throws. Call-backs from the transport only post events.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/session/engine_object.h"
#include "platform/sys/types.h"

// ---- transport names ----

// Makes the 32-byte transport name of `text` for a name type: 0 takes any address or name
// the text spells; 1 and 2 require the text to spell that type; 3 to 31 (but 19) put the
// type in front of the text and require a name type of 3 or more (answering 5). Type 19,
// types from 32 up, a null text and a text the transport cannot parse fail: the name is
// cleared and 0 returned.
int KxMakeTransportName(BYTE* name, const char* text, DWORD type);
// The display text of a 32-byte name (at most 1024 bytes); returns the name's type byte
// (0 for 32 and above), or 32 when the text came out empty.
DWORD KxTransportNameText(std::string* text, const BYTE* name);
// The empty name.
void KxClearTransportName(BYTE* name);
// True when the byte at offset 24 of the record has the bits 0x02, 0x04 and 0x10.
bool KxRecordHasFlags16(const BYTE* record);

// ---- one station as a name search found it ----

class KxStation : public Kx {
 public:
  // Bit of the attribute word that marks a name server.
  static constexpr DWORD kNameServer = 0x08;

  KxStation() = default;
  KxStation(const BYTE* name, DWORD address0, DWORD address1, DWORD attribute);
  // A copy of all five members.
  KxStation(const KxStation& other);
  KxStation& operator=(const KxStation& other);
  const char* GetClassName() const override { return "KxStation"; }

  void SetName(const BYTE* name);
  const BYTE* GetName() const { return name_; }
  const char* GetNameText() const { return nameText_.c_str(); }
  BYTE GetNameType() const { return name_[0]; }
  DWORD GetAddress0() const { return address0_; }
  DWORD GetAddress1() const { return address1_; }
  // The station's transport address (net, port, node), as the two words carry it.
  QtlAddr GetAddress() const;
  DWORD GetAttribute() const { return attribute_; }
  bool IsNameServer() const { return (attribute_ & kNameServer) != 0; }

 private:
  BYTE name_[32] = {};
  std::string nameText_;
  DWORD address0_ = 0;
  DWORD address1_ = 0;
  DWORD attribute_ = 0;
};

// The stations of one name search; owns them.
class KxStationList : public Kx {
 public:
  KxStationList() = default;
  ~KxStationList() override;
  const char* GetClassName() const override { return "KxStationList"; }
  // False when memory ran out (the station is then deleted).
  bool Add(KxStation* station);
  std::size_t GetCount() const { return stations_.size(); }
  KxStation* Get(std::size_t index) const {
    return index < stations_.size() ? stations_[index] : nullptr;
  }

 private:
  std::vector<KxStation*> stations_;
};

// ---- the name search on a net ----

// The 32-byte filter and match length of a name search (steps of the search): false when
// the name cannot be made into a transport name of the type.
bool KxMakeSearchFilter(DWORD type, const char* name, bool exact, BYTE* filter,
                        DWORD* matchLength);
// Searches the net for stations: at most `maxAnswers` answering stations, each with up to
// `namesPerAnswer` (1..8) names. The time-out is [TIMEOUT] "ToTiFindHostName" in ticks of
// 1/18 s (`defaultTicks` when unset), tried `timeoutCount` times. Null when the filter is
// invalid, memory runs out, the search fails or nobody answered; otherwise a new list the
// caller owns. Blocks the calling thread for at most the time-out times the count.
KxStationList* KxBrowseNet(DWORD type, const char* name, bool exact, DWORD timeoutCount,
                           DWORD defaultTicks, DWORD maxAnswers, WORD net,
                           DWORD namesPerAnswer);
// The stations in the answers to a name search: `buffer` holds the request packet and,
// behind it up to `length`, the answer packets the transport appended (`answers` of them,
// each with up to `namesPerAnswer` 32-byte names after its 32-byte head). Empty name slots
// are skipped; an answer that claims more than the buffer holds ends the reading. Null
// when no name was found or memory ran out.
KxStationList* KxReadNameAnswers(const BYTE* buffer, std::size_t length, DWORD answers,
                                 DWORD namesPerAnswer);
// The application's form: at most 36 answers.
KxStationList* KxAppBrowse(DWORD type, const char* name, bool exact, DWORD timeoutCount,
                           DWORD defaultTicks, DWORD namesPerAnswer, WORD net);

// ---- the name-server client ----

class KxQnsClient : public Kx {
 public:
  enum State : DWORD {
    kIdle = 0,
    kSearching = 1,
    kFoundServer = 2,
    kFoundOther = 3,
    kNotFound = 4,
    kNoServerName = 7,
  };

  KxQnsClient() = default;
  // Waits (bounded) for a running search to end.
  ~KxQnsClient() override;

  // Fewer than 512 characters; false otherwise.
  bool SetServerName(const WCHAR* name);
  // Searches the server name on a thread of its own; false while running or without a
  // server name (state 7).
  bool Start(DWORD timeout);
  // Waits at most `milliseconds` for the search to end; true when it is not running.
  bool WaitDone(DWORD milliseconds);

  DWORD GetState() const { return state_.load(); }
  bool IsRunning() const { return running_.load(); }
  // The station found (valid in state 2).
  const KxStation& GetStation() const { return station_; }
  const std::u16string& GetServerName() const { return serverName_; }

 private:
  static void RunMain(void* argument);
  void Run();

  std::u16string serverName_;
  std::atomic<DWORD> state_{kIdle};
  std::atomic<bool> running_{false};
  DWORD timeout_ = 0;
  KxStation station_;
};

// ---- the station ----

class KxQtl : public Kx {
 public:
  KxQtl();
  // Closes the transport when it is open.
  ~KxQtl() override;

  // Opens the transport with the engine's limits (each clamped): the module kind, server
  // sized buffers, the session configuration, count C (4..32767, kept), the port count
  // (12..255), the name count (3..32767), the line count (1..64) and one unused value.
  // 1 when the station is open already or the transport did not open.
  DWORD Open(BYTE moduleKind, bool largeBuffers, BYTE sessionConfig, std::int32_t countC,
             std::int32_t ports, std::int32_t names, std::int32_t lines, DWORD unused);
  // 0 opens TCP, UDP and protocol 3 (11 and 9 must open or have no driver; 3 may lack
  // one); 3, 9 or 11 opens that one. 1 on failure or when the transport is closed.
  DWORD OpenProtocols(DWORD which);
  DWORD CloseProtocols(DWORD which);
  // Closes the protocols and the transport; 0.
  DWORD Close();
  bool IsOpen() const { return opened_; }
  void GetMyTransportName(BYTE* name) const;
  const char* GetMyNameText() const { return myNameText_.c_str(); }

  // Sets (and, while open, registers) the own name; an empty name clears it. The ADD NAME
  // result, 0, or 97 when the text makes no name of the type.
  DWORD SetMyName(const char* name, DWORD type, bool shared);

  // The transport's station notices (kinds 2 and 3 become events 1017 and 1038).
  static void OnStationNotice(QtlAppPostRecord* record);
  // The machine's IPv4 addresses (stopping at the first zero, at most 16) into the
  // process-wide text, then event 12080.
  static void OnAddressList(const DWORD* addresses, std::size_t count);
  static std::string GetAddressListText();

  // The name servers of the group: the found clients' addresses go to the transport's
  // name-server client. 0, 1 (bad group), 4 (client not opened), 5 (addresses refused).
  DWORD SetNameServers(const WCHAR* group, KxQnsClient* first, KxQnsClient* second,
                       WORD setting);
  // Uses the clients that found a name server; false when a client is in a state other
  // than idle or found.
  bool ApplyNameServers(const WCHAR* group, KxQnsClient* first, KxQnsClient* second,
                        WORD setting);
  void StopNameServers();
  bool NameServersSet() const { return nameServersSet_ != 0; }

 private:
  DWORD RegisterName(const BYTE* name, bool shared);

  QtlTransportOwner owner_;
  BYTE myName_[32] = {};
  std::string myNameText_;
  bool shared_ = false;
  bool opened_ = false;
  bool transportOpened_ = false;
  bool nameRegistered_ = false;
  WORD protocolState_[16] = {};
  WORD nameServerSlot_ = 0;
  std::int32_t nameServersSet_ = 0;
};
