// Layouts and message classes of the host inventory messages.
#include "ombrixapi/operator/vuvinventorymessages.h"

VUVHyperVInfoReq::~VUVHyperVInfoReq()
{
    explicit_bzero(m_szPsw, sizeof m_szPsw);
}

bool VUVHyperVInfoReq::SetPswText(std::string_view sText)
{
    if (sText.size() > kMaxPswText || sText.find('\0') != std::string_view::npos)
        return false;
    explicit_bzero(m_szPsw, sizeof m_szPsw);
    memcpy(m_szPsw, sText.data(), sText.size());
    return true;
}

QV_RECORD_FIELDS(ESXInfoReq, QV_INT32(m_lServerID), QV_INT32(m_lEsxID), QV_WSTRING(m_sPath));
QV_RECORD_FIELDS(ESXInfoResp, QV_INT32(m_lResult), QV_WSTRING(m_sMessage));
QV_RECORD_FIELDS(ESXInfoList, QV_INT32(m_lKind), QV_WSTRING(m_sName), QV_DOUBLE(m_dValue));

QV_RECORD_FIELDS(VUVHyperVInfoReq, QV_INT32(m_lServerID), QV_INT32(m_lEsxID), QV_WSTRING(m_sPath),
                 QV_INT32(m_lArgument), QV_WSTRING(m_sAddr), QV_WSTRING(m_sUsername), QV_WFIXED(m_szPsw));
QV_RECORD_FIELDS(VUVHyperVInfoResp, QV_INT32(m_lResult));
QV_RECORD_FIELDS(VUVHyperVInfoList, QV_INT32(m_lKind), QV_WSTRING(m_sName), QV_DOUBLE(m_dValue));

QV_DEFINE_MESSAGE(ESXInfo_Request_Msg);
QV_DEFINE_MESSAGE(ESXInfo_Response_Msg);
QV_DEFINE_MESSAGE(VUVHyperVInfo_Request_Msg);
QV_DEFINE_MESSAGE(VUVHyperVInfo_Response_Msg);
