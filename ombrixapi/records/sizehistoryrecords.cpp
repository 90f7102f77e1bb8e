// Layouts of the set size and storage history records and their message
// classes.
#include "ombrixapi/records/sizehistoryrecords.h"

QV_RECORD_FIELDS(DetailedSetSizeReq, QV_INT32(m_nField1));
QV_RECORD_FIELDS(DetailedSetSizeResp);
QV_RECORD_FIELDS(DetailedSetSizeList, QV_INT32(m_nSetId), QV_DOUBLE(m_dStoredSize), QV_DOUBLE(m_dField3),
                 QV_DOUBLE(m_dLibSize));

QV_RECORD_FIELDS(StoredSizeReq, QV_INT32(m_nClientIdOrKind), QV_INT32(m_nFromDate));
QV_RECORD_FIELDS(StoredSizeResp, QV_DOUBLE(m_dCharges));
QV_RECORD_FIELDS(StoredSizeList, QV_INT32(m_nReqIdOrFlag), QV_DOUBLE(m_dStoredSize));

QV_RECORD_FIELDS(StorageHistoryReq, QV_INT32(m_nAccountID), QV_INT32(m_nClientID), QV_INT32(m_nFromTime),
                 QV_INT32(m_nToTime), QV_INT32(m_nField5), QV_INT32(m_nThinMinutes));
QV_RECORD_FIELDS(StorageHistoryResp);
QV_RECORD_FIELDS(StorageHistoryList, QV_INT32(m_nBoxId), QV_INT32(m_nRecordTime), QV_DOUBLE(m_dStoredSize),
                 QV_DOUBLE(m_dProtectedSize), QV_DOUBLE(m_dStoredAvg), QV_DOUBLE(m_dProtectedAvg),
                 QV_DOUBLE(m_dStoredMax), QV_DOUBLE(m_dProtectedMax), QV_DOUBLE(m_dArchivedStoredSize),
                 QV_DOUBLE(m_dArchivedProtSize), QV_DOUBLE(m_dArchivedStoredAvg), QV_DOUBLE(m_dArchivedProtAvg),
                 QV_DOUBLE(m_dArchivedStoredMax), QV_DOUBLE(m_dArchivedProtMax), QV_DOUBLE(m_dNativeSize),
                 QV_DOUBLE(m_dNativeAvg), QV_DOUBLE(m_dNativeMax));

QV_RECORD_FIELDS(StorageHistorySettingsReq, QV_INT32(m_nCustId), QV_INT32(m_nBoxId));
QV_RECORD_FIELDS(StorageHistorySettingsResp);
QV_RECORD_FIELDS(StorageHistorySettingsList, QV_INT32(m_nCustId), QV_INT32(m_nBoxId), QV_INT32(m_nInterval),
                 QV_INT32(m_nKeepLog));

QV_DEFINE_MESSAGE(StorageHistory_Request_Msg);
QV_DEFINE_MESSAGE(StorageHistory_Response_Msg);

QV_DEFINE_MESSAGE(StoredSize_Request_Msg);
QV_DEFINE_MESSAGE(StoredSize_Response_Msg);
QV_DEFINE_MESSAGE(DetailedSetSize_Request_Msg);
QV_DEFINE_MESSAGE(DetailedSetSize_Response_Msg);
