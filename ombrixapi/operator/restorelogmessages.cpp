// Layouts and message classes of the restore log messages.
#include "ombrixapi/operator/restorelogmessages.h"

QV_RECORD_FIELDS(RestoreLogReq, QV_INT32(m_nRestoreType), QV_INT32(m_lFrom), QV_INT32(m_lTo),
                 QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sQvBoxNumber), QV_INT32(m_lSetID), QV_INT32(m_lMaxRows),
                 QV_INT32(m_lReasonID), QV_INT32(m_lTermEnd), QV_INT32(m_lFlags));
QV_RECORD_FIELDS(RestoreLogResp, QV_INT32(m_lCount));
QV_RECORD_FIELDS(RestoreLogList, QV_INT32(m_lRestoreID), QV_INT32(m_lAccountID), QV_INT32(m_lBoxID),
                 QV_INT32(m_lReqID), QV_INT32(m_lSetID), QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sQvBoxNumber),
                 QV_WSTRING(m_sSetName), QV_INT32(m_lSetType), QV_INT32(m_nRestoreType), QV_DOUBLE(m_dRestoreSize),
                 QV_INT32(m_lRestoreTime), QV_INT32(m_lSessionID), QV_INT32(m_lFlags), QV_INT32(m_lReasonID),
                 QV_INT32(m_lTermEnd), QV_WSTRING(m_sCompanyName));

QV_RECORD_FIELDS(ReportRestoreReq, QV_INT32(m_lFrom), QV_INT32(m_lTo), QV_WSTRING(m_sAccountNum),
                 QV_WSTRING(m_sQvBoxNumber), QV_INT32(m_lFlagFilter));
QV_RECORD_FIELDS(ReportRestoreResp, QV_INT32(m_lType1Count), QV_DOUBLE(m_dType1Size), QV_INT32(m_lType1001Count),
                 QV_DOUBLE(m_dType1001Size), QV_INT32(m_lType9Count), QV_DOUBLE(m_dType9Size),
                 QV_INT32(m_lType7Count), QV_DOUBLE(m_dType7Size), QV_INT32(m_lTotalCount),
                 QV_DOUBLE(m_dTotalSize));
QV_RECORD_FIELDS(ReportRestoreList, QV_INT32(m_nRowType), QV_INT32(m_lRowKey), QV_WSTRING(m_sRowName),
                 QV_INT32(m_lType1Count), QV_DOUBLE(m_dType1Size), QV_INT32(m_lType1001Count),
                 QV_DOUBLE(m_dType1001Size), QV_INT32(m_lType9Count), QV_DOUBLE(m_dType9Size),
                 QV_INT32(m_lType7Count), QV_DOUBLE(m_dType7Size), QV_INT32(m_lTotalCount),
                 QV_DOUBLE(m_dTotalSize));

QV_DEFINE_MESSAGE(RestoreLog_Request_Msg);
QV_DEFINE_MESSAGE(RestoreLog_Response_Msg);
QV_DEFINE_MESSAGE(ReportRestore_Request_Msg);
QV_DEFINE_MESSAGE(ReportRestore_Response_Msg);
