#pragma once
// The layer-3 services: every station answers the remote procedures of service class 0x32
// (log, user, information, the session and network manager's requests, access, help,
// owner call-back, modem string, gateway information, name look-up). Most get an empty
// answer; three go to the session and network manager. Also the power-on request of the
// same class, which carries a Wake-on-LAN magic packet.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/types.h"

inline constexpr BYTE kQtlServiceClass3 = 0x32;
inline constexpr BYTE kQ3ServicePowerOnSubId = 14;
inline constexpr DWORD kQtlPowerOnBufferSize = 1004;
inline constexpr WORD kQtlPowerOnPayload = 107;
// Request fields (offsets into a "RPC CALL" packet).
inline constexpr std::size_t kQ3RpcLengthAt = 3;
inline constexpr std::size_t kQ3RpcClassAt = 26;
inline constexpr std::size_t kQ3RpcSubIdAt = 27;
inline constexpr std::size_t kQ3RpcSubCodeAt = 30;
inline constexpr std::size_t kQtlPowerOnMagicAt = 31;

// The session and network manager's side (each null until that layer fills it).
struct QtlSnmServiceHooks {
  WORD (*open)() = nullptr;                    // 0 or its failure code
  void (*close)() = nullptr;
  void (*rpcRequest)(BYTE* request) = nullptr; // answers the request itself
};
QtlSnmServiceHooks* QtlSnmServices();

WORD Q2OpenServices();
void Q3CloseServices();
void Q3ServicesPost(QtlDcb* request);
BYTE Q3PowerOnRequest(const BYTE node[6]);

// The trace name of a sub-id (" Not Found" for an unknown one).
const char* Q3ServiceName(BYTE subId);
// The services server block (tests).
QtlDcb* Q3ServicesBlock();
