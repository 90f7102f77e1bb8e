// Layouts and message classes of the storage location messages.
#include "ombrixapi/operator/storagelocationmessages.h"

QV_RECORD_FIELDS(ExtStorageLocReq);
QV_RECORD_FIELDS(ExtStorageLocResp);
QV_RECORD_FIELDS(ExtStorageLocList, QV_INT32(m_nLocationId), QV_WSTRING(m_sPath), QV_DOUBLE(m_dTotalSize),
                 QV_DOUBLE(m_dGuardSize), QV_DOUBLE(m_dUsedSize), QV_INT32(m_nMaxFiles), QV_INT32(m_nUsedFiles),
                 QV_DOUBLE(m_dFileSystemSize), QV_DOUBLE(m_dFileSystemUsed), QV_INT32(m_nGroupId),
                 QV_INT32(m_nVolumeId), QV_DOUBLE(m_dTrashSize), QV_INT32(m_nTrashFiles));
QV_RECORD_FIELDS(ExtFillLevelsReq);
QV_RECORD_FIELDS(ExtFillLevelsResp);
QV_RECORD_FIELDS(ExtFillLevelsList, QV_DOUBLE(m_dLevelLimit));
QV_RECORD_FIELDS(StoragePathConvertReq);
QV_RECORD_FIELDS(StoragePathConvertResp);
QV_RECORD_FIELDS(StoragePathConvertList, QV_WSTRING(m_sPath), QV_WCHAR(m_szAccountNum), QV_WCHAR(m_szCustomerName),
                 QV_WCHAR(m_szBoxSerial), QV_WCHAR(m_szSetName), QV_WCHAR(m_szDirName), QV_WSTRING(m_sFileName),
                 QV_WSTRING(m_sItemName), QV_INT32(m_nItemNumber));

QV_DEFINE_MESSAGE(ExtStorageLoc_Request_Msg);
QV_DEFINE_MESSAGE(ExtStorageLoc_Response_Msg);
QV_DEFINE_MESSAGE(ExtFillLevels_Request_Msg);
QV_DEFINE_MESSAGE(ExtFillLevels_Response_Msg);
QV_DEFINE_MESSAGE(StoragePathConvert_Request_Msg);
QV_DEFINE_MESSAGE(StoragePathConvert_Response_Msg);
