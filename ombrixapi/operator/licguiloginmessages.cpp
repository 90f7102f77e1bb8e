// Layouts and message classes of the program login.
#include "ombrixapi/operator/licguiloginmessages.h"

#include "ombrixapi/records/secrettext.h"

// Clears the password of each request header that goes and lays out the login's records; the
// declared copy operations leave no implicit move, so a moved-from header is copied and wipes its
// own text.
LicGUILoginReq::~LicGUILoginReq()
{
    WipeSecretText(m_sPassword);
}

QV_RECORD_FIELDS(LicGUILoginReq, QV_WSTRING(m_sUserName), QV_WSTRING(m_sPassword), QV_WSTRING(m_sProgramName),
                 QV_WSTRING(m_sProgramVersion), QV_WSTRING(m_sMinServerVersion));
QV_RECORD_FIELDS(LicGUILoginResp, QV_INT32(m_lRoleIDs));
QV_RECORD_FIELDS(LicGUILoginList);

QV_DEFINE_MESSAGE(LicGUILogin_Request_Msg);
QV_DEFINE_MESSAGE(LicGUILogin_Response_Msg);
