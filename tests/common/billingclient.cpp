// The billing service of the tests: its records and rows.
#include "common/billingclient.h"

#include <algorithm>
#include <cstring>

#include "api/apimanager.h"
#include "common/clientsource.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apiservermanager.h"

namespace billingclient {

QV_LOCAL_RECORD_FIELDS(CheckVersionFields, QV_INT32(m_n1), QV_INT32(m_n2), QV_INT32(m_n3), QV_INT32(m_n4));
QV_LOCAL_RECORD_FIELDS(NoFields);
QV_LOCAL_RECORD_FIELDS(ConfigValueFields, QV_INT32(m_nId), QV_WSTRING(m_sName), QV_INT32(m_nSpare),
                       QV_WSTRING(m_sValue), QV_WSTRING(m_sConstraint), QV_WSTRING(m_sText), QV_INT32(m_nState));
QV_LOCAL_RECORD_FIELDS(ToolsFields, QV_FIXED_BYTES(m_Block), QV_INT32(m_nStamp), QV_DOUBLE(m_dCapacity),
                       QV_DOUBLE(m_dUsed));
QV_LOCAL_RECORD_FIELDS(WexRequestHead, QV_INT32(m_nSpare), QV_INT32(m_nId), QV_INT32(m_nVersion),
                       QV_INT32(m_nOperation), QV_INT32(m_nSize), QV_WSTRING(m_sGuiVersion),
                       QV_WSTRING(m_sSpareText));
QV_LOCAL_RECORD_FIELDS(WexAnswerHead, QV_INT32(m_nSize));
QV_LOCAL_RECORD_FIELDS(WexChunk, QV_COUNTED_BYTES(m_nLength, m_Data));
QV_LOCAL_RECORD_FIELDS(LoginCookieFields, QV_INT32(m_nSpare), QV_COUNTED_BYTES(m_nLength, m_Cookie));
QV_LOCAL_RECORD_FIELDS(LoginCookieAnswer, QV_INT32(m_nBillingOption));

}  // namespace billingclient

QV_DEFINE_MESSAGE(BillingClientCheckVersion_Request_Msg);
QV_DEFINE_MESSAGE(BillingClientCheckVersion_Response_Msg);
QV_DEFINE_MESSAGE(BillingClientConfig_Request_Msg);
QV_DEFINE_MESSAGE(BillingClientConfig_Response_Msg);
QV_DEFINE_MESSAGE(BillingClientTools_Request_Msg);
QV_DEFINE_MESSAGE(BillingClientTools_Response_Msg);
QV_DEFINE_MESSAGE(BillingClientWex_Request_Msg);
QV_DEFINE_MESSAGE(BillingClientWex_Response_Msg);
QV_DEFINE_MESSAGE(BillingClientLoginCookie_Request_Msg);
QV_DEFINE_MESSAGE(BillingClientLoginCookie_Response_Msg);

namespace billingclient {
namespace {

constexpr int kHeaders = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;

const ApiMessageEntry kRows[] = {
    QV_MESSAGE_ROW(KeepAlive, {{kAnyOperation, 0}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(MessageStatus, {{kAnyOperation, kHeaders}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BillingClientCheckVersion, {{kAnyOperation, kHeaders}}, ApiAccess::kAny, nullptr),
    // Reads send and take a list; a write only sends one.
    QV_MESSAGE_ROW(BillingClientConfig,
                   {{0, API_FLAG_REQ_LIST}, {kAnyOperation, API_FLAG_REQ_LIST | API_FLAG_RESP_LIST}},
                   ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BillingClientTools, {{kAnyOperation, API_FLAG_RESP_HEADER}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BillingClientWex,
                   {{kAnyOperation, API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST}},
                   ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(BillingClientLoginCookie, {{0, kHeaders}, {kAnyOperation, API_FLAG_REQ_HEADER}},
                   ApiAccess::kAny, nullptr),
};

}  // namespace
}  // namespace billingclient

std::span<const ApiMessageEntry> BillingTestClientRows()
{
    return billingclient::kRows;
}

CApiMessageTable& BillingTestClientMessages()
{
    static CApiMessageTable s_Table({billingclient::kRows});
    return s_Table;
}

CApiError CBillingTestClient::CheckVersion(const Version& sent, Version& answer, int nOperation)
{
    BillingClientCheckVersion_Request_Msg request;
    BillingClientCheckVersion_Response_Msg response;
    request.m_Header.m_n1 = sent[0];
    request.m_Header.m_n2 = sent[1];
    request.m_Header.m_n3 = sent[2];
    request.m_Header.m_n4 = sent[3];
    const CApiError error = m_Console.Call(request, response, nOperation);
    if (error.m_nNumber == 0)
        answer = {response.m_Header.m_n1, response.m_Header.m_n2, response.m_Header.m_n3, response.m_Header.m_n4};
    return error;
}

void CBillingTestClient::BuildTunnel(const Tunnelled& sent, BillingClientWex_Request_Msg& request)
{
    billingclient::WexRequestHead& head = request.m_Header;
    head.m_nSpare = 77;
    head.m_nId = sent.nId;
    head.m_nVersion = sent.nVersion;
    head.m_nOperation = sent.nOperation;
    head.m_nSize = static_cast<int32_t>(sent.nSize != kBodySize ? sent.nSize : static_cast<int64_t>(sent.body.size()));
    head.m_sGuiVersion = sent.sGuiVersion;
    head.m_sSpareText = "spare";
    request.m_Items.clear();
    const size_t nStep = std::max<size_t>(1, std::min(sent.nChunkBytes, billingclient::WexChunk::kBytes));
    for (size_t nAt = 0; nAt < sent.body.size(); nAt += nStep) {
        const size_t nLength = std::min(nStep, sent.body.size() - nAt);
        auto* pChunk = static_cast<billingclient::WexChunk*>(request.m_Items.AppendDefault());
        pChunk->m_nLength = static_cast<int32_t>(nLength);
        std::memcpy(pChunk->m_Data, sent.body.data() + nAt, nLength);
    }
}

CBillingTestClient::TunnelAnswer CBillingTestClient::ReadTunnelAnswer(const BillingClientWex_Response_Msg& response)
{
    TunnelAnswer answer;
    answer.nSize = response.m_Header.m_nSize;
    for (size_t i = 0; i < response.m_Items.size(); ++i) {
        const billingclient::WexChunk& chunk = response.m_Items[i];
        answer.chunkLengths.push_back(chunk.m_nLength);
        answer.body.insert(answer.body.end(), chunk.m_Data, chunk.m_Data + chunk.m_nLength);
    }
    return answer;
}

CApiError CBillingTestClient::Tunnel(const Tunnelled& sent, TunnelAnswer& answer, int nOperation)
{
    BillingClientWex_Request_Msg request;
    BillingClientWex_Response_Msg response;
    BuildTunnel(sent, request);
    const CApiError error = m_Console.Call(request, response, nOperation);
    answer = ReadTunnelAnswer(response);
    return error;
}

bool CBillingTestClient::Connect(int nPort, CApiError& error, const char* pszSource)
{
    const CTestClientSource source(pszSource);
    return m_Console.Connect(nPort, error);
}

CApiError CBillingTestClient::LoginCookie(int nOperation, const std::string& sCookie, int32_t* pOption,
                                          int32_t nSpare)
{
    BillingClientLoginCookie_Request_Msg request;
    BillingClientLoginCookie_Response_Msg response;
    request.m_Header.m_nSpare = nSpare;
    const size_t nLength = std::min<size_t>(sCookie.size(), billingclient::LoginCookieFields::kRoom);
    request.m_Header.m_nLength = static_cast<int32_t>(nLength);
    std::memcpy(request.m_Header.m_Cookie, sCookie.data(), nLength);
    const CApiError error = m_Console.Call(request, response, nOperation);
    if (error.m_nNumber == 0 && pOption != nullptr)
        *pOption = response.m_Header.m_nBillingOption;
    return error;
}
