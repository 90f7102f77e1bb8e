/*
 * Keeps an activity's connection_log row in step with the activity and derives its completion
 * code. OpenSessionLog inserts the row, SetBackupSet may change its set while the activity runs,
 * and CloseSessionLog fills in the end time, totals and code. The error and warning counts link
 * the parts: LogMessage raises them, SetResultCode judges by them, and the closing update and the
 * monitor record copy them.
 */
#include "system/chain/systemactivity.h"

#include <ctime>
#include <memory>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "system/chain/activitynode.h"

namespace {

// Types whose sessions the client itself reports an end for.
bool ClientStopsSession(int nType)
{
    switch (nType) {
    case 101: case 102: case 103: case 104: case 105: case 110: case 113:
    case 117: case 118: case 125: case 134: case 136: case 139: case 140:
        return true;
    default:
        return false;
    }
}

// Set id 0 means no backup set and is stored as NULL. The insert and both updates bind the id
// through here, so the column follows one convention.
void BindSessionSetId(ApiPreparedStatement& statement, int64_t nSetId)
{
    if (nSetId == 0)
        statement.SetNull(":SetId");
    else
        statement.SetLong(":SetId", nSetId);
}

// Runs the statement on a pooled system-database connection; false with the
// failure as a database error.
bool RunSessionStatement(ApiPreparedStatement& statement, CApiError& error)
{
    // The connection is obtained through this user object, so it has to stay in scope until
    // Execute has returned.
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    return pDatabase != nullptr && sysdb::Execute(*pDatabase, statement, error);
}

} // namespace

CGenericSystemActivity::CGenericSystemActivity(int nConstructionType)
    : CActivity(nConstructionType), m_nClientStop(ClientStopsSession(nConstructionType) ? -1 : 0)
{
}

CGenericSystemActivity::~CGenericSystemActivity() = default;

void CGenericSystemActivity::OpenSessionLog()
{
    // A node id below 1 is stored as cluster 0 with an empty address. For an id of 1 or more whose
    // address can't be found, the id is kept and the translated "unknown" text takes the address's
    // place.
    const int64_t nNodeId = ActivityNodeId();
    std::string sAddress;
    if (nNodeId >= 1 && !ActivityNodeAddress(nNodeId, sAddress))
        sAddress = CTranslatedLocalizedString("STATUS_UNKNOWN").m_sText;

    ApiPreparedStatement insert;
    // The single :Start value fills both connect_time and start_session_time. CloseSessionLog
    // finds the row again by this start time and the activity id, so neither member may change in
    // between.
    insert.m_sSQL = "INSERT INTO connection_log (qvbox_snum, account_num, connect_time, start_session_time, "
                    "session_id, description, owner_id, session_type, completion, cluster_id, system_address, "
                    "sub_type, client_stop, set_id, client_sessid) VALUES (:Snum, :Account, :Start, :Start, "
                    ":SessionId, :Description, :OwnerId, :SessionType, :Completion, :ClusterId, :Address, "
                    ":SubType, :ClientStop, :SetId, :ClientSessId)";
    insert.SetText(":Snum", m_sClientNumber);
    insert.SetText(":Account", m_sAccountNumber);
    insert.SetLong(":Start", m_tStartTime);
    insert.SetLong(":SessionId", m_nActivityId);
    insert.SetText(":Description", m_sDescription);
    insert.SetLong(":OwnerId", m_nOwnerId);
    insert.SetLong(":SessionType", GetTypeIndex());
    insert.SetLong(":Completion", m_nCompletion);
    insert.SetLong(":ClusterId", nNodeId >= 1 ? nNodeId : 0);
    insert.SetText(":Address", sAddress);
    insert.SetLong(":SubType", m_nSubType);
    insert.SetLong(":ClientStop", m_nClientStop.load());
    BindSessionSetId(insert, m_nBackupSetId);
    insert.SetLong(":ClientSessId", m_nClientSessionId.load());
    CApiError error;
    // A failed insert doesn't end the activity. It goes on without a row, and the later updates
    // then have nothing to match.
    if (!RunSessionStatement(insert, error))
        AddError(error);
}

void CGenericSystemActivity::CloseSessionLog()
{
    // Applies only if no completion code was set; one chosen earlier by SetResultCode is written
    // as it stands.
    if (m_nCompletion == kCompletionNotSet)
        m_nCompletion = kCompletionNoCode;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE connection_log SET end_session_time = :End, status = :Errors, warning = :Warnings, "
                    "description = :Description, files = :Files, online_delta = :OnlineDelta, "
                    "online_amount = :OnlineAmount, transmit_amount = :TransmitAmount, arch_amount = :ArchAmount, "
                    "lib_amount = :LibAmount, qvdelta_amount = :DeltaAmount, new_amount = :NewAmount, "
                    "new_files = :NewFiles, completion = :Completion, set_id = :SetId, client_stop = :ClientStop, "
                    "client_sessid = :ClientSessId WHERE start_session_time = :Start AND session_id = :SessionId";
    update.SetLong(":End", time(nullptr));
    update.SetLong(":Errors", GetErrorCount());
    update.SetLong(":Warnings", GetWarningCount());
    update.SetText(":Description", m_sDescription);
    update.SetLong(":Files", m_nFiles);
    update.SetDouble(":OnlineDelta", m_dOnlineDelta);
    update.SetDouble(":OnlineAmount", m_dOnlineSize);
    update.SetDouble(":TransmitAmount", m_dTransmitSize);
    update.SetDouble(":ArchAmount", m_dArchiveSize);
    update.SetDouble(":LibAmount", m_dLibrarySize);
    update.SetDouble(":DeltaAmount", m_dDeltaSize);
    update.SetDouble(":NewAmount", m_dOnlineNew);
    update.SetLong(":NewFiles", m_nNewFiles);
    update.SetLong(":Completion", m_nCompletion);
    BindSessionSetId(update, m_nBackupSetId);
    update.SetLong(":ClientStop", m_nClientStop.load());
    update.SetLong(":ClientSessId", m_nClientSessionId.load());
    update.SetLong(":Start", m_tStartTime);
    update.SetLong(":SessionId", m_nActivityId);
    // The counts have already been bound at this point, so an error added for a failed update
    // could no longer reach the row.
    CApiError ignored;
    RunSessionStatement(update, ignored);
}

void CGenericSystemActivity::SetBackupSet(int64_t nSetId)
{
    // The member is set before the id is tested. With no activity id there is no row to update
    // yet, and OpenSessionLog will bind the value kept here.
    m_nBackupSetId = nSetId;
    if (m_nActivityId == 0)
        return;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE connection_log SET set_id = :SetId WHERE session_id = :SessionId";
    BindSessionSetId(update, nSetId);
    update.SetLong(":SessionId", m_nActivityId);
    CApiError ignored;
    RunSessionStatement(update, ignored);
}

// Combines the caller's code with the counts as they are at the time of the call; errors logged
// later don't change the result. Example: code 0 with 2 errors and no warnings gives
// kCompletionErrors, and with 1 warning as well it gives kCompletionErrorsAndWarnings. A positive
// code counts as an error even when the error count is 0.
void CGenericSystemActivity::SetResultCode(int64_t nCode)
{
    const bool bErrors = GetErrorCount() > 0;
    const bool bWarnings = GetWarningCount() > 0;
    if (nCode > 0)
        m_nCompletion = bWarnings ? kCompletionErrorsAndWarnings : kCompletionErrors;
    else if (nCode == 0)
        m_nCompletion = bErrors ? (bWarnings ? kCompletionErrorsAndWarnings : kCompletionErrors)
                                : (bWarnings ? kCompletionWarnings : kCompletionClean);
    else if (nCode == kCompletionWarnings)
        m_nCompletion = bErrors ? kCompletionErrorsAndWarnings : kCompletionWarnings;
    else if (nCode == kCompletionErrors)
        m_nCompletion = bWarnings ? kCompletionErrorsAndWarnings : kCompletionErrors;
    else
        m_nCompletion = nCode;
}

void CGenericSystemActivity::LogMessage(int nType, int nKind, int64_t nNumber, const char* pszText,
                                        const char* pszUser, const char* pszExText)
{
    if (nType == 1)
        IncrementWarningCount();
    else if (nType == 2)
        IncrementErrorCount();
    AddEventLog(nType, nKind, nNumber, pszText != nullptr ? pszText : "", pszUser != nullptr ? pszUser : "",
                m_nActivityId, pszExText != nullptr ? pszExText : "");
    // OnError comes last, after the count was raised and the event was handed to AddEventLog, so a
    // handler that reads the error count sees this error included.
    if (nType == 2)
        OnError(nKind, nNumber);
}

void CGenericSystemActivity::AddErrorWithText(const CApiError& error, const char* pszUser, const char* pszExText)
{
    CountAndLog(error, pszUser != nullptr ? pszUser : "", pszExText, true);
}

void CGenericSystemActivity::UpdateMonitorCounters()
{
    // Both counts are copied under one lock, so a reader that takes the same mutex never sees a
    // new error count beside an old warning count.
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    m_pMonitor->m_nErrors = GetErrorCount();
    m_pMonitor->m_nWarnings = GetWarningCount();
}
