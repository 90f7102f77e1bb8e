// Layouts of the command link records.
#include "ombrixapi/records/commandlinkrecords.h"

QV_RECORD_FIELDS(MorvaCommandReq, QV_INT32(m_nCommand), QV_WSTRING(m_sInput));
QV_RECORD_FIELDS(MorvaCommandResp, QV_WSTRING(m_sErrorOutput));
QV_RECORD_FIELDS(MorvaCommandList, QV_WSTRING(m_sValue));
QV_DEFINE_MESSAGE(MorvaCommand_Request_Msg);
QV_DEFINE_MESSAGE(MorvaCommand_Response_Msg);
