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
  // Set while one thread seals or opens a record with the stream's lock let go (read and
  // written through std::atomic_ref): the state is then that thread's alone, and a stream
  // that ends meanwhile leaves the freeing to it.
  BYTE sealing = 0;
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
  // Optional, all three or none: send() in parts, so that the costly sealing runs without
  // the stream's lock. sealDue: would send(state, flush) now seal a data record and do
  // nothing else? seal: seals it, touching only the key and the input buffer (no other call
  // may use the state meanwhile); the units, 0 failed. sealed: the rest of that send().
  bool (*sealDue)(QelStreamState* state, bool flush) = nullptr;
  DWORD (*seal)(QelStreamState* state) = nullptr;
  bool (*sealed)(QelStreamState* state, DWORD units) = nullptr;
  bool (*receive)(QelStreamState* state) = nullptr;
  // Optional, all three or none: receive() in parts in the same way, for a whole record
  // waiting to be opened. open: the record's length as the record layer answers it.
  bool (*openDue)(QelStreamState* state) = nullptr;
  int (*open)(QelStreamState* state) = nullptr;
  bool (*opened)(QelStreamState* state, int length) = nullptr;
  bool (*statusDue)(QelStreamState* state) = nullptr;
  DWORD (*takeStatus)(QelStreamState* state, DWORD sessionHandle, const BYTE* record) = nullptr;
  bool (*hangup)(QelStreamState* state) = nullptr;
  bool (*setLevel)(QelStreamState* state, BYTE level) = nullptr;
  DWORD (*recvHandle)(QelStreamState* state) = nullptr;
  DWORD (*syncRcvSnd)(QelStreamState* receive, QelStreamState* send) = nullptr;
  // Bytes 12..31 of the start record; both ends must agree on them.
  BYTE startValue[kQelStartValueSize] = {};
};

// The crypto status record an encrypting send stream exchanges with its peer before its
// first data (CRYPT STATUS on its session): offsets of the fields the stream looks at.
inline constexpr WORD kQelStatusRecordSize = 128;
inline constexpr std::size_t kQelStatusPurposeSize = 64;   // the purpose comes first
inline constexpr std::size_t kQelStatusAlgCho = 64;        // then its two sub-values
inline constexpr std::size_t kQelStatusHasSessHash = 67;
inline constexpr std::size_t kQelStatusLoginCaller = 68;
inline constexpr std::size_t kQelStatusSessCaller = 69;
inline constexpr std::size_t kQelStatusProgSuite = 70;
inline constexpr std::size_t kQelStatusHasPurpose = 71;
inline constexpr std::size_t kQelStatusRemVer = 72;        // two 32-bit words, low word first
inline constexpr std::size_t kQelStatusSessHandle = 80;    // 32 bits, least significant byte first
inline constexpr std::size_t kQelStatusLoginHandle = 84;
// CRYPT STATUS flag byte: with a port, only the status of the session's binding is wanted.
inline constexpr BYTE kQtl3StatusBindingOnly = 2;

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

// The tickle checks of an encrypting stream (entered as a type's tickle: slot 6 and the
// stream's lock held; both held again on return unless the answer is kQtl3TickleGone).
// A send stream whose cipher wants the status exchange turns slot 0 into a CRYPT STATUS
// block and hands it to the session; the data waits until CryptoStatusPost gives the slot
// back. A receive stream waiting for its send partner syncs the two cipher states.
BYTE Q3StreamPreTickleCryptoSend(Qtl3Stream* stream);
BYTE Qtl3StreamFindMatchingQel(Qtl3Stream* stream);
// Post routine of the CRYPT STATUS block (nothing held on entry).
void CryptoStatusPost(QtlDcb* block);

// Installs the 0xB3 and 0xB4 type handlers.
void Qtl3CryptInstall();
