// Layouts of the group backup-set, replication, resume and completion
// records and their message classes.
#include "ombrixapi/records/grpreplicationrecords.h"

QV_RECORD_FIELDS(GrpCompleteReq, QV_INT32(m_nStopped), QV_INT32(m_nErrorCount));
QV_RECORD_FIELDS(GrpCompleteResp, QV_INT32(m_nErrorCount));
QV_RECORD_FIELDS(GrpCompleteList);

QV_RECORD_FIELDS(GrpResumeListReq, QV_INT32(m_nAccId), QV_INT32(m_nBoxId), QV_INT32(m_nReqId));
QV_RECORD_FIELDS(GrpResumeListList, QV_INT32(m_nAppId), QV_INT32(m_nDirId), QV_INT32(m_nFileId), QV_INT32(m_nGenId));
QV_RECORD_FIELDS(GrpBackupSetList, QV_INT32(m_nReqId), QV_WSTRING(m_sSetName), QV_INT32(m_nSetType),
                 QV_INT32(m_nSetTime), QV_INT32(m_nSetFlags));
QV_RECORD_FIELDS(GrpBackupSetReq, QV_INT32(m_nAccId), QV_INT32(m_nBoxId), QV_INT32(m_nReqId));
QV_RECORD_FIELDS(GrpBackupSetResp);
QV_RECORD_FIELDS(GrpReplicationReq, QV_INT32(m_nAccId), QV_WSTRING(m_sAccountNum), QV_FIXED_BYTES(m_AccCookie),
                 QV_INT32(m_nBoxId), QV_WSTRING(m_sBoxSnum), QV_FIXED_BYTES(m_BoxCookie), QV_INT32(m_nReqId),
                 QV_WSTRING(m_sSetName));
QV_RECORD_FIELDS(GrpReplicationResp);
QV_RECORD_FIELDS(GrpReplicationList);
QV_RECORD_FIELDS(GrpResumeListResp);
QV_RECORD_FIELDS(GrpResumeInfoReq, QV_INT32(m_nAppId), QV_INT32(m_nDirId), QV_INT32(m_nFileId), QV_INT32(m_nGenId));
QV_RECORD_FIELDS(GrpResumeInfoResp, QV_INT32(m_nFileType), QV_INT32(m_nSeqId), QV_INT32(m_nResumable),
                 QV_FIXED_BYTES(m_Signature), QV_COUNTED_BYTES(m_nExtraDataLength, m_ExtraData));
QV_RECORD_FIELDS(GrpResumeInfoList);

QV_DEFINE_MESSAGE(GrpComplete_Request_Msg);
QV_DEFINE_MESSAGE(GrpComplete_Response_Msg);
QV_DEFINE_MESSAGE(GrpResumeList_Request_Msg);
QV_DEFINE_MESSAGE(GrpResumeList_Response_Msg);
QV_DEFINE_MESSAGE(GrpBackupSet_Request_Msg);
QV_DEFINE_MESSAGE(GrpBackupSet_Response_Msg);
QV_DEFINE_MESSAGE(GrpReplication_Request_Msg);
QV_DEFINE_MESSAGE(GrpReplication_Response_Msg);
QV_DEFINE_MESSAGE(GrpResumeInfo_Request_Msg);
QV_DEFINE_MESSAGE(GrpResumeInfo_Response_Msg);
