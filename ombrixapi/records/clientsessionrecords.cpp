// Layouts of the client session records and their message classes.
#include "ombrixapi/records/clientsessionrecords.h"

QV_RECORD_FIELDS(QvCheckVerReq, QV_TEXT_BYTES(m_szClientVersion));
QV_RECORD_FIELDS(QvCheckVerResp, QV_TEXT_BYTES(m_szUpgradeVerdict));
QV_RECORD_FIELDS(QvCheckVerList, QV_COUNTED_BYTES(m_nDataBlockLength, m_DataBlock));

QV_RECORD_FIELDS(QvClientInfoReq, QV_WCHAR(m_szClientNumber));
QV_RECORD_FIELDS(QvClientInfoResp);
QV_RECORD_FIELDS(QvClientInfoList, QV_INT32(m_nAuxLong), QV_WCHAR(m_szAttrName), QV_WCHAR(m_szAttrValue),
                 QV_INT32(m_nAttrId));

QV_RECORD_FIELDS(QvMediaReq, QV_INT32(m_nField1));
QV_RECORD_FIELDS(QvMediaResp);
QV_RECORD_FIELDS(QvMediaList, QV_WCHAR(m_szMedia), QV_INT32(m_nType));

QV_RECORD_FIELDS(FileQueueReq, QV_INT32(m_nFileQueue));
QV_RECORD_FIELDS(FileQueueResp);
QV_RECORD_FIELDS(FileQueueList);

QV_DEFINE_MESSAGE(QvCheckVer_Request_Msg);
QV_DEFINE_MESSAGE(QvCheckVer_Response_Msg);
QV_DEFINE_MESSAGE(QvClientInfo_Request_Msg);
QV_DEFINE_MESSAGE(QvClientInfo_Response_Msg);
QV_DEFINE_MESSAGE(QvMedia_Request_Msg);
QV_DEFINE_MESSAGE(QvMedia_Response_Msg);
QV_DEFINE_MESSAGE(FileQueue_Request_Msg);
QV_DEFINE_MESSAGE(FileQueue_Response_Msg);
