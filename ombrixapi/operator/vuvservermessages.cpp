// Layouts and message classes of the standby-VM server and host messages.
#include "ombrixapi/operator/vuvservermessages.h"

VDRESXList::~VDRESXList()
{
    explicit_bzero(m_szPsw, sizeof m_szPsw);
}

bool VDRESXList::SetPswText(std::string_view sText)
{
    if (sText.size() > kMaxPswText || sText.find('\0') != std::string_view::npos)
        return false;
    explicit_bzero(m_szPsw, sizeof m_szPsw);
    memcpy(m_szPsw, sText.data(), sText.size());
    return true;
}

QV_RECORD_FIELDS(VUVServerReq);
QV_RECORD_FIELDS(VUVServerResp, QV_WSTRING(m_sMinVersion));
QV_RECORD_FIELDS(VUVServerList, QV_INT32(m_lServerID), QV_WSTRING(m_sName), QV_WSTRING(m_sDescription),
                 QV_WSTRING(m_sAddr), QV_INT32(m_lPort), QV_INT32(m_lVuvType), QV_INT32(m_lStatus));

QV_RECORD_FIELDS(VDRESXReq);
QV_RECORD_FIELDS(VDRESXResp);
QV_RECORD_FIELDS(VDRESXList, QV_INT32(m_lEsxID), QV_WSTRING(m_sAddr), QV_WSTRING(m_sUsername), QV_FIXED_BYTES(m_szPsw),
                 QV_INT32(m_lType));

QV_DEFINE_MESSAGE(VUVServer_Request_Msg);
QV_DEFINE_MESSAGE(VUVServer_Response_Msg);
QV_DEFINE_MESSAGE(VDRESX_Request_Msg);
QV_DEFINE_MESSAGE(VDRESX_Response_Msg);
