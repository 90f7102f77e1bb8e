// Layouts and message classes of the branding and hotfix directory messages.
#include "ombrixapi/operator/brandingdirmessages.h"

// Lays out the directory records and defines their message pairs; whatever an answer returns
// travels in the List items.
QV_RECORD_FIELDS(CustomerBrandingDirReq, QV_INT32(m_lAccountID), QV_WCHAR(m_szAccountNum));
QV_RECORD_FIELDS(CustomerBrandingDirResp);
QV_RECORD_FIELDS(CustomerBrandingDirList, QV_INT32(m_lAccountID), QV_WCHAR(m_szAccountNum),
                 QV_WSTRING(m_sBrandingDir));

QV_RECORD_FIELDS(HotfixDirReq, QV_INT32(m_lParam1), QV_INT32(m_lParam2));
QV_RECORD_FIELDS(HotfixDirResp);
// QV_WCHAR goes with the fixed char arrays and QV_WSTRING with the std::string, so a member that
// changes type needs its macro changed too.
QV_RECORD_FIELDS(HotfixDirList, QV_INT32(m_lCustID), QV_WCHAR(m_szCompanyName), QV_WCHAR(m_szAccountNum),
                 QV_INT32(m_lBoxID), QV_WCHAR(m_szQvBoxNumber), QV_WSTRING(m_sPath));

QV_DEFINE_MESSAGE(CustomerBrandingDir_Request_Msg);
QV_DEFINE_MESSAGE(CustomerBrandingDir_Response_Msg);
QV_DEFINE_MESSAGE(HotfixDir_Request_Msg);
QV_DEFINE_MESSAGE(HotfixDir_Response_Msg);
