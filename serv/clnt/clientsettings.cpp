/*
 * Answers three requests of a logged-in client: whether a configuration update exists, the blocks
 * of that update, and the exchange of bandwidth limits. The first two work together through the
 * session: SysOnConfigUpdate leaves a reader there, and SysOnConfigUpdateData draws on it until a
 * done step removes it. The bandwidth handler first applies the client's wish to the live
 * connection and only then reads the server's limits from the database. The handlers return 0 in
 * all cases, so a failure shows only in the response's m_Error.
 */
#include "serv/clnt/clientsettings.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/bandwidthschedulerecords.h"
#include "ombrixapi/records/clientupdaterecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"
#include "serv/clnt/programservices.h"
#include "system/bandwidth/bandwidthmanager.h"
#include "system/bandwidth/bandwidthschedule.h"
#include "system/chain/genericactivity.h"
#include "platform/qvdebug.h"

namespace {

constexpr int32_t kSettingsErrorType = 0x301;
constexpr int32_t kSettingsNoticeType = 0x101;

void RefuseSettings(CApiError& error, const char* pszKey)
{
    SetKeyError(error, kSettingsErrorType, pszKey);
}

// The notice of an update ready for download: to the session's running
// activity, else to the event log as the session's.
void NoticeUpdate(Api_Server_Manager& dispatcher, IClientSession& session, const ClientSessionIds& ids)
{
    CApiError notice;
    SetKeyError(notice, kSettingsNoticeType, "RODOZIRIZ_CONFIG_UPDATE_DOWNLOAD");
    // The activity can be gone between the two calls, or not be found at all; a null pointer then
    // falls through to the event log, so the notice is still recorded.
    if (session.HasRunningActivity()) {
        if (const std::shared_ptr<CGenericActivity> pActivity = session.FindSessionActivity()) {
            pActivity->AddError(notice);
            return;
        }
    }
    // Two 64-bit numbers take at most 20 characters each, so with the separators and the final
    // zero 44 bytes are enough. Ids 12 and 345 append " 12, 345" to the notice's text.
    char szIds[64];
    std::snprintf(szIds, sizeof szIds, " %lld, %lld", static_cast<long long>(ids.nAccountId),
                  static_cast<long long>(ids.nClientId));
    notice.m_sText += szIds;
    LogApiError(notice, dispatcher.GetUserName().c_str(), session.ActivityId(), dispatcher.GetOriginText().c_str());
}

std::unique_ptr<ApiResultSet> SettingsQuery(ApiDatabase& database, ApiPreparedStatement& query, CApiError& error)
{
    // The unique_ptr takes ownership of the result set. A null result is the failure case: error
    // is filled here, so callers only test the pointer and return.
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows)
        sysdb::SetDatabaseError(error, database);
    return rows;
}

// What the server sends the client from now on on this connection follows
// the client's wish combined with the server's limits for the client.
void ApplyClientLimit(Api_Server_Manager& dispatcher, int64_t nClientId, int64_t nOwnLimit,
                      const BandwidthSchedule& schedule)
{
    // The shared_ptr keeps the connection object alive while the control is attached. Without a
    // connection the function just returns and sets no error, so the request still gets its
    // database answer.
    const std::shared_ptr<Api_Manager> connection = dispatcher.GetConnection();
    if (!connection) {
        if (g_Debug.IsEnabled())
            g_Debug << __FILE__ << __LINE__ << "Try to set bandwidth for null Manager!";
        g_Debug.EndLine(0);
        return;
    }
    connection->SetBandwidthControl(g_BandWidthManager.GetClientControlWithRequest(nClientId, nOwnLimit, schedule));
}

// The server's limit and schedule of what the client sends, with the
// schedule's points.
void AnswerServerLimit(ApiDatabase& database, int64_t nClientId, BandwidthBoxResp& answer,
                       ApiItems<BandwidthBoxList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT limit_tosystem, schedid_tosystem FROM bandwidth WHERE box_id = :BoxID";
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = SettingsQuery(database, query, error);
    if (!rows)
        return;
    // Next() gives 0 when it has moved to a row. With no row both answer fields keep the values
    // they came with, and the schedule test below decides on those.
    if (rows->Next() == 0) {
        answer.m_nLimitToSystem = sysdb::ColumnLong(*rows, 0);
        answer.m_nSchedIdToSystem = sysdb::ColumnLong(*rows, 1);
    }
    // The first result set is released before the second query runs on the same connection.
    rows.reset();
    // Schedule ids start at 1, so a lower value means that the client has a limit but no weekly
    // schedule, and the item list stays empty.
    if (answer.m_nSchedIdToSystem < 1)
        return;
    ApiPreparedStatement points;
    points.m_sSQL = "SELECT week_minute, bw_limit FROM bandwidth_schedule_details WHERE bw_sched_id = :SchedID "
                    "ORDER BY week_minute";
    points.SetLong(":SchedID", answer.m_nSchedIdToSystem);
    rows = SettingsQuery(database, points, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        BandwidthBoxList& item = items.emplace_back();
        item.m_nWeekMinute = sysdb::ColumnLong(*rows, 0);
        item.m_nLimit = sysdb::ColumnLong(*rows, 1);
    }
}

}  // namespace

int64_t ServerTimeBiasMinutes()
{
    // tm_gmtoff counts seconds east of UTC, the bias counts minutes to add to reach UTC, hence the
    // minus sign. Two hours east gives 7200, so -120; five hours west gives -18000, so 300. A
    // failed conversion counts as UTC.
    const time_t tNow = std::time(nullptr);
    struct tm local = {};
    if (localtime_r(&tNow, &local) == nullptr)
        return 0;
    return -static_cast<int64_t>(local.tm_gmtoff) / 60;
}

int SysOnConfigUpdate(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const ConfigUpdateReq* pHeader = MessageHeader<ConfigUpdateReq>(pRequest);
    ConfigUpdateResp* pAnswer = MessageHeader<ConfigUpdateResp>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pHeader == nullptr || pAnswer == nullptr || pSession == nullptr) {
        RefuseSettings(error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // Cleared before the early returns below, so that a program without services or a client
    // without a newer file gets a plain "no update" answer and no error.
    pAnswer->m_nUpdateFlags = 0;
    IClientProgramServices* pServices = ClientProgramServices();
    if (pServices == nullptr)
        return 0;
    const ClientSessionIds ids = pSession->SessionIds();
    std::shared_ptr<IConfigUpdateReader> pReader = pServices->FindConfigUpdate(
        ids.nAccountId, ids.nClientId, reinterpret_cast<const unsigned char*>(pHeader->m_Digest));
    if (!pReader)
        return 0;
    // The blocks are fetched by later requests, so the reader has to outlive this call; the
    // session holds it for SysOnConfigUpdateData.
    pSession->SetConfigUpdateReader(pReader);
    pAnswer->m_nUpdateFlags |= kConfigUpdateAvailable;
    NoticeUpdate(*pDispatcher, *pSession, ids);
    return 0;
}

int SysOnConfigUpdateData(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const ConfigUpdateDataReq* pHeader = MessageHeader<ConfigUpdateDataReq>(pRequest);
    ConfigUpdateDataResp* pBlock = MessageHeader<ConfigUpdateDataResp>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pHeader == nullptr || pBlock == nullptr || pSession == nullptr) {
        RefuseSettings(error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // The cast is unchecked: whatever is kept in this slot of the session must be an
    // IConfigUpdateReader, as SysOnConfigUpdate stores it. The local shared_ptr also keeps the
    // reader alive to the end of this call, even after the session drops its own.
    const std::shared_ptr<IConfigUpdateReader> pReader =
        std::static_pointer_cast<IConfigUpdateReader>(pSession->GetConfigUpdateReader());
    if (!pReader) {
        RefuseSettings(error, "RODOZIRIZ_NO_UPDATE_AVAILABLE_ERR");
        return 0;
    }
    if (pHeader->m_nStep == kConfigUpdateDone || pHeader->m_nStep == kConfigUpdateDoneToo) {
        pSession->SetConfigUpdateReader(nullptr);
        return 0;
    }
    if (pHeader->m_nStep != kConfigUpdateNextPiece)
        return 0;
    // The reader reports into its own error object, so that a failure with a number can be told
    // from one without. Only the first is copied to the response; the second gets a key error, so
    // a failed read is not mistaken for an empty block.
    CApiError readError;
    const int64_t nRead = pReader->Read(pBlock->m_Data, sizeof pBlock->m_Data, readError);
    if (nRead >= 0) {
        pBlock->m_nDataLength = static_cast<int32_t>(nRead);
        return 0;
    }
    pBlock->m_nDataLength = 0;
    if (readError.m_nNumber != 0)
        error = readError;
    else
        RefuseSettings(error, "RODOZIRIZ_NO_UPDATE_AVAILABLE_ERR");
    return 0;
}

int SysOnBandwidthBox(CApiServer*, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const BandwidthBoxReq* pHeader = MessageHeader<BandwidthBoxReq>(pRequest);
    const ApiItems<BandwidthBoxList>* pWish = MessageItems<BandwidthBoxList>(pRequest);
    BandwidthBoxResp* pAnswer = MessageHeader<BandwidthBoxResp>(pResponse);
    ApiItems<BandwidthBoxList>* pPoints = MessageItems<BandwidthBoxList>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pHeader == nullptr || pWish == nullptr || pAnswer == nullptr || pPoints == nullptr ||
        pSession == nullptr) {
        RefuseSettings(error, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // Read once and used both for the shift and for the answer, so the two agree even if
    // daylight-saving time changes while the request runs.
    const int64_t nServerBias = ServerTimeBiasMinutes();
    const ClientSessionIds ids = pSession->SessionIds();
    BandwidthSchedule schedule;
    schedule.reserve(pWish->size());
    for (const BandwidthBoxList& point : *pWish)
        schedule.push_back(_bandwidth_schedule_detail{point.m_nWeekMinute, point.m_nLimit});
    // With a client bias of -120 and a server bias of 0, the client's minute 60 becomes -60, which
    // wraps to 10020 in the server's week. This has to come before the schedule is combined with
    // the server's limits, which are kept in server time.
    CQvBandWidthManager::ShiftSchedule(schedule, pHeader->m_nTimeZoneOffset, nServerBias);
    ApplyClientLimit(*pDispatcher, ids.nClientId, pHeader->m_nLimit, schedule);

    // The user object stays in scope for as long as the connection obtained through it is in use.
    // The limiter is already attached at this point, so a database failure costs the client only
    // the answer about the server's limits.
    DBManager::ProcessManagerUser user;
    if (ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error))
        AnswerServerLimit(*pDatabase, ids.nClientId, *pAnswer, *pPoints, error);
    // Set whether or not the reads succeeded; the client needs it to place the schedule points,
    // which are in the server's local week.
    pAnswer->m_nTimeZoneOffset = nServerBias;
    return 0;
}
