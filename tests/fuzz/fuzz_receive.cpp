// Feeds arbitrary bytes to the receive path of a message manager: frames,
// headers and bodies of a small protocol with a header record and a list,
// continued messages, responses to pending requests, refusals and drains.
// The first input byte picks the channel mode, whether the peer has logged
// in and whether a request of this side waits for a response.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unicode/locid.h>

#include "api/apicreator.h"
#include "api/apimanager.h"
#include "api/apioperationmanager.h"
#include "api/xdrarchive.h"
#include "common/testchannel.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "platform/logger.h"
#include "process/apiservermanager.h"
#include "qvlocale/catalogue.h"
#include "qvlocale/resourcereader.h"

extern "C" const char qvsystem_locale_dat[];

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CApiError err;
    g_ResourceReader.Init(qvsystem_locale_dat, "qvsystem_locale", err);
    g_ResourceReader.setLocale(icu::Locale::getEnglish());
    setCurrentLanguage("en");
    // Events of broken input are many: keep them out of the system log.
    CPlatformLogger::SetSink([](int, const char*) {});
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
