// Layouts of the stored-size, quota and statistics scan records.
#include "ombrixapi/records/storagesizerecords.h"

QV_RECORD_FIELDS(BoxSizeReq, QV_INT32(m_nBoxId), QV_INT32(m_nAddLibrarySize));
QV_RECORD_FIELDS(BoxSizeResp);
QV_RECORD_FIELDS(BoxSizeList, QV_INT32(m_nBoxId), QV_INT32(m_nField2), QV_INT32(m_nField3), QV_DOUBLE(m_dProtSize),
                 QV_DOUBLE(m_dStoredSize), QV_DOUBLE(m_dLibSize), QV_INT32(m_nField7), QV_INT32(m_nField8),
                 QV_INT32(m_nField9), QV_DOUBLE(m_dProtAvg), QV_DOUBLE(m_dStoredAvg), QV_DOUBLE(m_dProtMax),
                 QV_DOUBLE(m_dStoredMax), QV_DOUBLE(m_dNativeSize), QV_DOUBLE(m_dNativeAvg), QV_DOUBLE(m_dNativeMax),
                 QV_DOUBLE(m_dArchivedProtSize), QV_DOUBLE(m_dArchivedStoredSize), QV_DOUBLE(m_dArchivedProtAvg),
                 QV_DOUBLE(m_dArchivedStoredAvg), QV_DOUBLE(m_dArchivedProtMax), QV_DOUBLE(m_dArchivedStoredMax));

QV_RECORD_FIELDS(ClientQuotaReq, QV_INT32(m_nBoxId), QV_INT32(m_nField2), QV_WCHAR(m_szBoxSerial),
                 QV_WCHAR(m_szCompanyPattern), QV_WCHAR(m_szAccountNum));
QV_RECORD_FIELDS(ClientQuotaResp);
QV_RECORD_FIELDS(ClientQuotaList, QV_INT32(m_nBoxId), QV_WCHAR(m_szBoxSerial), QV_INT32(m_nAccountID),
                 QV_WSTRING(m_sCompanyName), QV_WCHAR(m_szAccountNum), QV_INT32(m_nFlag), QV_INT32(m_nQuota),
                 QV_INT32(m_nQuotaUnit), QV_INT32(m_nMethod), QV_INT32(m_nWarningLevel1), QV_INT32(m_nWarningLevel2),
                 QV_INT32(m_nWarningLevel3), QV_INT32(m_nStopLevel), QV_INT32(m_nLastWarningLevel),
                 QV_INT32(m_nLastWarningTime), QV_DOUBLE(m_dUsedSize), QV_INT32(m_nField17), QV_INT32(m_nField18),
                 QV_INT32(m_nField19), QV_INT32(m_nField20));

QV_RECORD_FIELDS(CustomerQuotaReq, QV_INT32(m_nAccountID), QV_INT32(m_nField2), QV_WCHAR(m_szCompanyPattern),
                 QV_WCHAR(m_szAccountNum));
QV_RECORD_FIELDS(CustomerQuotaResp);
QV_RECORD_FIELDS(CustomerQuotaList, QV_INT32(m_nAccountID), QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szCompanyName),
                 QV_INT32(m_nFlag), QV_INT32(m_nQuota), QV_INT32(m_nQuotaUnit), QV_INT32(m_nMethod),
                 QV_INT32(m_nWarningLevel1), QV_INT32(m_nWarningLevel2), QV_INT32(m_nWarningLevel3),
                 QV_INT32(m_nStopLevel), QV_INT32(m_nBoxQuota), QV_INT32(m_nBoxQuotaUnit), QV_INT32(m_nBoxMethod),
                 QV_INT32(m_nBoxWarningLevel1), QV_INT32(m_nBoxWarningLevel2), QV_INT32(m_nBoxWarningLevel3),
                 QV_INT32(m_nBoxStopLevel), QV_INT32(m_nLastWarningLevel), QV_INT32(m_nLastWarningTime),
                 QV_DOUBLE(m_dUsedSize), QV_INT32(m_nField22), QV_INT32(m_nField23), QV_INT32(m_nField24),
                 QV_INT32(m_nField25));

QV_RECORD_FIELDS(CStatisticScanReq);
QV_RECORD_FIELDS(CStatisticScanResp, QV_INT32(m_nStartTime), QV_WSTRING(m_sStatus), QV_INT32(m_nEndTime),
                 QV_INT32(m_nState));
QV_RECORD_FIELDS(CStatisticScanList, QV_INT32(m_nType), QV_DOUBLE(m_dLimit), QV_INT32(m_nFiles),
                 QV_DOUBLE(m_dProtSize), QV_DOUBLE(m_dStoredSize), QV_FLOAT(m_fGenerations), QV_INT32(m_nLibraries),
                 QV_INT32(m_nMasters), QV_DOUBLE(m_dMastersStoredSize), QV_INT32(m_nDeltas),
                 QV_DOUBLE(m_dDeltasStoredSize), QV_INT32(m_nBlocks), QV_INT32(m_nDeltaNewBlocks),
                 QV_INT32(m_nDeltaClusters), QV_INT32(m_nTwins), QV_DOUBLE(m_dAvgDeltaSize),
                 QV_DOUBLE(m_dAvgMasterSize));

QV_DEFINE_MESSAGE(CustomerQuota_Request_Msg);
QV_DEFINE_MESSAGE(CustomerQuota_Response_Msg);
QV_DEFINE_MESSAGE(ClientQuota_Request_Msg);
QV_DEFINE_MESSAGE(ClientQuota_Response_Msg);
