#pragma once
// What a parse slot answers the walk over a Host record, besides the bytes a command used.
// Both walks take these: the client handler's over the login's records and the
// remote-control handler's once its session runs (which first offers each command to its
// own slots and hands what they do not read to the client handler's).

#include "platform/sys/types.h"

namespace kx_walk {

// The command was not read: a code this slot does not know, or a command it refuses
// without taking its length (a cut remote-management record, a cut session-flags command in
// the login). A slot in front hands it on; where none is left, the walk ends refused (1).
inline constexpr DWORD kNotRead = 0;

// The command cannot be read from this record: it is cut or malformed, or it is a code the
// client handler does not know. More than any record holds (a receive buffer's size is
// 16-bit), so the walk ends there and the rest of the record is dropped: a command never
// continues in the next record.
inline constexpr DWORD kIncomplete = 100000;

}  // namespace kx_walk
