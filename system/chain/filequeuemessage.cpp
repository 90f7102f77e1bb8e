#include "system/chain/filequeuemessage.h"

#include "ombrixapi/api_message.h"
#include "ombrixapi/records/clientsessionrecords.h"

int64_t FileQueueValue(Abstract_Api_Structure* pRequest)
{
    const FileQueueReq* pHeader = MessageHeader<FileQueueReq>(pRequest);
    return pHeader != nullptr ? pHeader->m_nFileQueue : 1;
}

std::unique_ptr<Abstract_Api_Structure> MakeFileQueueRequest(int64_t nValue)
{
    auto pRequest = std::make_unique<FileQueue_Request_Msg>();
    pRequest->m_Header.m_nFileQueue = nValue;
    return pRequest;
}
