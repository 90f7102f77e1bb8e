#include "qvsystem/listeners/clientclassifier.h"

#include "api/apimanager.h"

namespace {

struct PreLoginRequest {
    int nId;
    int nVersion;
    int nFlags;
};

// Each with operation 0 only.
constexpr PreLoginRequest kPreLogin[] = {
    {10, 1, 0},                                                                // KeepAlive
    {5562, 1, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER},                     // MessageStatus
    {24, 2, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST},  // LoginW
    {4318, 1, API_FLAG_REQ_HEADER},                                            // LoginCookie
};

}  // namespace

int CClientCreator::PreLoginFlags(int nId, int nVersion, int nOperation)
{
    if (nOperation != 0)
        return kUnknownOperation;
    for (const PreLoginRequest& request : kPreLogin)
        if (request.nId == nId && request.nVersion == nVersion)
            return request.nFlags;
    return kUnknownOperation;
}

int CClientCreator::GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion,
                                           int nOperation)
{
    const int nPreLogin = PreLoginFlags(nId, nVersion, nOperation);
    if (nPreLogin >= 0)
        return nPreLogin;
    if (pServerManager == nullptr || !pServerManager->IsLoggedIn())
        return kNotAuthorised;
    const ApiMessageEntry* pRow = Find(nId, nVersion);
    if (pRow == nullptr)
        return kUnknownOperation;
    const int nFlags = pRow->operations.Flags(nOperation);
    return nFlags < 0 ? kUnknownOperation : nFlags;
}
