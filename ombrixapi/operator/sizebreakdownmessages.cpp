// Layouts and message classes of the storage statistics messages.
#include "ombrixapi/operator/sizebreakdownmessages.h"

QV_RECORD_FIELDS(BreakdownSizeReq, QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szQvBoxNumber), QV_INT32(m_lGroupBy1),
                 QV_INT32(m_lGroupBy2), QV_INT32(m_lTermStart), QV_INT32(m_lTermEnd), QV_INT32(m_lFlags));
QV_RECORD_FIELDS(BreakdownSizeResp);
QV_RECORD_FIELDS(BreakdownSizeList, QV_INT32(m_lGroupKey1), QV_INT32(m_lGroupKey2), QV_WCHAR(m_szAccountNum),
                 QV_WSTRING(m_sCompanyName), QV_WCHAR(m_szQvBoxNumber), QV_WSTRING(m_sDescription),
                 QV_INT32(m_lSetCount), QV_DOUBLE(m_dProtSize), QV_DOUBLE(m_dStoredSize), QV_DOUBLE(m_dNativeSize),
                 QV_DOUBLE(m_dZekProtSize), QV_DOUBLE(m_dZekQvSize), QV_INT32(m_lRstCount), QV_DOUBLE(m_dRstSize),
                 QV_DOUBLE(m_dRstSizeMax), QV_INT32(m_lReserved1), QV_DOUBLE(m_dReserved1));

QV_RECORD_FIELDS(BackupSetAvgSizeReq, QV_INT32(m_lMonthTime));
QV_RECORD_FIELDS(BackupSetAvgSizeResp);
QV_RECORD_FIELDS(BackupSetAvgSizeList, QV_INT32(m_lAccountID), QV_INT32(m_lBoxID), QV_INT32(m_lCountry),
                 QV_INT32(m_lEmployee), QV_INT32(m_lIndustry), QV_INT32(m_lReqID), QV_INT32(m_lSetID),
                 QV_INT32(m_lSetType), QV_INT32(m_lDays), QV_DOUBLE(m_dStoredSizeAvg), QV_DOUBLE(m_dProtectedSizeAvg),
                 QV_DOUBLE(m_dNativeAvg), QV_DOUBLE(m_dZekProtSizeAvg), QV_DOUBLE(m_dZekQvSizeAvg),
                 QV_INT32(m_lRstCount), QV_DOUBLE(m_dRstSize), QV_INT32(m_lReserved1), QV_DOUBLE(m_dReserved1),
                 QV_INT32(m_lReserved2), QV_DOUBLE(m_dReserved2));

QV_DEFINE_MESSAGE(BreakdownSize_Request_Msg);
QV_DEFINE_MESSAGE(BreakdownSize_Response_Msg);
QV_DEFINE_MESSAGE(BackupSetAvgSize_Request_Msg);
QV_DEFINE_MESSAGE(BackupSetAvgSize_Response_Msg);
