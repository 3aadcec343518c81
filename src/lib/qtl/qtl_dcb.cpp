#include "lib/qtl/qtl_dcb.h"

const char* QtlCommandName(BYTE command) {
  switch (command) {
    case kQtlCmdCancel: return "CANCEL";
    case kQtlCmdListenSpecific: return "LISTEN SPECIFIC";
    case kQtlCmdCall: return "CALL";
    case kQtlCmdListen: return "LISTEN";
    case kQtlCmdHangup: return "HANGUP";
    case kQtlCmdSend: return "SEND";
    case kQtlCmdReceive: return "RECEIVE";
    case kQtlCmdAddName: return "ADD NAME";
    case kQtlCmdDeleteName: return "DELETE NAME";
    case kQtlCmdCallRemoteProc: return "CALL REMOTE PROC";
    case kQtlCmdExecuteProc: return "EXECUTE PROC";
    case kQtlCmdSendMore: return "SEND MORE";
    case kQtlCmdHangupSameNet: return "HANGUP SAME NET";
    case kQtlCmdStreamAlloc: return "STREAM ALLOC";
    case kQtlCmdStreamSend: return "STREAM SEND";
    case kQtlCmdStreamConfig: return "STREAM CONFIG";
    case kQtlCmdStreamCryptHandle: return "STREAM CRYPT HANDLE";
    case kQtlCmdCryptStatus: return "CRYPT STATUS";
    case kQtlCmdCryptConnect: return "CRYPT CONNECT";
    case kQtlCmdExecuteProc2: return "EXECUTE PROC 2";
    case kQtlCmdReplyProc: return "REPLY PROC";
    default: return "UNKNOWNCMD";
  }
}
