#pragma once
// The encrypting stream types: 0xB3 always encrypts (send side under a key handle the caller
// got from the key exchange, receive side decrypts), 0xB4 decides at run time from the first
// bytes the receive side sees whether the peer encrypts, and its send side follows that
// decision.
//
// The cryptography belongs to the key exchange. This layer only moves bytes between the
// stream slots and a cipher state's buffers, through the calls of Qtl3CryptCipher, so the
// key exchange plugs in with Qtl3CryptSetCipher without any change here. While no cipher is
// installed no encrypting stream can be set up (0x60).

#include <cstdint>

#include "lib/qtl/qtl3_stream.h"
#include "platform/sys/types.h"

// One direction's cipher state; created and freed by the cipher, read and written here.
struct QelStreamState {
  // Send side: plaintext put here by the stream (the cipher keeps its own header in the
  // first bytes, so the fill never drops below it). Receive side: ciphertext from the slots.
  BYTE* in = nullptr;
  WORD inFill = 0;
  WORD inCapacity = 0;
  // Send side: ciphertext for the slots. Receive side: plaintext for the caller.
  BYTE* out = nullptr;
  WORD outPosition = 0;
  WORD outLength = 0;
  WORD status = 0;     // 0, kQelWaitMatch, or an error of the key exchange
  BYTE closing = 0;
  DWORD keyHandle = 0; // below kQelMinKeyHandle: none
  void* keyContext = nullptr;  // null once the key is gone
  void* cipher = nullptr;      // the cipher's own
};

inline constexpr WORD kQelWaitMatch = 622;
inline constexpr DWORD kQelMinKeyHandle = 256;
inline constexpr std::size_t kQelStartRecordSize = 32;
inline constexpr std::size_t kQelStartValueSize = 20;
// Plaintext bytes the send state keeps in front of the data in its input buffer.
inline constexpr WORD kQelSendHeader = 8;

// Flags of takeStatus and syncRcvSnd.
inline constexpr DWORD kQelFlagDone = 1;
inline constexpr DWORD kQelFlagTickle = 2;
inline constexpr DWORD kQelFlagTickleAll = 4;

// What the stream layer needs of the key exchange's stream security.
struct Qtl3CryptCipher {
  QelStreamState* (*recvCreate)() = nullptr;
  QelStreamState* (*sendCreate)(DWORD keyHandle) = nullptr;
  void (*recvFree)(QelStreamState* state) = nullptr;
  void (*sendFree)(QelStreamState* state) = nullptr;
  // True when it produced output or progress; else state->status says why.
  bool (*send)(QelStreamState* state, bool flush) = nullptr;
  bool (*receive)(QelStreamState* state) = nullptr;
  bool (*statusDue)(QelStreamState* state) = nullptr;
  DWORD (*takeStatus)(QelStreamState* state, DWORD sessionHandle, const BYTE* record) = nullptr;
  bool (*hangup)(QelStreamState* state) = nullptr;
  bool (*setLevel)(QelStreamState* state, BYTE level) = nullptr;
  DWORD (*recvHandle)(QelStreamState* state) = nullptr;
  DWORD (*syncRcvSnd)(QelStreamState* receive, QelStreamState* send) = nullptr;
  // Bytes 12..31 of the start record; both ends must agree on them.
  BYTE startValue[kQelStartValueSize] = {};
};

// Installs the cipher (null: none, crypto not ready); returns the previous one.
const Qtl3CryptCipher* Qtl3CryptSetCipher(const Qtl3CryptCipher* cipher);
bool Qtl3CryptReady();

// Block code for a key-exchange status of a step of `action`.
BYTE Qtl3CryptMapStatus(WORD status, BYTE action);

// Whether a byte sequence may still be (complete: is) a start record; `count` bytes given.
bool Qtl3CryptStartMatches(const BYTE* bytes, std::size_t count, const BYTE* startValue);

// [QTL] "StreamRequireCrypt": a possibly-encrypting receive stream whose peer does not start
// an encrypted stream fails (0xE1) instead of going on in plain text. Default off.
inline constexpr const char* kQtl3RequireCryptKey = "StreamRequireCrypt";
inline constexpr BYTE kQtl3RcPlainRefused = 0xE1;

// Installs the 0xB3 and 0xB4 type handlers.
void Qtl3CryptInstall();
