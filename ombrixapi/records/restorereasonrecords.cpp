// Layouts of the restore reason records and their message classes.
#include "ombrixapi/records/restorereasonrecords.h"

QV_RECORD_FIELDS(RestoreReasonReq, QV_INT32(m_nClientID), QV_INT32(m_nFromTime), QV_INT32(m_nToTime),
                 QV_INT32(m_nAccountID), QV_INT32(m_nCountry), QV_INT32(m_nEmployees), QV_INT32(m_nIndustry),
                 QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sClientNum), QV_INT32(m_nSortOrder), QV_INT32(m_nSpare),
                 QV_WSTRING(m_sSpareText));
QV_RECORD_FIELDS(RestoreReasonResp, QV_INT32(m_nCount), QV_WSTRING(m_sSpareText1), QV_WSTRING(m_sSpareText2),
                 QV_WSTRING(m_sSpareText3));
QV_RECORD_FIELDS(RestoreReasonList, QV_INT32(m_nAccountID), QV_INT32(m_nBackupSetId), QV_INT32(m_nActivityId),
                 QV_WSTRING(m_sBackupSetName), QV_WSTRING(m_sShare), QV_INT32(m_nBackupSetType),
                 QV_INT32(m_nRestoreType), QV_INT32(m_nLicenseType), QV_INT32(m_nReason), QV_DOUBLE(m_dFilesTotal),
                 QV_DOUBLE(m_dSizeTotal), QV_DOUBLE(m_dFilesRestored), QV_DOUBLE(m_dSizeRestored),
                 QV_DOUBLE(m_dStreamRestored), QV_DOUBLE(m_dNativeTotal), QV_DOUBLE(m_dNativeRestored),
                 QV_INT32(m_nStartTime), QV_INT32(m_nClientID), QV_INT32(m_nFinishTime), QV_INT32(m_nStatus),
                 QV_INT32(m_nErrors), QV_INT32(m_nWarnings), QV_INT32(m_nFlags), QV_INT32(m_nCountry),
                 QV_INT32(m_nEmployees), QV_INT32(m_nIndustry), QV_WSTRING(m_sAccountNum),
                 QV_WSTRING(m_sCompanyName), QV_WSTRING(m_sClientNum), QV_INT32(m_nTenantId),
                 QV_WSTRING(m_sTenantName));

QV_DEFINE_MESSAGE(RestoreReason_Request_Msg);
QV_DEFINE_MESSAGE(RestoreReason_Response_Msg);
