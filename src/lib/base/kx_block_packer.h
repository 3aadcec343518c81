#pragma once
// The block packer: compresses and restores blocks of at most 65535 bytes with a method
// chosen per call by a mode number — the own block codec (one method or a chain), QuickLZ,
// a chain of the own codec and QuickLZ, or JPEG.
//
// Every call works on a caller-owned context: one block of KxPackBufferSize(payload)
// bytes, 8-byte aligned, set up by KxPackInit. It carries a temporary buffer of the payload
// size for chains and in-place work (destination = source), the coders' states, and two
// guard words that turn an overrun of the temporary buffer into a failed call.
//
// Every call is bounded by the lengths and capacities it is given: a source is never read
// past its length, a destination never written past its capacity, and a block that does
// not fit fails with result length 0 rather than being cut.
//
// The packer locks nothing. A context shared between threads needs enter and leave
// call-backs; they are called around every use of the context's shared parts (temporary
// buffer, saved codec state, QuickLZ states, JPEG handles).

#include <cstdint>

#include "lib/base/kx_codec.h"

struct KxPackContext;

using KxPackCallback = void (*)(void* argument);

// Modes (the low 8 bits of the mode argument). Methods are the own codec's modes.
inline constexpr std::uint32_t kKxPackCopy = 1;              // method 0
inline constexpr std::uint32_t kKxPackRun16 = 2;             // method 1
inline constexpr std::uint32_t kKxPackRun16Adaptive = 3;     // methods 1, 7
inline constexpr std::uint32_t kKxPackRun8Adaptive = 4;      // methods 2, 7
inline constexpr std::uint32_t kKxPackRun8 = 5;              // method 2
inline constexpr std::uint32_t kKxPackAdaptive32 = 7;        // method 7
inline constexpr std::uint32_t kKxPackQlz = 8;               // QuickLZ
inline constexpr std::uint32_t kKxPackZero = 10;             // method 20
inline constexpr std::uint32_t kKxPackZeroRun16 = 12;        // methods 20, 1
inline constexpr std::uint32_t kKxPackZeroRun16Adaptive = 13;  // methods 20, 1, 7
inline constexpr std::uint32_t kKxPackZeroQlz = 30;          // method 20, then QuickLZ
inline constexpr std::uint32_t kKxPackJpeg = 31;             // JPEG

inline constexpr std::uint16_t kKxPackMarker = 0x4997;
inline constexpr std::uint32_t kKxPackGuard = 0x30436E02;
inline constexpr std::uint32_t kKxPackSlack = 2000;

// Bytes to allocate for a context with a temporary buffer of payloadSize bytes.
std::uint32_t KxPackBufferSize(std::uint16_t payloadSize);

// Lays out a context in `block` (KxPackBufferSize(payloadSize) bytes, 8-byte aligned) and
// resets the process-wide statistics. The call-backs and their argument are kept only when
// both call-backs are given. Returns the context, or null for a null or misaligned block.
KxPackContext* KxPackInit(void* block, std::uint16_t payloadSize, KxPackCallback enter,
                          KxPackCallback leave, void* argument);

// The temporary buffer (payloadSize bytes) for staging data, after rewriting the guards;
// null for a context without the marker.
void* KxPackBuffer(KxPackContext* context);

// Image geometry for mode 31. A quality above 1 creates the JPEG compressor and
// decompressor (once); while none exists, mode 31 succeeds with length 0.
// Packing reads pixels as RGB(X) (gray for pixel size 1), top row first. Unpacking writes
// them BGR(X) when bgr is set; bottomUp asks for a device-independent bitmap, bottom row
// first and always BGR(X). A pitch of 0 means width * pixelSize; an image of pitch * height
// bytes is one block.
void KxPackJpegSetup(KxPackContext* context, std::uint8_t quality, std::uint32_t width,
                     std::uint32_t height, std::uint32_t pitch, std::uint32_t pixelSize,
                     bool bottomUp, bool bgr);

// Packs or restores sourceLength bytes into destination (capacity bytes). The codec state
// serves the methods that need one (7). resultLength may be null; it is set to the bytes
// written, or 0 on failure.
bool KxPack(KxPackContext* context, KxCompressState* codecState, std::uint32_t mode,
            void* destination, std::uint16_t* resultLength, std::uint16_t capacity,
            const void* source, std::uint16_t sourceLength);
bool KxUnpack(KxPackContext* context, KxCompressState* codecState, std::uint32_t mode,
              void* destination, std::uint16_t* resultLength, std::uint16_t capacity,
              const void* source, std::uint16_t sourceLength);

// Frees the coder states and JPEG handles and traces the pack factor; the caller frees the
// block. The context may be set up again with KxPackInit.
void KxPackClose(KxPackContext* context);
