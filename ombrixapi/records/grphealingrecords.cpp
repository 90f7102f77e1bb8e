// Layouts of the healing file-check records and their message classes.
#include "ombrixapi/records/grphealingrecords.h"

QV_RECORD_FIELDS(GrpHealingFileCheckReq, QV_INT32(m_nVersionRef), QV_FIXED_BYTES(m_Signature));
QV_RECORD_FIELDS(GrpHealingFileCheckResp);
QV_RECORD_FIELDS(GrpHealingFileCheckList, QV_INT32(m_nGenId), QV_INT32(m_nVersionRef));

QV_DEFINE_MESSAGE(GrpHealingFileCheck_Request_Msg);
QV_DEFINE_MESSAGE(GrpHealingFileCheck_Response_Msg);
