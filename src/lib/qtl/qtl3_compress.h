#pragma once
// The compressing stream type (0xB2). The sender picks a level and may change it at any
// time; the byte sequence carries each change, so the receiver follows without being told.
//
// Byte format: 3-byte headers (kind, 16-bit value least significant byte first), each
// followed by what it announces. Kind 0xFF changes the level to the value; any other kind
// is a data header whose value counts the coded bytes that follow.
//   level 1  raw blocks of up to 7000 bytes
//   level 2  the own block codec, mode 2, on inputs of up to 6300 bytes
//   level 3  zlib deflate, strength 1     level 4  strength 4     level 5  strength 9
// zlib data is one zlib stream per level period, never finished (no trailer): a level change
// ends the coder on both sides and the next period starts a fresh one.

#include "platform/sys/types.h"

inline constexpr BYTE kQtl3CmprChangeKind = 0xFF;
inline constexpr BYTE kQtl3CmprMaxLevel = 5;
inline constexpr WORD kQtl3CmprBlock = 7000;     // coded bytes of one data block at most
inline constexpr WORD kQtl3CmprLowInput = 6300;  // level-2 input of one block at most
inline constexpr DWORD kQtl3CmprTag = 0x07DC3252;

// Result codes of the type.
inline constexpr BYTE kQtl3RcCmprBadLevel = 0xE2;
inline constexpr BYTE kQtl3RcCmprBadBlock = 0x63;  // a level-2 block too long, or one the codec rejects

// Registers the 0xB2 handler with the stream layer.
void Qtl3CompressInstall();
