#include "lib/qtl/qtl3_compress.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "lib/base/kx_codec.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl3_stream.h"
#include "lib/qtl/qtl3_stream_path.h"

namespace {

constexpr BYTE kMore = kQtlRcPending;
constexpr BYTE kBlockIdle = 0;
constexpr BYTE kBlockHeader = 1;  // send: header due; receive: header read
constexpr BYTE kBlockMoving = 2;
constexpr BYTE kBlockDecoded = 3;
// The strength of each zlib level (3, 4, 5). Peers only ever inflate, so any strength
// decodes; these are the trade-offs the levels promise.
constexpr int kDeflateStrength[3] = {1, 4, 9};
// The version text and record size zlib's initialisers check; any zlib that accepts them serves.
constexpr char kZlibVersion[] = "1.2.5";

struct CmprState {
  z_stream* zs;
  BYTE hdrKind;
  WORD hdrValue;  // receive: coded bytes of the data block still to be read
  BYTE raw[kQtl3CmprBlock];
  WORD rawFill;
  BYTE blockState;
  BYTE zInput;
  WORD codedLen;
  WORD codedPos;
  BYTE coded[kQtl3CmprBlock];
  DWORD tag;
  // Once a receive stream has lost its place in the byte sequence nothing after it can be
  // trusted: every later RECEIVE ends with the first failure's code.
  BYTE failed;
};

CmprState* StateOf(Qtl3Stream* s) { return static_cast<CmprState*>(s->typeState); }
bool IsZlibLevel(BYTE level) { return level >= 3 && level <= 5; }
bool Sending(const Qtl3Stream* s) { return s->direction == kQtl3DirSend; }

const char* ZlibResultName(int rc) {
  switch (rc) {
    case Z_OK: return "OK";
    case Z_STREAM_END: return "STREAM END";
    case Z_NEED_DICT: return "NEED DICT";
    case Z_ERRNO: return "ERRNO";
    case Z_STREAM_ERROR: return "STREAM ERROR";
    case Z_DATA_ERROR: return "DATA ERROR";
    case Z_MEM_ERROR: return "MEM ERROR";
    case Z_BUF_ERROR: return "BUF ERROR";
    case Z_VERSION_ERROR: return "VERSION ERROR";
    default: return "unknown error";
  }
}

bool CurrentHasBytes(Qtl3Stream* s) {
  const QtlDcb* cur = Qtl3CurrentBlock(s);
  return cur && s->blockOffset < cur->length;
}

void ResetSendOutput(CmprState* st) {
  st->zs->next_out = st->coded;
  st->zs->avail_out = kQtl3CmprBlock;
  st->zs->total_out = 0;
}

// ---- INIT and END of one level period ----

BYTE CommonInit(Qtl3Stream* s) {
  CmprState* st = StateOf(s);
  if (st) {
    std::memset(static_cast<void*>(st), 0, sizeof *st);
  } else {
    st = new (std::nothrow) CmprState{};
    if (!st) return kQtl3RcNoMemory;
    s->typeState = st;
  }
  st->tag = kQtl3CmprTag;
  return 0;
}

BYTE LevelInit(Qtl3Stream* s) {
  const BYTE rc = CommonInit(s);
  if (rc != 0 || !IsZlibLevel(s->level)) return rc;
  CmprState* st = StateOf(s);
  if (st->zs) return kQtl3RcBadQueue;
  st->zs = new (std::nothrow) z_stream{};
  if (!st->zs) return kQtl3RcNoMemory;
  int zrc;
  if (!Sending(s)) {
    zrc = inflateInit_(st->zs, kZlibVersion, static_cast<int>(sizeof(z_stream)));
    QtlLogText2(" inflateInit=", ZlibResultName(zrc));
  } else {
    zrc = deflateInit_(st->zs, kDeflateStrength[s->level - 3], kZlibVersion, static_cast<int>(sizeof(z_stream)));
    ResetSendOutput(st);
    st->zInput = 0;
  }
  if (zrc != Z_OK) {
    delete st->zs;
    st->zs = nullptr;
    return kQtl3RcNoMemory;
  }
  return 0;
}

// Ends the level period; the state block itself stays for the next period.
void LevelEnd(Qtl3Stream* s) {
  CmprState* st = StateOf(s);
  const bool zlib = IsZlibLevel(s->level);
  if (!st) {
    QtlLogPrintf(zlib ? "\nENDHigh1: Invalid OwnData ptr %p " : "\nENDCmprss: Invalid OwnData ptr %p ",
                 static_cast<void*>(st));
    return;
  }
  QtlLogPrintf(zlib ? "\nENDHigh1: Valid OwnData ptr %p " : "\nENDCmprss: Valid OwnData ptr %p ",
               static_cast<void*>(st));
  if (st->zs) {
    QtlLogPrintf("\nENDHigh1: Valid zlib ptr %p ", static_cast<void*>(st->zs));
    if (Sending(s)) {
      deflateEnd(st->zs);
    } else {
      inflateEnd(st->zs);
    }
    delete st->zs;
    st->zs = nullptr;
  }
  st->tag = 0;
}

// A level change: the coder of the old level ends and the new one starts from nothing.
BYTE SwitchLevel(Qtl3Stream* s, BYTE level, const char* what) {
  QtlLogText3("\r\nNow ending ", Qtl3ShortTypeName(s->type, s->level), what);
  LevelEnd(s);
  s->level = level;
  QtlLogText3("\r\nand starting ", Qtl3ShortTypeName(s->type, s->level), what);
  const BYTE rc = LevelInit(s);
  if (rc != 0 && rc != kMore) {
    QtlLogPrintf(" Failed! QTL err=%02X\r\n", static_cast<unsigned>(rc));
    return rc;
  }
  if (!s->typeState) {
    QtlLogText(" Failed! pOwnData not set\r\n");
    return kQtl3RcNoMemory;
  }
  return 0;
}

// ---- send side ----

BYTE Config(Qtl3Stream* s) {
  const BYTE level = Qtl3BlockLevel(Qtl3CurrentBlock(s));
  if (level < 1 || level > kQtl3CmprMaxLevel) return kQtl3RcCmprBadLevel;
  const BYTE rc = SwitchLevel(s, level, " compression. ");
  if (rc != 0) return rc;
  const BYTE header[3] = {kQtl3CmprChangeKind, level, 0};
  if (!Qtl3WriteExact(s, header, 3)) {
    QtlLogText(" Failed! new stream had no room for initial compress header");
    return kQtl3RcNoMemory;
  }
  QtlLogText(" Change Hdr moved to cir buffer.");
  return 0;
}

// States 1 and 2: the header, then the coded bytes. True once the whole block is out.
bool MoveBlock(Qtl3Stream* s, CmprState* st) {
  if (st->blockState == kBlockHeader) {
    const BYTE header[3] = {s->level, static_cast<BYTE>(st->codedLen), static_cast<BYTE>(st->codedLen >> 8)};
    if (!Qtl3WriteExact(s, header, 3)) return false;
    st->blockState = kBlockMoving;
    st->codedPos = 0;
  }
  if (st->blockState != kBlockMoving) return false;
  st->codedPos = static_cast<WORD>(st->codedPos + Qtl3WriteSlots(s, st->coded + st->codedPos, st->codedLen - st->codedPos));
  if (st->codedPos < st->codedLen) return false;
  st->blockState = kBlockIdle;
  st->codedLen = 0;
  st->codedPos = 0;
  st->rawFill = 0;
  return true;
}

// Takes up to `room` bytes of the current SEND block.
WORD TakeInput(Qtl3Stream* s, BYTE* to, WORD room) {
  const QtlDcb* cur = Qtl3CurrentBlock(s);
  if (!cur || s->blockOffset >= cur->length || room == 0) return 0;
  const WORD n = static_cast<WORD>(std::min<DWORD>(room, cur->length - s->blockOffset));
  std::memcpy(to, static_cast<const BYTE*>(cur->data) + s->blockOffset, n);
  s->blockOffset += n;
  return n;
}

BYTE SendPlain(Qtl3Stream* s, CmprState* st, BYTE action) {
  if (s->level == 0) return 0;  // no level chosen yet: nothing may go out
  if (st->blockState == kBlockIdle) {
    if (s->level == 1) {
      if (action == kQtl3ActDo) st->codedLen = static_cast<WORD>(st->codedLen + TakeInput(s, st->coded + st->codedLen, kQtl3CmprBlock - st->codedLen));
      if (st->codedLen != 0 && (st->codedLen == kQtl3CmprBlock || action == kQtl3ActFlush)) {
        st->blockState = kBlockHeader;
      }
    } else {
      if (action == kQtl3ActDo) st->rawFill = static_cast<WORD>(st->rawFill + TakeInput(s, st->raw + st->rawFill, kQtl3CmprLowInput - st->rawFill));
      if (st->rawFill != 0 && (st->rawFill == kQtl3CmprLowInput || action == kQtl3ActFlush)) {
        WORD out = 0;
        // Mode 2 never grows 6300 bytes past 7000; a failure here is a codec fault, and
        // sending a block the receiver cannot decode would be worse than failing.
        if (!KxCompress(nullptr, 2, st->coded, &out, kQtl3CmprBlock, st->raw, st->rawFill)) return kQtl3RcCmprBadBlock;
        st->codedLen = out;
        st->blockState = kBlockHeader;
      }
    }
  }
  if (MoveBlock(s, st)) return action == kQtl3ActDo && CurrentHasBytes(s) ? kMore : 0;
  return 0;
}

BYTE SendZlib(Qtl3Stream* s, CmprState* st, BYTE action) {
  z_stream* zs = st->zs;
  if (!zs) return kQtl3RcNoMemory;
  if (st->blockState == kBlockIdle) {
    const QtlDcb* cur = Qtl3CurrentBlock(s);
    if (action == kQtl3ActDo && cur && s->blockOffset == 0) {
      zs->next_in = static_cast<Bytef*>(cur->data);
      zs->avail_in = cur->length;
      zs->total_in = 0;
      if (cur->length != 0) st->zInput = 1;
    }
    if (st->zInput) {
      const int zrc = deflate(zs, action == kQtl3ActDo ? Z_NO_FLUSH : Z_PARTIAL_FLUSH);
      if (zrc != Z_OK && zrc != Z_STREAM_END && zrc != Z_BUF_ERROR) {
        QtlLogText2(" deflate=", ZlibResultName(zrc));
        return kQtl3RcNoMemory;
      }
      if (action == kQtl3ActDo) {
        s->blockOffset = static_cast<WORD>(zs->total_in);
      } else if (zs->avail_out > 4 && zs->avail_in == 0) {
        st->zInput = 0;
      }
      const bool holdsOutput = zs->avail_out < kQtl3CmprBlock;
      if (zs->avail_out == 0 || (action == kQtl3ActFlush && holdsOutput)) {
        st->codedLen = static_cast<WORD>(kQtl3CmprBlock - zs->avail_out);
        st->blockState = kBlockHeader;
      }
    }
  }
  if (!MoveBlock(s, st)) return 0;
  ResetSendOutput(st);
  const bool inputLeft = (st->zInput && zs->avail_in != 0) || (action == kQtl3ActDo && CurrentHasBytes(s)) ||
                         (action == kQtl3ActFlush && st->zInput);
  return inputLeft ? kMore : 0;
}

// ---- receive side ----

// Headers until a data header; 0 lets the level's handler go on, 255 asks for another call.
// `*go` tells whether a data header is in hand for the current level.
BYTE ReadHeaders(Qtl3Stream* s, CmprState* st, bool* go) {
  *go = false;
  bool changed = false;
  for (;;) {
    BYTE h[3];
    if (!Qtl3ReadExact(s, h, 3)) return changed ? kMore : 0;
    const WORD value = static_cast<WORD>(h[1] | h[2] << 8);
    if (h[0] != kQtl3CmprChangeKind) {
      st->hdrKind = h[0];
      st->hdrValue = value;
      st->blockState = kBlockHeader;
      st->codedPos = 0;
      if (changed) return kMore;
      *go = true;
      return 0;
    }
    if (value == 0 && s->level == 0) continue;
    if (value > kQtl3CmprMaxLevel || value == 0) {
      QtlLogPrintf("\r\nQ3StreamDeCmprs: Received invalid decompression type %u", static_cast<unsigned>(value));
      return kQtl3RcCmprBadLevel;
    }
    const BYTE rc = SwitchLevel(s, static_cast<BYTE>(value), " decompression. ");
    if (rc != 0) return rc;
    st = StateOf(s);
    changed = true;
  }
}

// State 3: hands decoded bytes to the caller's block; true once all are delivered.
bool DeliverDecoded(Qtl3Stream* s, CmprState* st) {
  QtlDcb* cur = Qtl3CurrentBlock(s);
  const DWORD room = cur->length - std::min<DWORD>(s->blockOffset, cur->length);
  const WORD n = static_cast<WORD>(std::min<DWORD>(room, st->codedLen - st->codedPos));
  std::memcpy(static_cast<BYTE*>(cur->data) + s->blockOffset, st->coded + st->codedPos, n);
  s->blockOffset += n;
  st->codedPos = static_cast<WORD>(st->codedPos + n);
  return st->codedPos >= st->codedLen;
}

BYTE ReceivePlain(Qtl3Stream* s, CmprState* st) {
  if (st->blockState == kBlockHeader) {
    st->blockState = kBlockMoving;
    st->rawFill = 0;
    if (s->level == 2 && st->hdrValue > kQtl3CmprBlock) return kQtl3RcCmprBadBlock;
  }
  if (st->blockState == kBlockMoving) {
    if (s->level == 2) {
      const WORD want = static_cast<WORD>(st->hdrValue - st->rawFill);
      st->rawFill = static_cast<WORD>(st->rawFill + Qtl3ReadSlots(s, st->raw + st->rawFill, want));
      if (st->rawFill < st->hdrValue) return 0;
      WORD out = 0;
      if (st->rawFill != 0 && !KxDecompress(nullptr, 2, st->coded, &out, kQtl3CmprBlock, st->raw, st->rawFill)) {
        QtlLogPrintf("DOUT%04X ", 0u);
        return kQtl3RcCmprBadBlock;
      }
      QtlLogPrintf("DOUT%04X ", static_cast<unsigned>(out));
      st->hdrValue = 0;
      st->codedLen = out;
    } else {
      if (st->hdrValue == 0) {
        st->blockState = kBlockIdle;
        return kMore;
      }
      const DWORD n = Qtl3ReadSlots(s, st->coded, std::min<WORD>(st->hdrValue, kQtl3CmprBlock));
      if (n == 0) return 0;
      st->hdrValue = static_cast<WORD>(st->hdrValue - n);
      st->codedLen = static_cast<WORD>(n);
      if (s->level == 0) {  // no level yet: the bytes are dropped
        if (st->hdrValue == 0) st->blockState = kBlockIdle;
        return Qtl3HasInput(s) ? kMore : 0;
      }
    }
    st->codedPos = 0;
    st->blockState = kBlockDecoded;
  }
  if (st->blockState == kBlockDecoded) {
    if (!DeliverDecoded(s, st)) return 0;
    st->blockState = st->hdrValue ? kBlockMoving : kBlockIdle;
    return kMore;
  }
  return 0;
}

BYTE ReceiveZlib(Qtl3Stream* s, CmprState* st) {
  z_stream* zs = st->zs;
  if (!zs) return kQtl3RcNoMemory;
  if (st->blockState == kBlockHeader) st->blockState = kBlockMoving;
  if (st->blockState == kBlockMoving) {
    if (st->hdrValue == 0) {
      st->blockState = kBlockIdle;
      return kMore;
    }
    const DWORD n = Qtl3ReadSlots(s, st->raw, std::min<WORD>(st->hdrValue, kQtl3CmprBlock));
    if (n == 0) return 0;
    st->hdrValue = static_cast<WORD>(st->hdrValue - n);
    zs->next_in = st->raw;
    zs->avail_in = n;
    st->blockState = kBlockDecoded;
  }
  if (st->blockState != kBlockDecoded) return 0;
  QtlDcb* cur = Qtl3CurrentBlock(s);
  const DWORD room = cur->length - std::min<DWORD>(s->blockOffset, cur->length);
  if (room == 0) return 0;
  zs->next_out = static_cast<Bytef*>(cur->data) + s->blockOffset;
  zs->avail_out = room;
  const uInt inBefore = zs->avail_in;
  const int zrc = inflate(zs, Z_PARTIAL_FLUSH);
  const DWORD produced = room - zs->avail_out;
  QtlLogPrintf("\n DOUT%s*0x%04hX ", Qtl3ShortTypeName(s->type, s->level), static_cast<unsigned short>(produced));
  if (zrc != Z_OK && zrc != Z_STREAM_END && zrc != Z_BUF_ERROR) {
    QtlLogText2(" inflate=", ZlibResultName(zrc));
    return kQtl3RcNoMemory;
  }
  s->blockOffset += produced;
  const bool stuck = produced == 0 && zs->avail_in == inBefore && zs->avail_in != 0 && zs->avail_out != 0;
  if (stuck) {
    // Input the coder will never take (bytes after a finished zlib stream): the sequence is
    // broken from here on.
    QtlLogText2(" inflate=", ZlibResultName(Z_DATA_ERROR));
    return kQtl3RcNoMemory;
  }
  // With the caller's block full the coder may still hold output for the consumed input:
  // stay until a call produces nothing, so no byte is left behind at a level change.
  if (zs->avail_in == 0 && (zs->avail_out != 0 || produced == 0)) {
    st->blockState = st->hdrValue ? kBlockHeader : kBlockIdle;
  }
  return zs->avail_out != 0 ? kMore : 0;
}

BYTE Deliver(Qtl3Stream* s, CmprState* st) {
  if (st->failed) return st->failed;
  if (st->blockState == kBlockIdle) {
    bool go = false;
    const BYTE rc = ReadHeaders(s, st, &go);
    if (!go) return rc;
    st = StateOf(s);
  }
  return IsZlibLevel(s->level) ? ReceiveZlib(s, st) : ReceivePlain(s, st);
}

BYTE Action(Qtl3Stream* s, BYTE action) {
  switch (action) {
    case kQtl3ActInit:
      return LevelInit(s);
    case kQtl3ActEnd:
      LevelEnd(s);
      delete StateOf(s);
      s->typeState = nullptr;
      return 0;
    case kQtl3ActHangup:
      return kQtlRcHungUp;
    default:
      break;
  }
  CmprState* st = StateOf(s);
  if (!st || st->tag != kQtl3CmprTag) return kQtl3RcNoMemory;
  switch (action) {
    case kQtl3ActConfig:
      return Config(s);
    case kQtl3ActDo:
    case kQtl3ActFlush:
      return IsZlibLevel(s->level) ? SendZlib(s, st, action) : SendPlain(s, st, action);
    case kQtl3ActDeliver: {
      const BYTE rc = Deliver(s, st);
      st = StateOf(s);
      if (rc != 0 && rc != kMore && st) st->failed = rc;
      return rc;
    }
    default:
      return kQtlRcBadCommand;
  }
}

const Qtl3TypeHandler kHandler{Action, nullptr, nullptr};

}  // namespace

void Qtl3CompressInstall() { Qtl3SetTypeHandler(kQtl3TypeCompress, &kHandler); }
