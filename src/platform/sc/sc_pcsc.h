#pragma once
// The thin layer over pcsc-lite's calls. Handles travel as 64-bit integers and every length,
// state and protocol is converted here, so no caller sees pcsc-lite's types. Reader names
// are UTF-8 at this level. Results are the Windows smart-card codes (the same numbers
// pcsc-lite uses, cut to 32 bits).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pgr::sc::pcsc {

using Handle = std::int64_t;

struct State {
  std::string reader;
  std::uint32_t current = 0;
  std::uint32_t event = 0;
  std::vector<std::uint8_t> atr;
};

std::uint32_t EstablishContext(Handle* context);
std::uint32_t ReleaseContext(Handle context);
std::uint32_t Cancel(Handle context);
// All readers (no group filter): pcsc-lite has one group.
std::uint32_t ListReaders(Handle context, std::vector<std::string>* readers);
std::uint32_t GetStatusChange(Handle context, std::uint32_t timeoutMs, std::vector<State>* states);
// Protocols are Windows' values (T0 1, T1 2, raw 0x10000) both ways.
std::uint32_t Connect(Handle context, const std::string& reader, std::uint32_t shareMode,
                      std::uint32_t protocols, Handle* card, std::uint32_t* active);
std::uint32_t Reconnect(Handle card, std::uint32_t shareMode, std::uint32_t protocols,
                        std::uint32_t initialization, std::uint32_t* active);
std::uint32_t Disconnect(Handle card, std::uint32_t disposition);
// Reads an attribute; longer than `capacity` bytes gives the insufficient-buffer code.
std::uint32_t GetAttrib(Handle card, std::uint32_t id, std::size_t capacity,
                        std::vector<std::uint8_t>* value);
std::uint32_t SetAttrib(Handle card, std::uint32_t id, const std::uint8_t* value, std::size_t length);
std::uint32_t Transmit(Handle card, std::uint32_t protocol, const std::uint8_t* send,
                       std::size_t sendLength, std::size_t receiveCapacity,
                       std::vector<std::uint8_t>* received);
// The card's state as the bit set pcsc-lite keeps (absent 0x2 ... specific 0x40).
std::uint32_t Status(Handle card, std::uint32_t* stateBits, std::uint32_t* protocol,
                     std::vector<std::uint8_t>* atr);

}  // namespace pgr::sc::pcsc
