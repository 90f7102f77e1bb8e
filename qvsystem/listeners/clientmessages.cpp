#include "qvsystem/listeners/clientmessages.h"

#include "api/apimanager.h"
#include "ombrixapi/records/backupstartrecords.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "process/transportmessages.h"
#include "serv/clnt/checkver.h"
#include "serv/clnt/clientinfo.h"
#include "serv/clnt/startbackup.h"

namespace {

// FileQueue: the request carries its header and an empty list, the response
// nothing.  The client listener takes it before the dispatcher (clientserver.h).
// ErrorReport: only the server sends it (operation 0, the error as the one
// item), so the dispatcher has no handler.
// QvCheckVer: the version check; operation 0 carries the request's header,
// the response's header and its (empty) item list.
// QvClientInfo: operation 0 stores the request's attributes and answers
// nothing but the frame; operation 1 (request header, response items) is
// refused by the handler.
// StartBackup, StartBackup_v2: operation 0 carries the request's header and
// items (read, not used) and the response's one item; the listener runs the
// first on its job pool, the second directly.
constexpr int kStartBackupParts = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_LIST;
// DeleteRequest: a running backup session takes operations 0 to 3
// (CBackupActivity); the dispatcher has no handler of its own yet.
constexpr int kDeleteListParts = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST;
constexpr ApiMessageEntry kClientRows[] = {
    QV_MESSAGE_ROW(FileQueue, {{kAnyOperation, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}},
                   ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(ErrorReport, {{0, API_FLAG_REQ_LIST}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(QvCheckVer, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &SysOnQvCheckVer),
    QV_MESSAGE_ROW(QvClientInfo,
                   {{0, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST}, {1, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kLoggedIn, &SysOnQvClientInfo),
    QV_MESSAGE_ROW(StartBackup, {{0, kStartBackupParts}}, ApiAccess::kLoggedIn, &SysOnStartBackup),
    QV_MESSAGE_ROW(StartBackup_v2, {{0, kStartBackupParts}}, ApiAccess::kLoggedIn, &SysOnStartBackup_v2),
    QV_MESSAGE_ROW(DeleteRequest,
                   {{kDeleteOpAddZek, kDeleteListParts},
                    {kDeleteOpDeleteLast, kDeleteListParts},
                    {kDeleteOpDeleteGeneration, kDeleteListParts | API_FLAG_RESP_LIST},
                    {kDeleteOpRequest, API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST},
                    {kDeleteOpStartDelete, API_FLAG_REQ_HEADER},
                    {kDeleteOpPosted, kDeleteListParts | API_FLAG_RESP_HEADER}},
                   ApiAccess::kLoggedIn, nullptr),
};

}  // namespace

std::span<const ApiMessageEntry> ClientMessageRows()
{
    return kClientRows;
}

CApiMessageTable& ClientMessages()
{
    static CApiMessageTable s_Table({TransportMessageRows(), kClientRows});
    return s_Table;
}
