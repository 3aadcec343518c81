// What the engine's end processes of the file-transfer benchmark share: their lines to the
// driver, their stations on the one TCP line, the session's key, and the driver's start
// and end of a pair of them.

#pragma once

#include <cstdint>
#include <string>

#include "qfmbench_engine.h"

namespace pgr_test_line {
class Station;
class PeerProcess;
}  // namespace pgr_test_line

namespace qfmbench {

// One line to the driver.
void Answer(const std::string& text);

// The end's station on the line: the Host listens on `port`, the Guest calls it there.
// False (having said "error ..." to the driver) when it does not open.
bool OpenStation(bool host, std::uint16_t port, pgr_test_line::Station& station);
// The station's node in hexadecimal, as an address text of the Guest names it.
std::string NodeHex(const pgr_test_line::Station& station);
// A key for the session with the Host's station, as a session that asks for encryption
// hands its connections; the exchange's code (0 when `handle` holds the key).
std::uint16_t SessionKey(pgr_test_line::Station& station, std::uint32_t* handle);
// The cipher suite of a key, as the key exchange agreed it.
std::string SuiteOf(std::uint32_t handle);

// Starts the Host and the Guest process of the roles "engine-<roles>host" and
// "engine-<roles>guest" on a fresh port, and waits for their line: `peer` gets the
// address text of the Host's station. False (with the reason on stderr) when they do not
// come up.
bool StartEnds(const EngineRun& run, const char* roles, pgr_test_line::PeerProcess& guest,
               pgr_test_line::PeerProcess& host, std::string* peer);
// Both ends' peak memory into `figure`, taken before they are told to end.
void FinishPair(pgr_test_line::PeerProcess& guest, pgr_test_line::PeerProcess& host, RunFigure* figure);

// The copy's ends: the Host starts the engine and lets its service serve; the Guest starts
// the engine and runs jobs against the Host.
int CopyHostRole(std::uint16_t port);
int CopyGuestRole(std::uint16_t port, std::uint8_t compression, bool encrypted);

}  // namespace qfmbench
