#pragma once
// What a transfer session works with in the roles it serves, and the one place that plugs
// the browse answers, the deletes and the executor into the serving sessions and the job
// glue: a browse session (1) answers listings and deletes; a job (3) runs an executor on
// each end, the Guest's in the job of a script session, the Host's in the serving session
// the job called.

struct QfmTransferSession;

// Installs the role handlers, the job hooks and the browse hooks (process-wide; the engine
// start does it). Idempotent.
void QfmRolesInstall();

// Makes the session's role state from what its session start settled (the own answer, the
// peer's record 1, the path rules); false when memory ran out. Done by the first record
// after record 1; a job's rights are refreshed with every record.
bool QfmRolesPrepare(QfmTransferSession* session);
// Stops a scheduled delete, closes what the executor and the listings left open and frees
// the role state.
void QfmRolesRelease(QfmTransferSession* session);
