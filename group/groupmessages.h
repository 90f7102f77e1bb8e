// The group protocol's message set: one table that is the factory, the
// operation classifier and the dispatcher's lookup of both ends of every
// group connection (the group listener's connections and the outgoing
// links).  One row per message, one line each.
//
// Classification (GetOperationFlags), first match decides:
//   1. the requests allowed before login, whatever the logged-in flag:
//      KeepAlive, MessageStatus, GrpVersion, GrpSequence, GrpRegister
//      (operations 0 to 6) and GrpLogin;
//   2. a dispatcher that is not logged in: -2, also for unknown ids;
//   3. the rows for logged-in connections with their masks;
//   4. anything else: -1.
// The version must equal the row's; the operation word is one of the row's.
#pragma once

#include <span>

#include "process/apimessagetable.h"

class CGroupCreator : public CApiMessageTable {
public:
    using CApiMessageTable::CApiMessageTable;
    int GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion, int nOperation) override;
};

// The process-wide table (the group creator and operation manager), made
// before main from constant rows; no initialiser of another global uses it.
extern CGroupCreator g_GroupCreator;
// The protocol's rows, for tables that add to them (tests).
std::span<const ApiMessageEntry> GroupMessageRows();

// The dispatcher's entry of the data messages of a running replication or
// healing session, reached only when no bound activity took the message:
// the fixed, untranslated text "QVERR_INVALID_OPERATION", number 0, type
// 0x301; returns 0.
int GrpOnSessionMessage(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
