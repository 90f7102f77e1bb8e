// Operator requests that act on stored data rather than on database rows.
//
// ExtStorageScan (4898 v1), operation 0: starts the storage scan of one
// location (StartStorageScanActivity): m_nLocationId must be a location of
// the live storage, m_sPath, when not empty, its root; m_nThreadCount extra
// workers (0 or less: the scan's own thread only); a non-zero m_nUseLock
// has the scan hold the director's read-only lock of the location for its
// lifetime (a refusal starts nothing).  The answer does not wait for the
// scan: the operator follows it in the activity lists.
//
// SetInitCompleted (4438 v1), operation 0: marks the seeded initial import
// of a backup set completed, under the director's exclusive lock of the set
// for the request's length.  The set's "_dirdesc" gets flag 0x4 (completed)
// and loses 0x8 (pending); one without 0x8 answers
// "QVERR_INIT_IMPORT_WAS_COMPLETED" and is not written.  A stand-by
// description (0x80, fixed texts; a warning in the event log) is written
// only when the description is proven absent (the look-up says so and every
// location passes its mount probe) or its contents are refused by the
// decoder; any other read error, a failed probe or a lock refusal is
// answered (with the set path) and logged, and nothing is written.
//
// Both: any other operation "QVERR_INVALID_OPERATION"; always 0.  No locks
// of their own besides the director's named above.
#pragma once

#include <cstdint>
#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;

namespace extendfs {
class CExtendFSManager;
}

namespace operstoragescan {

// Description flags.
constexpr uint64_t kImportCompleted = 0x4;
constexpr uint64_t kImportPending = 0x8;
constexpr uint64_t kStandBy = 0x80;

// Whether a failed CDirDesc::Load refused the file's contents (short file,
// bad header, bad size, bad checksum) rather than failing to read it.
bool IsDescriptionRefused(const CApiError& error);

// The completion on the set folder sSetPath of fs (the caller holds the
// set's exclusive lock).  Failures, warnings and the success go to the
// event log; the answer's error is set on failure only.
void CompleteInitialImport(extendfs::CExtendFSManager& fs, const std::string& sSetPath, CApiError& error);

} // namespace operstoragescan

int OperOnExtStorageScan(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
int OperOnSetInitCompleted(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
