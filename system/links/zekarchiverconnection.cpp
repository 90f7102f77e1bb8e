#include "system/links/zekarchiverconnection.h"

#include "api/apimessagebase.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

// Named so that the helpers stay apart from other files' in a unity build.
namespace zeklink {
namespace {

constexpr int32_t kLinkErrorType = 0x301;

void SetLinkMissing(CApiError& error)
{
    SetKeyError(error, kLinkErrorType, "QVERR_ZEK_LINK_NOT_AVAILABLE");
}

} // namespace
} // namespace zeklink

bool CZekArchiverConnection::IsConnected() const
{
    return false;
}

void CZekArchiverConnection::SendRequest(Abstract_Api_Structure&, Abstract_Api_Structure& response, long)
{
    zeklink::SetLinkMissing(response.m_Error);
}

bool GetZekArchiverConnection(std::shared_ptr<CZekArchiverConnection>& pConnection, CApiError& error, bool)
{
    pConnection.reset();
    zeklink::SetLinkMissing(error);
    return false;
}
