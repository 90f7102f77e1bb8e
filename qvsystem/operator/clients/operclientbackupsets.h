// The client backup-set list ClientBackupSets (4370 version 6): the active
// backup sets of one client, of one customer or of every client with their
// sizes from qvset_size.  The billing link calls the body with its own
// dispatcher.
//
// Operation 0: the director first writes the sizes it accounts
// (UpdateBackupSize).  With request id 0 the client number is looked up and
// the client's rows are reconciled with its stored sets
// (RefreshClientBackupSets) before anything is listed; an unknown number
// answers "QVERR_FAILED_TO_GET_QVBOX_INFO" and no items.  Then one item per
// active set, filtered by the client number, else by the account number,
// and by the request id when it is above 0, ordered by client number and set
// name; a set without a qvset_size row has every size 0.  Any other
// operation: "QVERR_INVALID_OPERATION".  A failed query: the database error,
// no item.
//
// Rights: every logged-in operator.  Locks: those of RefreshClientBackupSets.
#pragma once

#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;

int OperOnClientBackupSets(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);

// Looks the client up by its number and, when storage holds fewer of its sets
// than the database counts active, makes the active flags follow storage
// (SyncBackupSetsWithStorage).  Nothing changes unless the walk of the
// client's folder succeeded whole and the mount probe passed: an unreachable
// location or a failed listing leaves every row as it was.  True when the
// client was found and its sets counted, whatever the reconciliation did;
// false with the database error or "QVERR_FAILED_TO_GET_QVBOX_INFO" ({0} the
// number).  Takes g_muxAdminFileUpd (serv/clnt/adminfile.h) over the walk
// and the reconciliation, as the client's AdminFile does; the caller holds
// no lock.
bool RefreshClientBackupSets(const std::string& sClientNumber, CApiError& error);
