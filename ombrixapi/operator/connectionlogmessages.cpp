// Layouts and message classes of the session history message.
#include "ombrixapi/operator/connectionlogmessages.h"

#include <cstring>

#include "ombrixapi/apidatabase.h"

QV_RECORD_FIELDS(ConnectionLogReq, QV_INT32(m_nSessionType), QV_INT32(m_nFromTime), QV_INT32(m_nToTime),
                 QV_INT32(m_nRangeMode), QV_WCHAR(m_szAccountNum), QV_INT32(m_nField6), QV_WCHAR(m_szBoxSerial),
                 QV_INT32(m_nField8), QV_INT32(m_nField9), QV_INT32(m_nClusterId), QV_INT32(m_nWithRunning),
                 QV_WSTRING(m_sField12), QV_INT32(m_nSetId), QV_INT32(m_nSessionId), QV_INT32(m_nRowLimit),
                 QV_INT32(m_nField16));
QV_RECORD_FIELDS(ConnectionLogResp, QV_INT32(m_nRowCount));
QV_RECORD_FIELDS(ConnectionLogList, QV_INT32(m_nSessionType), QV_INT32(m_nConnectTime), QV_WCHAR(m_szBoxSerial),
                 QV_WCHAR(m_szAccountNum), QV_WSTRING(m_sDescription), QV_INT32(m_nStartTime),
                 QV_INT32(m_nEndTime), QV_INT32(m_nFiles), QV_DOUBLE(m_dOnlineDelta), QV_DOUBLE(m_dOnlineAmount),
                 QV_DOUBLE(m_dArchivedAmount), QV_INT32(m_nSessionId), QV_DOUBLE(m_dTransmitted),
                 QV_INT32(m_nCompletion), QV_DOUBLE(m_dDeltaAmount), QV_DOUBLE(m_dLibraryAmount),
                 QV_INT32(m_nBackupFiles), QV_INT32(m_nNewFiles), QV_DOUBLE(m_dNewAmount), QV_INT32(m_nField20),
                 QV_INT32(m_nSubType), QV_INT32(m_nSetId), QV_INT32(m_nClientStop), QV_DOUBLE(m_dField24),
                 QV_INT32(m_nWarnings), QV_INT32(m_nErrors), QV_WSTRING(m_sField27), QV_INT32(m_nField28),
                 QV_INT32(m_nClientErrors), QV_INT32(m_nClientWarnings));

QV_DEFINE_MESSAGE(ConnectionLog_Request_Msg);
QV_DEFINE_MESSAGE(ConnectionLog_Response_Msg);

namespace {
// The text of a fixed-width field, up to its first zero.
template <size_t N>
std::string ConnectionLogFieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}
}  // namespace

void ConnectionLogReq::BuildWhere(std::string& sText, ApiPreparedStatement& statement) const
{
    sText = "WHERE 1=1 ";
    if (m_nRangeMode == -1) {
        if (m_nWithRunning != 0)
            sText += " AND c.start_session_time <= :ToTime  AND (c.end_session_time >= :FromTime OR "
                     "c.end_session_time IS NULL OR c.end_session_time = 0) ";
        else
            sText += " AND c.start_session_time <= :ToTime AND c.end_session_time >= :FromTime ";
        statement.SetTime(":ToTime", static_cast<long>(m_nToTime));
        statement.SetTime(":FromTime", static_cast<long>(m_nFromTime));
        return;
    }
    if (m_nSessionId > 0) {
        sText += " AND c.session_id = :ActivityID ";
        statement.SetLong(":ActivityID", m_nSessionId);
        return;
    }
    const std::string sClient = ConnectionLogFieldText(m_szBoxSerial);
    if (!sClient.empty()) {
        sText += " AND c.qvbox_snum = :user ";
        statement.SetString(":user", sClient);
    }
    const std::string sAccount = ConnectionLogFieldText(m_szAccountNum);
    if (!sAccount.empty()) {
        sText += " AND c.account_num = :acc ";
        statement.SetString(":acc", sAccount);
    }
    if (m_nRangeMode == -2) {
        if (m_nFromTime != 0) {
            if (m_nWithRunning != 0)
                sText += " AND (c.end_session_time >= :from OR c.end_session_time IS NULL OR "
                         "c.end_session_time = 0) ";
            else
                sText += " AND c.end_session_time >= :from ";
        }
        if (m_nToTime != 0)
            sText += " AND c.start_session_time <= :to ";
    } else {
        if (m_nFromTime != 0)
            sText += " AND c.start_session_time >= :from ";
        if (m_nToTime != 0)
            sText += " AND c.start_session_time <= :to ";
        if (m_nWithRunning == 0)
            sText += " AND (c.end_session_time IS NOT NULL AND c.end_session_time <> 0)";
    }
    if (m_nFromTime != 0)
        statement.SetTime(":from", static_cast<long>(m_nFromTime));
    if (m_nToTime != 0)
        statement.SetTime(":to", static_cast<long>(m_nToTime));
    if (m_nSessionType == -2) {
        sText += " AND c.session_type in (1,2) ";
    } else if (m_nSessionType != -1) {
        sText += " AND c.session_type = :stype ";
        statement.SetLong(":stype", m_nSessionType);
    }
    if (m_nClusterId > 0) {
        sText += " AND c.cluster_id = :ClusterID ";
        statement.SetLong(":ClusterID", m_nClusterId);
    }
    if (m_nSetId > 0) {
        sText += " AND c.set_id = :setid ";
        statement.SetLong(":setid", m_nSetId);
    }
}
