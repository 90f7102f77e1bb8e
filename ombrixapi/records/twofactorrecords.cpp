// Layouts of the two-factor records and their message classes.
#include "ombrixapi/records/twofactorrecords.h"

#include "ombrixapi/records/secrettext.h"

// Clears the passcode when a request record ends, and binds the two-factor records to their wire
// fields and message classes. Records can be copied, and each copy clears its own passcode.
Client2FAReq::~Client2FAReq()
{
    WipeSecretText(m_sPasscode);
}

QV_RECORD_FIELDS(Client2FAReq, QV_WSTRING(m_sUserName), QV_WSTRING(m_sPasscode), QV_INT32(m_nLastUsersUpdate),
                 QV_INT32(m_nPasscodeUses));
QV_RECORD_FIELDS(Client2FAResp, QV_WSTRING(m_sEmailAddr), QV_INT32(m_nReserved));
QV_RECORD_FIELDS(Client2FAList, QV_WSTRING(m_sUserName), QV_WSTRING(m_sEmailAddr), QV_INT32(m_nReserved));

QV_DEFINE_MESSAGE(Client2FA_Request_Msg);
QV_DEFINE_MESSAGE(Client2FA_Response_Msg);
