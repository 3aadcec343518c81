#pragma once
// The serving side of the browse requests of the file manager's panes and of scripts:
// folder and file listings, the drive lists, icons, a file's information or attributes,
// the epoch echo, the status answer that carries errors, and the scripts' browse request.
//
// A listing (record 18 or 19) is answered one entry per call, as the session is stepped:
// the call returns true while the request stands and false once its end record (or a
// status answer) went out. Every other request gets exactly one answer.

#include <cstdint>

#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_folders.h"

// Listings of the folder `request.path` (a folder in the drive form, its separator at the
// end or not). Record 18 lists the folders (".." too, never "."), record 19 the files; an
// empty record ends, record 3 {14 for error 1245, else 80; the error; 18 or 19} answers a
// listing that could not start. Record 18 keeps the folder as the browse folder.
bool QfmServeFolders(QfmTransferSession* session, QfmBrowseState* state, const QfmReqPath& request,
                     const QfmAnswerSink& sink);
bool QfmServeFiles(QfmTransferSession* session, QfmBrowseState* state, const QfmReqPath& request,
                   const QfmAnswerSink& sink);

// Record 20 for a file of the browse folder: this system gives files no embedded icons,
// so the answer is the 2-byte "no icon" one. With `area` the answer is written there
// instead of being sent.
void QfmServeIcon(QfmTransferSession* session, QfmBrowseState* state, const QfmReqPath& request,
                  const QfmAnswerSink& sink, QfmWireRecord* area = nullptr);

// Record 21 for a name of the browse folder ("<DIR>" at its end dropped): flag 255 asks for
// the file's information, a lower flag sets the attributes (with the write right).
void QfmServeFileInfo(QfmTransferSession* session, QfmBrowseState* state,
                      const QfmReqFileInfo& request, const QfmAnswerSink& sink);

// Record 16 with the request's value.
void QfmServeEcho(const QfmRecEpoch& request, const QfmAnswerSink& sink);

// Request 17: answer 28 when the peer takes known folders, else 17. Request 28: answer 28.
// Request 26: answer 26. Each then shares the per-logon value.
void QfmServeDrives(QfmTransferSession* session, QfmBrowseState* state, const QfmAnswerSink& sink);
void QfmServeDrivesAndFolders(QfmTransferSession* session, QfmBrowseState* state,
                              const QfmAnswerSink& sink);
void QfmServeDriveInfo(QfmTransferSession* session, QfmBrowseState* state,
                       const QfmAnswerSink& sink);

// Record 3 {code, system error, request number, 0}.
void QfmSendStatus(const QfmAnswerSink& sink, DWORD code, DWORD error, DWORD request, bool flush);
// Record 3 with four words and a flush (the transfer multiplexer's refusals).
void QfmStatusToPeer(const QfmAnswerSink& sink, DWORD a, DWORD b, DWORD c, DWORD d);
// The index of the slot whose transfer has this id, -1 when none.
int QfmFindTransfer(QfmTransferSession* const* slots, DWORD id);
// A negative per-logon value goes to the other sessions of the logon (through the hooks).
void QfmShareLogonValue(QfmTransferSession* session, QfmBrowseState* state);

// Record 45 (the scripts' BROWSE): modes 1 first entry, 2 next entry, 3 end, 4 drives;
// answered with record 46.
inline constexpr DWORD kQfmBrowseFirst = 1;
inline constexpr DWORD kQfmBrowseNext = 2;
inline constexpr DWORD kQfmBrowseEnd = 3;
inline constexpr DWORD kQfmBrowseDrives = 4;
void CMExecuteBrowse(QfmTransferSession* session, QfmBrowseState* state,
                     const QfmRecPathRequest& request, const QfmAnswerSink& sink);

// The browse request of a decoded record, served under the error-mode guard: whether it
// was one, and whether it still stands (a listing with more entries to come).
enum class QfmBrowseServed { kNotBrowse, kAnswered, kStands };
QfmBrowseServed QfmServeBrowseRecord(QfmTransferSession* session, QfmBrowseState* state,
                                     const QfmWireRecord& request, const QfmAnswerSink& sink);

// A sink into a comm object's batch: a flush adds record 4 and sends the batch; other
// records wait in the batch for the session's next send.
inline void QfmCommAnswerSend(void* argument, WORD command, const void* data, WORD length,
                              bool flush) {
  QfmCommObj* comm = static_cast<QfmCommObj*>(argument);
  if (CommObjAddSndBuffer(comm, command, data, length) != 0) return;
  if (flush && CommObjAddSndBuffer(comm, kQfmCmdFlush, nullptr, 0) == 0) CommObjSendBuffer(comm);
}
inline QfmAnswerSink QfmCommAnswerSink(QfmCommObj* comm) {
  return QfmAnswerSink{&QfmCommAnswerSend, comm};
}
