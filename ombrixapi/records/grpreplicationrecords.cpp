// Layouts of the group replication completion and resume records and their
// message classes.
#include "ombrixapi/records/grpreplicationrecords.h"

QV_RECORD_FIELDS(GrpCompleteReq, QV_INT32(m_nStopped), QV_INT32(m_nErrorCount));
QV_RECORD_FIELDS(GrpCompleteResp, QV_INT32(m_nErrorCount));
QV_RECORD_FIELDS(GrpCompleteList);

QV_RECORD_FIELDS(GrpResumeListReq, QV_INT32(m_nAccId), QV_INT32(m_nBoxId), QV_INT32(m_nReqId));
QV_RECORD_FIELDS(GrpResumeListList, QV_INT32(m_nAppId), QV_INT32(m_nDirId), QV_INT32(m_nFileId), QV_INT32(m_nGenId));
QV_RECORD_FIELDS(GrpBackupSetList, QV_INT32(m_nReqId), QV_WSTRING(m_sSetName), QV_INT32(m_nSetType),
                 QV_INT32(m_nSetTime), QV_INT32(m_nSetFlags));

QV_DEFINE_MESSAGE(GrpComplete_Request_Msg);
QV_DEFINE_MESSAGE(GrpComplete_Response_Msg);
QV_DEFINE_MESSAGE(GrpResumeList_Request_Msg);
