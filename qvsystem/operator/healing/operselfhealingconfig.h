// The operator's SelfHealingConfig (638 v2): the thresholds with which the
// daily administration decides when stored data is healed, kept as hidden
// settings of qv_config (util/configids.h: -2 count, -4 size in bytes, -3
// age in days, -1 the trigger bits, -6 percentage).
//
// Operations (ombrixapi/operator/serversettingsmessages.h gives the fields):
//   1  one answer item with the values in effect (g_Configure): the size in
//      KB (bytes / 1024, whole), the trigger bits with 0x100 added while
//      recycling (setting 1) is off
//   0  exactly one request item, else "QVERR_MISSING_PARAMETER" and nothing
//      written; each value that differs from the one in effect is written,
//      ids ascending (-6, -4, -3, -2, -1), as one audited update of
//      qv_config each (audit table 18, the operator's name); the size is
//      compared as bytes with 1024 times the KB sent and stored as the
//      whole KB times 1024.  The first failing update ends the request with
//      its error, earlier ones stay and nothing is reloaded; otherwise the
//      director reloads the configuration on every node, also when nothing
//      differed.
//   other  "QVERR_INVALID_OPERATION"
// Rights (the row): 0 the administrator's, 1 any logged-in operator's.
// Any thread; no locks of its own.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnSelfHealingConfig(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                            Abstract_Api_Structure* pResponse, int nOperation);
