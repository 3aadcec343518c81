#pragma once
// Wrapping of the key material that a KEYSIGN carries: whole 32-byte units, in place,
// under the wrap key of one direction of a key family and a 32-bit chaining seed (the
// sending handle's value). How depends on the family's algorithm choice: choices with a
// wrap cipher mix every unit and encipher the units in CBC mode with the seed repeated as
// chaining value; choices without one XOR the units with a keystream of iterated digests
// of the choice's exchange hash, keyed by the digest of the wrap key.
//
// A wrap context is a kQelWrapContextBytes area of the caller's (one per direction, in a
// family root's exchange block). With a cipher it is that cipher's context, which holds
// OpenSSL contexts until QelWrapRelease. Without one it holds the digest key K at its
// start and two scratch areas behind it that every call overwrites with 0x5A.
//
// Only the low five bits of `choice` count.

#include <cstdint>

#include "platform/sys/types.h"

inline constexpr DWORD kQelWrapContextBytes = 1024;
// Digest-keystream layout: K (the digest length) at 0, the running digest and the digest
// input behind the largest K.
inline constexpr DWORD kQelWrapDigestOffset = 64;
inline constexpr DWORD kQelWrapDigestBytes = 64;
inline constexpr DWORD kQelWrapInputOffset = 128;
inline constexpr DWORD kQelWrapInputBytes = 256;

// Keys the sending context from the material: with a cipher its whole 32-byte key unit,
// without one the same digest key as QelUnwrapSetKey. False for an unavailable choice or
// when the cipher cannot be keyed.
bool QelWrapSetKey(BYTE* context, BYTE* material, DWORD choice);
// Keys the receiving context: with a cipher its decrypting twin, without one K = the
// exchange hash of the first ceil(D / 32) units of the material.
bool QelUnwrapSetKey(BYTE* context, BYTE* material, DWORD choice);
// Wrap or unwrap `count` units in place; a count of 0 changes nothing.
bool QelWrapUnits(BYTE* context, BYTE* units, DWORD count, DWORD seed, DWORD choice);
bool QelUnwrapUnits(BYTE* context, BYTE* units, DWORD count, DWORD seed, DWORD choice);
// Releases what a keyed context holds and overwrites it with 0x5A; `receiving` names the
// direction it was keyed for. A context never keyed (all zero or all 0x5A) is only wiped.
void QelWrapRelease(BYTE* context, DWORD choice, bool receiving);
