// Layouts and the message set of the native-archive link.
#include "ombrixapi/records/nativearchivelink.h"

#include "ombrixapi/records/secrettext.h"
#include "ombrixapi/records/transportrecords.h"

NativeArchiveLoginReq::~NativeArchiveLoginReq()
{
    WipeSecretText(m_sArchiveKey);
}

QV_RECORD_FIELDS(NativeArchiveLoginReq, QV_INT32(m_lOne), QV_WSTRING(m_sVersion), QV_WSTRING(m_sMinVersion),
                 QV_WSTRING(m_sHostName), QV_WSTRING(m_sArchiveKey));
QV_RECORD_FIELDS(NativeArchiveLoginResp, QV_WSTRING(m_sLoginText));
QV_RECORD_FIELDS(NativeArchiveLoginList);

QV_DEFINE_MESSAGE(NativeArchiveLogin_Request_Msg);
QV_DEFINE_MESSAGE(NativeArchiveLogin_Response_Msg);

namespace nativearchiveset {

Abstract_Api_Structure* Create(int32_t nId, int32_t nVersion, int nDirection)
{
    if (nVersion != 1)
        return nullptr;
    const bool bRequest = nDirection == 1;
    switch (nId) {
    case kKeepAlive:
        return bRequest ? static_cast<Abstract_Api_Structure*>(new KeepAlive_Request_Msg())
                        : new KeepAlive_Response_Msg();
    case kLogin:
        return bRequest ? static_cast<Abstract_Api_Structure*>(new NativeArchiveLogin_Request_Msg())
                        : new NativeArchiveLogin_Response_Msg();
    case kMessageStatus:
        return bRequest ? static_cast<Abstract_Api_Structure*>(new MessageStatus_Request_Msg())
                        : new MessageStatus_Response_Msg();
    default:
        return nullptr;
    }
}

int OperationFlags(int32_t nId, int32_t nVersion, int32_t nOperation)
{
    if (nVersion != 1 || nOperation != 0)
        return -1;
    switch (nId) {
    case kKeepAlive:
        return 0;
    case kLogin:
    case kMessageStatus:
        return 5;  // request header, response header
    default:
        return -1;
    }
}

}  // namespace nativearchiveset
