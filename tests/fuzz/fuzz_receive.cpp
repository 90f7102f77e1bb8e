// Feeds arbitrary bytes to the receive path of a message manager: frames,
// headers and bodies of a small protocol with a header record and a list,
// continued messages, responses to pending requests, refusals and drains.
// The first input byte picks the channel mode, whether the peer has logged
// in and whether a request of this side waits for a response.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/apicreator.h"
#include "api/apimanager.h"
#include "api/apioperationmanager.h"
#include "api/xdrarchive.h"
#include "common/testchannel.h"
#include "fuzzsupport.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "process/apiservermanager.h"

namespace {

struct FuzzHead {
    int32_t m_nValue = 0;
    std::string m_sText;
    char m_szName[99] = {};
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(FuzzHead, QV_INT32(m_nValue), QV_WSTRING(m_sText), QV_WCHAR(m_szName));

struct FuzzItem {
    int32_t m_nValue = 0;
    char m_Data[40] = {};
    int32_t m_nDataLength = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(FuzzItem, QV_INT32(m_nValue), QV_COUNTED_BYTES(m_nDataLength, m_Data));

using FuzzMsg = Api_Structure<FuzzHead, FuzzItem>;

// Ids 2..40 (even) exist in version 1; id 30 is refused as not authorised,
// id 32 as unknown, id 34 cannot be built.  Written by hand, not a message
// table: one message class serves every id, the request of id 34 fails on
// purpose, and the parts that travel follow the operation code (the input
// picks them), which no fixed list of operations gives.
class CFuzzCreator : public Api_Creator {
public:
    Abstract_Api_Structure* Create(int nId, int nVersion, int nDirection) override
    {
        if (nVersion != 1 || nId < 2 || nId > 40 || (nId & 1))
            return nullptr;
        if (nId == 34 && nDirection == kRequest)
            return nullptr;
        return new FuzzMsg(nId, nVersion);
    }
};

class CFuzzOperations : public Api_Operation_Manager {
public:
    int GetOperationFlags(Api_Server_Manager*, int nId, int, int nOperation) override
    {
        if (nId == 30)
            return kNotAuthorised;
        if (nId == 32)
            return kUnknownOperation;
        return 0xF & (nOperation == 0 ? 0xF : nOperation);
    }
};

class CFuzzDispatcher : public Api_Server_Manager {
public:
    explicit CFuzzDispatcher(std::shared_ptr<Api_Manager> pConnection)
        : Api_Server_Manager(std::move(pConnection))
    {
    }
    int Dispatch(CApiServer*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int) override
    {
        BeginCall();
        int nResult = 0;
        auto* pIn = static_cast<FuzzMsg*>(pRequest);
        auto* pOut = static_cast<FuzzMsg*>(pResponse);
        pOut->m_Header = pIn->m_Header;
        pOut->m_Items = pIn->m_Items;
        if (pRequest->m_nMessageId == 20) {
            pResponse->m_Error.SetError(3, true, "QVERR_OPERATION_UNKNOWN", 0x301);
            nResult = -1;
        }
        EndCall();
        return nResult;
    }
};

CFuzzCreator g_Creator;
CFuzzOperations g_Operations;

// The seeds' sender sends every request, including those the receiver
// refuses.
class CSendEverything : public Api_Operation_Manager {
public:
    int GetOperationFlags(Api_Server_Manager*, int, int, int nOperation) override
    {
        return 0xF & (nOperation == 0 ? 0xF : nOperation);
    }
};

// The frames a manager of this protocol sends for the request (the request
// of an id that waits for its response), as the control byte and bytes of
// an input.
FuzzBytes RequestSeed(unsigned nControl, int nId, int nItems, int32_t nOperation)
{
    CSendEverything operations;
    auto pSender = std::make_shared<Api_Manager>(0, false);
    pSender->Init(nullptr, &g_Creator, &operations, nullptr, false);
    auto* pChannel = new CTestChannel();
    pSender->Attach(std::make_shared<XDRArchive>(pChannel, 1024, 1024), nullptr);
    auto* pRequest = new FuzzMsg(nId, 1);
    pRequest->m_Header.m_nValue = nId * 1000;
    pRequest->m_Header.m_sText = "text";
    snprintf(pRequest->m_Header.m_szName, sizeof(pRequest->m_Header.m_szName), "name %d", nId);
    for (int i = 0; i < nItems; ++i) {
        FuzzItem& item = pRequest->m_Items.emplace_back();
        item.m_nValue = i;
        item.m_nDataLength = 3 + i;
        memset(item.m_Data, 'a' + i, static_cast<size_t>(item.m_nDataLength));
    }
    pSender->PostRequest(pRequest, nOperation, 0);
    for (int n = 0; n < 64 && pSender->HasMoreToSend(); ++n)
        pSender->SendNext();
    FuzzBytes seed = {static_cast<unsigned char>(nControl)};
    FuzzAppend(seed, pChannel->TakeSent());
    pSender->Close(true);
    pSender->Shutdown();
    return seed;
}

// Seeds: requests of an id that is served, one that fails, one refused as
// not authorised and one unknown, with and without items, over the channel
// modes, one from a peer that has logged in.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    writer.Write("request", RequestSeed(0, 2, 0, 0xF));
    writer.Write("request-items", RequestSeed(0, 6, 3, 0xF));
    writer.Write("request-items-bytewise", RequestSeed(1, 6, 3, 0xF));
    writer.Write("request-items-refused-every-other", RequestSeed(2, 8, 2, 3));
    writer.Write("request-logged-in", RequestSeed(4, 10, 1, 1));
    writer.Write("request-failing", RequestSeed(0, 20, 1, 0xF));
    writer.Write("request-not-authorised", RequestSeed(0, 30, 0, 0xF));
    writer.Write("request-unknown-operation", RequestSeed(0, 32, 0, 0xF));
    writer.Write("request-pending-responses", RequestSeed(8, 12, 2, 0xF));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    // Bounded memory: bodies of at most 1 MiB.
    Api_Manager::m_nMaxMessageBytes = 1024 * 1024;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    const uint8_t nControl = pData[0];
    ++pData;
    --nSize;
    const TestChannelMode eMode = (nControl & 3) == 1   ? TestChannelMode::OneByte
                                  : (nControl & 3) == 2 ? TestChannelMode::RefuseEveryOther
                                                        : TestChannelMode::Normal;

    auto pManager = std::make_shared<Api_Manager>(0, false);
    auto pDispatcher = std::make_shared<CFuzzDispatcher>(pManager);
    pManager->Init(nullptr, &g_Creator, &g_Operations, pDispatcher, false);
    if (nControl & 4)
        pDispatcher->SetLoginEx("fuzz", "", "fuzz");
    auto* pChannel = new CTestChannel(eMode);
    pManager->Attach(std::make_shared<XDRArchive>(pChannel, 1024, 1024), nullptr);

    // Requests of this side that wait for responses (sequence numbers 2, 4).
    if (nControl & 8) {
        pManager->SendRequestAsync(new FuzzMsg(2, 1), [](Abstract_Api_Structure*) {}, 0xF, 0);
        pManager->SendRequestAsync(new FuzzMsg(4, 1), [](Abstract_Api_Structure*) {}, 0xF, 0);
    }

    pChannel->Feed(pData, nSize);
    for (int nIdle = 0, nSteps = 0; nIdle < 4 && nSteps < 200000 && pManager->IsConnected();
         ++nSteps) {
        const uint64_t nBefore = pChannel->GetReceiveProgressCount();
        pManager->ReceiveNext();
        ApiReceivedItem item;
        while (pManager->TakeReceived(item)) {
            pManager->ProcessReceived(item);
            pManager->ReleaseOwnership();
        }
        for (int n = 0; n < 64 && pManager->HasMoreToSend() && pManager->IsConnected(); ++n)
            pManager->SendNext();
        pChannel->TakeSent();
        nIdle = pChannel->GetReceiveProgressCount() == nBefore ? nIdle + 1 : 0;
    }

    pManager->Close(true);
    pManager->Shutdown();
    return 0;
}
