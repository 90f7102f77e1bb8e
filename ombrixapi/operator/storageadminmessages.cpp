// Layouts and message classes of the storage administration messages.
#include "ombrixapi/operator/storageadminmessages.h"

#include "ombrixapi/records/secrettext.h"

StorageFilerList::~StorageFilerList()
{
    WipeSecretText(m_sParam2);
}

QV_RECORD_FIELDS(ExtRetireManagerReq, QV_INT32(m_nCfgValue));
QV_RECORD_FIELDS(ExtRetireManagerResp, QV_INT32(m_nCfgValue));
QV_RECORD_FIELDS(ExtRetireManagerList, QV_INT32(m_nLocationId), QV_INT32(m_nAccountId), QV_INT32(m_nBoxId),
                 QV_INT32(m_nSetId), QV_INT32(m_nStatus), QV_INT32(m_nDirsMoved), QV_DOUBLE(m_dBytesMoved));

QV_RECORD_FIELDS(ExtStorageScanReq, QV_INT32(m_nLocationId), QV_WSTRING(m_sPath), QV_INT32(m_nThreadCount),
                 QV_INT32(m_nUseLock));
QV_RECORD_FIELDS(ExtStorageScanResp);
QV_RECORD_FIELDS(ExtStorageScanList);

QV_RECORD_FIELDS(StorageFilerReq);
QV_RECORD_FIELDS(StorageFilerResp);
QV_RECORD_FIELDS(StorageFilerList, QV_INT32(m_nFilerId), QV_INT32(m_nFilerType), QV_WSTRING(m_sAddress),
                 QV_INT32(m_nPort), QV_INT32(m_nFlags), QV_WSTRING(m_sParam1), QV_WSTRING(m_sParam2),
                 QV_WSTRING(m_sParam3));

QV_RECORD_FIELDS(StorageVolumeReq);
QV_RECORD_FIELDS(StorageVolumeResp);
QV_RECORD_FIELDS(StorageVolumeList, QV_INT32(m_nVolumeId), QV_INT32(m_nFilerId), QV_WSTRING(m_sName),
                 QV_WSTRING(m_sPath), QV_WSTRING(m_sSnapPath));

QV_DEFINE_MESSAGE(ExtRetireManager_Request_Msg);
QV_DEFINE_MESSAGE(ExtRetireManager_Response_Msg);
QV_DEFINE_MESSAGE(ExtStorageScan_Request_Msg);
QV_DEFINE_MESSAGE(ExtStorageScan_Response_Msg);
QV_DEFINE_MESSAGE(StorageFiler_Request_Msg);
QV_DEFINE_MESSAGE(StorageFiler_Response_Msg);
QV_DEFINE_MESSAGE(StorageVolume_Request_Msg);
QV_DEFINE_MESSAGE(StorageVolume_Response_Msg);
