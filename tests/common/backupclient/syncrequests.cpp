#include "common/backupclient/syncrequests.h"

#include "api/apimanager.h"
#include "common/testclient.h"

namespace backupclient {

SSyncStamp CSyncRequests::Stamp(int64_t nSetId)
{
    SyncDir_Request_Msg request;
    request.m_Header.m_nSetId = nSetId;
    SyncDir_Response_Msg response;
    m_Client.Connection().Manager()->CallOperation(&request, &response, 2, 0);
    SSyncStamp out;
    out.error = response.m_Error;
    if (!response.m_Items.empty()) {
        out.bItem = true;
        out.nSetId = response.m_Items[0].m_nSortKey1;
        out.nStamp = response.m_Items[0].m_nField2;
    }
    return out;
}

std::unique_ptr<SyncDir_Response_Msg> CSyncRequests::Start(const SyncDirReq& header, int64_t nStatus)
{
    SyncDir_Request_Msg request;
    request.m_Header = header;
    request.m_nStatus = nStatus;
    auto pResponse = std::make_unique<SyncDir_Response_Msg>();
    m_Client.Connection().Manager()->CallOperation(&request, pResponse.get(), 1, 0);
    return pResponse;
}

std::unique_ptr<SyncUnconfirmed_Response_Msg> CSyncRequests::Unconfirmed(int64_t nSetId, int64_t nBackupFlags,
                                                                         const std::vector<SyncUnconfirmedList>& items)
{
    SyncUnconfirmed_Request_Msg request;
    request.m_Header.m_nSetId = nSetId;
    request.m_Header.m_nBackupFlags = nBackupFlags;
    for (const SyncUnconfirmedList& item : items)
        request.m_Items.push_back(item);
    auto pResponse = std::make_unique<SyncUnconfirmed_Response_Msg>();
    m_Client.Connection().Manager()->CallOperation(&request, pResponse.get(), 0, 0);
    return pResponse;
}

}  // namespace backupclient
