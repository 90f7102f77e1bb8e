// The operator's SelfHealingMonitor (628 v8): the healing queue (the healing
// manager's, system/scheduled/healingmanager.h), the history of healing runs
// (healing_history), changes to queued sets, and healing started or stopped.
//
// Operations (ombrixapi/operator/selfhealingmessages.h gives the fields):
//   0  the request's items change queued sets: mode 0 their user priority
//      (SetPriorityByUser, with the operator's name), another mode their
//      option bits (SetOptions, sets not running only); no items, nothing
//   1  the queue in the manager's order (GetHealingList with the mode as
//      flags); m_nPlace counts the whole queue from 1 (-1: the set cannot be
//      taken now, 0: running) even where the account, client, error and type
//      filters leave entries out; names and sizes from backup_sets, else
//      from the set's stored description, else the name is the set path
//   2  the history, filtered by account, client, set, the start window
//      (after from, at or before to) and the errors and types
//   3  the history summed per (account, client, set), ascending, m_nPlace
//      the number of runs
//   4  healing started (StartHealingActivities, the count m_nErrorFilter):
//      mode 0 without flags; another mode for selected sets only, refused
//      with "QVERR_START_HEALING_NO_BACKUPSET" when none waits (NeedHealing)
//   5  the healing activities stopped (reason 1, the operator's name): a
//      negative mode every one, else those whose sub type equals the mode
//   other  "QVERR_INVALID_OPERATION"
//
// The type filter (settypefilter.h): a non-empty text whose digits name no
// type matches nothing (both lists).  Every filter is a bound value.  A
// failed statement answers the database error (0x304) with no rows; the
// manager's operations answer their own errors.  Nothing here writes but
// the manager's operations of 0 and 4 and the stops of 5; reading a set's
// description changes nothing.  Rights (the row): reads any logged-in
// operator, 0, 4 and 5 DATA_OPERATOR.  Any thread; no locks of its own.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnSelfHealingMonitor(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation);
