// Layouts of the group link's version, sequence, login and registration
// records and their message classes.
#include "ombrixapi/records/grploginrecords.h"

QV_RECORD_FIELDS(GrpVersionReq, QV_INT32(m_nVersionMajor), QV_INT32(m_nVersionMinor), QV_INT32(m_nVersionRelease),
                 QV_INT32(m_nVersionBuild), QV_INT32(m_nGroupCode));
QV_RECORD_FIELDS(GrpVersionResp, QV_INT32(m_nVersionMajor), QV_INT32(m_nVersionMinor),
                 QV_INT32(m_nVersionRelease), QV_INT32(m_nVersionBuild));
QV_RECORD_FIELDS(GrpVersionList);

QV_RECORD_FIELDS(GrpSequenceReq);
QV_RECORD_FIELDS(GrpSequenceResp);
QV_RECORD_FIELDS(GrpSequenceList, QV_INT32(m_nSysSeqID), QV_INT32(m_nSysSeqValue));

QV_RECORD_FIELDS(GrpLoginReq, QV_INT32(m_nTargetGrpID), QV_INT32(m_nSenderGrpID), QV_INT32(m_nGroupCode));
QV_RECORD_FIELDS(GrpLoginResp, QV_INT32(m_nGrpListVersion));
QV_RECORD_FIELDS(GrpLoginList);

QV_RECORD_FIELDS(GrpRegisterReq, QV_INT32(m_nGrpID), QV_INT32(m_nGrpListVersion));
QV_RECORD_FIELDS(GrpRegisterResp, QV_INT32(m_nGrpID), QV_INT32(m_nGrpListVersion));
QV_RECORD_FIELDS(GrpRegisterList, QV_INT32(m_nGrpID), QV_WSTRING(m_sIPAddr));

QV_DEFINE_MESSAGE(GrpVersion_Request_Msg);
QV_DEFINE_MESSAGE(GrpVersion_Response_Msg);
QV_DEFINE_MESSAGE(GrpSequence_Request_Msg);
QV_DEFINE_MESSAGE(GrpSequence_Response_Msg);
QV_DEFINE_MESSAGE(GrpLogin_Request_Msg);
QV_DEFINE_MESSAGE(GrpLogin_Response_Msg);
QV_DEFINE_MESSAGE(GrpRegister_Request_Msg);
QV_DEFINE_MESSAGE(GrpRegister_Response_Msg);
