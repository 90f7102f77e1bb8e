// The operator's StartZekArchiving (4196 v3): a client's backup data, or
// chosen directories and files of one backup set, moved to the archiving
// server.
//
// Operation 0 asks whether archiving could take the set now: the director
// tests the set's archiving persistent lock without taking it or stopping
// anyone; a refusal answers the director's error, and no lock stays either
// way.  Operation 1 runs the job and answers when it has ended: with a set
// id the set's browse view is waited for first ("QVERR_FATAL_ERROR_ON_BROWSE"
// when the view manager stops or the view cannot be built), the options get the bits 0x30000, the
// archiving activity is made (today every client is refused with
// "QVERR_CLN_ZEK_NOT_ALLOWED": there is no archiving link) and started, and
// the request's selection is handed to it (QueueZekArchiveSelection) or,
// without a set, its completion is waited for; the job's final error is the
// answer.  Other operations: "QVERR_INVALID_OPERATION".
//
// Rights: a data operator for both operations, as for the stored archive
// requests (the row in ../operatormessages.cpp).  Threads: operation 1 holds its
// connection's worker until the activity has ended (the transport answers
// KeepAlive meanwhile); no locks of its own.
#pragma once

#include <cstdint>
#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;
class CQvDirector;

// Operation 0: whether the set's archiving lock (persistent lock type 7,
// priority of lock type 9, the activity name as its owner text) could be
// taken now, asked of the director without taking it
// (CQvDirector::TestPersistentLock): a set that a backup or any other
// read/write work holds refuses, and that work goes on.  False with the
// director's refusal.
bool ProbeZekArchivingLock(CQvDirector& director, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                           CApiError& error);

int OperOnStartZekArchiving(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                            Abstract_Api_Structure* pResponse, int nOperation);
