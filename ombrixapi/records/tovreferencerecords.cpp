// Layouts of the billing reference and log records and their message classes.
#include "ombrixapi/records/tovreferencerecords.h"

QV_RECORD_FIELDS(TovCountryReq);
QV_RECORD_FIELDS(TovCountryResp);
QV_RECORD_FIELDS(TovCountryList, QV_WCHAR(m_szCountryCode), QV_WSTRING(m_sCountryName));
QV_RECORD_FIELDS(TovProvinceReq);
QV_RECORD_FIELDS(TovProvinceResp);
QV_RECORD_FIELDS(TovProvinceList, QV_WCHAR(m_szCountryCode), QV_WCHAR(m_szProvinceCode),
                 QV_WSTRING(m_sProvinceName));
QV_RECORD_FIELDS(TovBrandingReq, QV_WSTRING(m_sDescription));
QV_RECORD_FIELDS(TovBrandingResp);
QV_RECORD_FIELDS(TovBrandingList, QV_INT32(m_nBrandId), QV_WSTRING(m_sDescription), QV_INT32(m_nUpdateTime),
                 QV_INT32(m_nIsDefault), QV_COUNTED_BYTES(m_nLogoLength, m_Logo));
QV_RECORD_FIELDS(TovCDRequestsReq, QV_INT32(m_nLastId));
QV_RECORD_FIELDS(TovCDRequestsResp);
QV_RECORD_FIELDS(TovCDRequestsList, QV_INT32(m_nId), QV_INT32(m_nBoxId), QV_INT32(m_nReqId), QV_WSTRING(m_sUserName),
                 QV_INT32(m_nReceivedTime), QV_INT32(m_nProduceTime), QV_INT32(m_nState), QV_DOUBLE(m_dPrice),
                 QV_INT32(m_nDiskNums), QV_WSTRING(m_sMediaName), QV_INT32(m_nOptions), QV_WCHAR(m_szMailing),
                 QV_WCHAR(m_szTelephone), QV_WCHAR(m_szPerson), QV_INT32(m_nNumFiles), QV_DOUBLE(m_dFBytes),
                 QV_DOUBLE(m_dVBytes), QV_INT32(m_nFailedFiles), QV_WSTRING(m_sBufDir), QV_INT32(m_nWritingMinutes),
                 QV_INT32(m_nFinishTime), QV_INT32(m_nClusterId), QV_INT32(m_nCopies), QV_DOUBLE(m_dUnitPrice),
                 QV_DOUBLE(m_dFixedPrice));
QV_RECORD_FIELDS(TovMediaReq);
QV_RECORD_FIELDS(TovMediaResp);
QV_RECORD_FIELDS(TovMediaList, QV_WSTRING(m_sMedia), QV_INT32(m_nType), QV_INT32(m_nCapacity), QV_INT32(m_nGuardSize),
                 QV_INT32(m_nFixedOh), QV_INT32(m_nFileFixedOh), QV_INT32(m_nFileVarOh), QV_INT32(m_nBlockSize),
                 QV_DOUBLE(m_dUnitPrice), QV_DOUBLE(m_dFixedPrice));
QV_RECORD_FIELDS(TovRestoreLogReq, QV_INT32(m_nLastId));
QV_RECORD_FIELDS(TovRestoreLogResp, QV_INT32(m_nRowCount));
QV_RECORD_FIELDS(TovRestoreLogList, QV_WSTRING(m_sAccountNum), QV_WSTRING(m_sCompanyName), QV_WSTRING(m_sBoxNumber),
                 QV_INT32(m_nReqId), QV_WSTRING(m_sSetName), QV_INT32(m_nRestoreType), QV_DOUBLE(m_dRestoreSize),
                 QV_INT32(m_nRestoreTime), QV_INT32(m_nRestoreId), QV_INT32(m_nFlags), QV_INT32(m_nReason),
                 QV_INT32(m_nTermEnd));
QV_RECORD_FIELDS(TovDrillReq, QV_INT32(m_nLastId));
QV_RECORD_FIELDS(TovDrillResp, QV_INT32(m_nRowCount));
QV_RECORD_FIELDS(TovDrillList, QV_INT32(m_nId), QV_INT32(m_nDrillId), QV_WSTRING(m_sAccountNum),
                 QV_WSTRING(m_sCompanyName), QV_WSTRING(m_sBoxNumber), QV_INT32(m_nReqId), QV_WSTRING(m_sSetName),
                 QV_INT32(m_nCommitDate), QV_INT32(m_nStartDate), QV_INT32(m_nEndDate),
                 QV_DOUBLE(m_dCapacityAllocated), QV_DOUBLE(m_dCapacityUsed), QV_INT32(m_nFlags),
                 QV_INT32(m_nRequestDate));

QV_DEFINE_MESSAGE(TovCountry_Request_Msg);
QV_DEFINE_MESSAGE(TovCountry_Response_Msg);
QV_DEFINE_MESSAGE(TovProvince_Request_Msg);
QV_DEFINE_MESSAGE(TovProvince_Response_Msg);
QV_DEFINE_MESSAGE(TovBranding_Request_Msg);
QV_DEFINE_MESSAGE(TovBranding_Response_Msg);
QV_DEFINE_MESSAGE(TovCDRequests_Request_Msg);
QV_DEFINE_MESSAGE(TovCDRequests_Response_Msg);
QV_DEFINE_MESSAGE(TovMedia_Request_Msg);
QV_DEFINE_MESSAGE(TovMedia_Response_Msg);
QV_DEFINE_MESSAGE(TovRestoreLog_Request_Msg);
QV_DEFINE_MESSAGE(TovRestoreLog_Response_Msg);
QV_DEFINE_MESSAGE(TovDrill_Request_Msg);
QV_DEFINE_MESSAGE(TovDrill_Response_Msg);
