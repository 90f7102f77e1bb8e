// Layouts and message classes of the archiver registration messages.
#include "ombrixapi/operator/zekregistrationmessages.h"

#include <string.h>

ZekRegistrationStatusList::~ZekRegistrationStatusList()
{
    explicit_bzero(m_Cookie, sizeof m_Cookie);
}

QV_RECORD_FIELDS(ZekRegisterReq, QV_WSTRING(m_sAddress), QV_INT32(m_nPort), QV_INT32(m_nSystemId),
                 QV_WSTRING(m_sField4), QV_INT32(m_nPlainLink), QV_INT32(m_nArchiveThreads), QV_INT32(m_nBandwidth),
                 QV_INT32(m_nBandwidthScheduleId));
QV_RECORD_FIELDS(ZekRegisterResp);
QV_RECORD_FIELDS(ZekRegisterList, QV_INT32(m_nSystemId), QV_WSTRING(m_sSystemText));

QV_RECORD_FIELDS(ZekRegistrationStatusReq, QV_INT32(m_nAllRows));
QV_RECORD_FIELDS(ZekRegistrationStatusResp);
QV_RECORD_FIELDS(ZekRegistrationStatusList, QV_WSTRING(m_sAddress), QV_INT32(m_nPort), QV_INT32(m_nSystemId),
                 QV_INT32(m_nPlainLink), QV_INT32(m_nArchiveThreads), QV_INT32(m_nBandwidth),
                 QV_INT32(m_nBandwidthScheduleId), QV_FIXED_BYTES(m_Cookie), QV_INT32(m_nActive));

QV_DEFINE_MESSAGE(ZekRegister_Request_Msg);
QV_DEFINE_MESSAGE(ZekRegister_Response_Msg);
QV_DEFINE_MESSAGE(ZekRegistrationStatus_Request_Msg);
QV_DEFINE_MESSAGE(ZekRegistrationStatus_Response_Msg);
