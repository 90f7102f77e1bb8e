#include "group/groupmessages.h"

#include "api/apimanager.h"
#include "group/groupclient2fa.h"
#include "group/groupldapsettings.h"
#include "group/grouploginhandlers.h"
#include "group/groupreplicationhandlers.h"
#include "group/groupownersync.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grphealingrecords.h"
#include "ombrixapi/records/grploginrecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "ombrixapi/records/grpsizeldaprecords.h"
#include "ombrixapi/records/grpstatusrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apiservermanager.h"
#include "process/transportmessages.h"

namespace {

constexpr int kRqH = API_FLAG_REQ_HEADER;
constexpr int kRqL = API_FLAG_REQ_LIST;
constexpr int kRsH = API_FLAG_RESP_HEADER;
constexpr int kRsL = API_FLAG_RESP_LIST;
constexpr ApiAccess kBeforeLogin = ApiAccess::kAny;
constexpr ApiAccess kAfterLogin = ApiAccess::kLoggedIn;

// FileQueue has no handler here: the listener sends it; on an outgoing link
// the link's own dispatcher takes it.  GrpComplete is a session message.
constexpr ApiMessageEntry kGroupRows[] = {
    QV_MESSAGE_ROW(KeepAlive, {{0, 0}}, kBeforeLogin, &Api_Server_Manager::OnKeepAlive),
    QV_MESSAGE_ROW(MessageStatus, {{0, kRqH | kRsH}}, kBeforeLogin, &Api_Server_Manager::OnMessageStatus),
    QV_MESSAGE_ROW(GrpVersion, {{0, kRqH | kRsH}}, kBeforeLogin, &GrpOnVersion),
    QV_MESSAGE_ROW(GrpSequence, {{0, kRqL | kRsL}}, kBeforeLogin, &GrpOnSequence),
    QV_MESSAGE_ROW(GrpRegister, {{0, kRqH | kRqL}, {1, kRqH}, {2, kRqH | kRqL}, {3, kRsH | kRsL}, {4, kRqH}, {5, kRqH}, {6, kRqH | kRqL | kRsH | kRsL}}, kBeforeLogin, &GrpOnRegister),
    QV_MESSAGE_ROW(GrpLogin, {{0, kRqH | kRsH}}, kBeforeLogin, &GrpOnLogin),
    QV_MESSAGE_ROW(FileQueue, {{0, kRqH}}, kAfterLogin, nullptr),
    QV_MESSAGE_ROW(GrpComplete, {{0, kRqH | kRsH}}, kAfterLogin, &GrpOnSessionMessage),
    // A set's replication: the backup-set question, the start (0 receive,
    // 1 delete, 2 send the set back to the member logged in on the link, 3
    // the healing send bound to the link for a partner's checker), the
    // status and native-size exchanges; the resume, directory and file
    // messages are a bound session's.
    QV_MESSAGE_ROW(GrpBackupSet, {{0, kRqH | kRsL}}, kAfterLogin, &GrpOnBackupSet),
    QV_MESSAGE_ROW(GrpReplication, {{0, kRqH | kRsH}, {1, kRqH | kRsH}, {2, kRqH | kRsH}, {3, kRqH | kRsH}}, kAfterLogin, &GrpOnReplication),
    QV_MESSAGE_ROW(GrpReplicationStatus, {{0, kRqH | kRqL | kRsL}}, kAfterLogin, &GrpOnReplicationStatus),
    QV_MESSAGE_ROW(GrpSetNativeSize, {{0, kRqL | kRsL}}, kAfterLogin, &GrpOnSetNativeSize),
    QV_MESSAGE_ROW(GrpResumeList, {{0, kRqH | kRsL}}, kAfterLogin, &GrpOnSessionMessage),
    QV_MESSAGE_ROW(GrpResumeInfo, {{0, kRqH | kRsH}}, kAfterLogin, &GrpOnSessionMessage),
    QV_MESSAGE_ROW(GrpCheckDir, {{0, kRqH | kRqL | kRsH | kRsL}}, kAfterLogin, &GrpOnSessionMessage),
    QV_MESSAGE_ROW(GrpFileData, {{0, kRqH}, {1, kRqH | kRsH}, {2, kRqH | kRsH}}, kAfterLogin, &GrpOnSessionMessage),
    // A stored file's generation (1: its header values, or in healing the
    // file itself; 0: delete it), a library file, and the versions a
    // healing checker holds: asked inside a running exchange, in both
    // directions of a checker's link.
    QV_MESSAGE_ROW(GrpCheckFile, {{0, kRqH}, {1, kRqH | kRsH}}, kAfterLogin, &GrpOnSessionMessage),
    QV_MESSAGE_ROW(GrpCheckLib, {{0, kRqH | kRsH}}, kAfterLogin, &GrpOnSessionMessage),
    QV_MESSAGE_ROW(GrpHealingFileCheck, {{0, kRqH | kRsL}}, kAfterLogin, &GrpOnSessionMessage),
    // Pushed shared customers and clients: operation 1 (GrpClient with its
    // address list); 0 and 2 are the operator port's, read here as their
    // header only and refused by the handlers; any other word is unknown.
    QV_MESSAGE_ROW(GrpCustomer, {{0, kRqH}, {1, kRqH | kRsH}, {2, kRqH}}, kAfterLogin, &GrpOnCustomer),
    QV_MESSAGE_ROW(GrpClient, {{0, kRqH}, {1, kRqH | kRqL | kRsH}, {2, kRqH}}, kAfterLogin, &GrpOnClient),
    // Shared LDAP settings: 0 applies the list (answering the receiver's
    // own when send_back is 1), 1 lists them.  Two-factor users of shared
    // clients: 0 replaces, 1 lists the times, 2 lists the users.
    QV_MESSAGE_ROW(GrpLdapSettings, {{0, kRqH | kRqL | kRsL}, {1, kRqH | kRqL | kRsL}}, kAfterLogin, &GrpOnLdapSettings),
    QV_MESSAGE_ROW(GrpClient2FA, {{0, kRqL}, {1, kRsL}, {2, kRqL | kRsL}}, kAfterLogin, &GrpOnClient2FA),
};

}  // namespace

int CGroupCreator::GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion,
                                          int nOperation)
{
    const ApiMessageEntry* pRow = Find(nId, nVersion);
    const int nFlags = pRow != nullptr ? pRow->operations.Flags(nOperation) : -1;
    if (pRow != nullptr && pRow->eAccess == ApiAccess::kAny && nFlags >= 0)
        return nFlags;
    if (pServerManager == nullptr || !pServerManager->IsLoggedIn())
        return kNotAuthorised;
    return nFlags >= 0 ? nFlags : kUnknownOperation;
}

std::span<const ApiMessageEntry> GroupMessageRows()
{
    return kGroupRows;
}

CGroupCreator g_GroupCreator({kGroupRows});

int GrpOnSessionMessage(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse,
                        int)
{
    pResponse->m_Error.SetError(0, "QVERR_INVALID_OPERATION", 0x301);
    return 0;
}
