#pragma once
// The key exchange's one process-wide configuration record (128 bytes, the layout callers
// pass in and out), the algorithm choices it enables, and the choice of an algorithm from
// an offer.
//
// The operator's minimum: [QEL] "MinAlgChoice" names the weakest algorithm choice this
// side will ever make or accept, by its place in the preference order below. Without it
// only choices that encrypt every stream are made ("High" and stronger), so neither a
// peer's rejection list nor a party on the path can talk a session down to plain text,
// whole ("None", "Integrity") or in part ("Keyboard only" leaves the screen readable). An
// operator who sets it to 2 ("None") gets every enabled choice again.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

// ---- the record ----------------------------------------------------------------------

inline constexpr DWORD kQelConfigBytes = 128;
inline constexpr DWORD kQelMaskBytes = 32;  // 256 choice bits, bit c%8 of byte c/8

inline constexpr DWORD kQelCfgEnabledMask = 0;
inline constexpr DWORD kQelCfgAvailableMask = 32;
inline constexpr DWORD kQelCfgPoolSeed = 64;  // 32 bytes
inline constexpr DWORD kQelCfgPoolMode = 96;
inline constexpr DWORD kQelCfgFlag = 97;
inline constexpr DWORD kQelCfgRpcServer = 99;
inline constexpr DWORD kQelCfgHandleCount = 100;  // signed 32-bit
inline constexpr DWORD kQelCfgIdleSeconds = 104;  // 16-bit

inline constexpr LONG kQelDefaultHandleCount = 160;
inline constexpr WORD kQelDefaultIdleSeconds = 180;

// ---- algorithm choices -----------------------------------------------------------------

inline constexpr DWORD kQelAlgChoiceCount = 32;
inline constexpr BYTE kQelAlgCompatible = 0;
inline constexpr BYTE kQelAlgNoEncryption = 1;
inline constexpr BYTE kQelAlgNone = 2;
inline constexpr BYTE kQelAlgIntegrity = 3;
inline constexpr BYTE kQelAlgKeyboardOnly = 4;
inline constexpr BYTE kQelAlgIntegrityKbd = 5;
inline constexpr BYTE kQelAlgHigh = 6;
inline constexpr BYTE kQelAlgVeryHigh = 7;
inline constexpr BYTE kQelAlgAny = 255;  // "whatever the configuration prefers most"

// Weakest first; a choice outside it is never chosen.
inline constexpr BYTE kQelAlgPreference[] = {0,  1,  2, 10, 3, 16, 17, 11, 12, 13, 14,
                                             4,  5, 18, 9, 15, 8,  6,  7,  19, 20};
inline constexpr DWORD kQelAlgPreferenceCount = sizeof kQelAlgPreference;

// This build performs choices 2 to 7 (first byte of the available mask 0xFD with bit 0).
bool QelAlgChoiceAvailable(DWORD choice);
// The name the traces show ("Unknown/changing" above 31, "#15" style from 21 on).
const char* QelAlgChoiceName(DWORD choice);
// Place in the preference order, or -1.
int QelAlgPreferenceRank(DWORD choice);

// ---- error numbers ---------------------------------------------------------------------

inline constexpr WORD kQelErrBadArgument = 613;
inline constexpr WORD kQelErrNoChoice = 667;
// Every choice the masks share lies below the operator's minimum.
inline constexpr WORD kQelErrBelowMinimum = 674;

// ---- the operator's minimum ------------------------------------------------------------

inline constexpr const char kQelIniSection[] = "QEL";
inline constexpr const char kQelIniMinAlgChoice[] = "MinAlgChoice";
inline constexpr BYTE kQelDefaultMinAlgChoice = kQelAlgHigh;

// The minimum in force; read from the INI file at module start (and on first use).
BYTE QelMinAlgChoice();
// Sets it directly (tests, or a set-up that keeps its own settings). False for a value
// outside the preference order, which leaves the minimum as it was.
bool QelSetMinAlgChoice(BYTE choice);
// True when `choice` is at or above the minimum.
bool QelAlgChoiceAllowed(DWORD choice);

// ---- interfaces ------------------------------------------------------------------------

// Module start: builds the defaults unless the record is set up, reads the minimum and
// hands the masks to the key handles. Always true.
bool QelConfigEnsure();
// Module stop: the defaults again; the minimum is read afresh at the next start.
void QelConfigReset();
void QelConfigDefaults(BYTE* record);

// The transport's QELConfigGet and QELConfigSet forward to these. Get copies the record
// (a longer buffer gets zeros after byte 128); false only for a null buffer or length 0.
// Set takes a record of up to 128 bytes (missing bytes count as 0); false, changing
// nothing, when the record is refused (see QelConfigCheck).
bool QelConfigGet(void* buffer, WORD length);
bool QelConfigSet(const void* record, WORD length);
// Why a record would be refused: 0 when it would be taken, else kQelErrBadArgument with a
// trace line naming the field.
WORD QelConfigCheck(const void* record, WORD length);

// enabled AND available, bit 0 cleared, choices below the minimum cleared. Answers 0.
WORD QelEffectiveMask(BYTE* out);
// Chooses, with `*choice` the wanted choice: itself when usable, else the next stronger
// usable one, else the strongest usable one below it. A peer mask (32 bytes) narrows the
// choice to what the peer offers. 0, or 667 (nothing usable), or 674 (only choices below
// the minimum usable); `*choice` is 0 on failure.
WORD QelChooseAlg(BYTE* choice, const BYTE* peerMask);

// The record's fields for the modules that read them.
LONG QelConfigHandleCount();
WORD QelConfigIdleSeconds();
BYTE QelConfigRpcServer();
BYTE QelConfigPoolMode();
void QelConfigPoolSeed(BYTE* out32);

// Tells the transport whether its random fill draws from the PRNG. The transport's state
// byte is kept here: unless its bit 0 is set it becomes twice the flag.
void QtlSetPrngMode(BYTE flag);
BYTE QelPrngModeState();

// ---- hooks (null: not called) ----------------------------------------------------------

// The pool's set-mode hook, called after every accepted Set with the own seed and mode.
using QelPoolSetModeHook = void (*)(const BYTE* seed32, BYTE mode);
void QelConfigSetPoolHook(QelPoolSetModeHook hook);
// The transport's use-PRNG switch, called by QtlSetPrngMode under nothing of ours.
using QelTransportPrngRoutine = void (*)(BYTE useFlag);
void QelSetTransportPrngRoutine(QelTransportPrngRoutine routine);
