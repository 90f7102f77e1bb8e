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
QV_LOCAL_RECORD_FIELDS(LoginCookieFields, QV_INT32(m_nSpare), QV_COUNTED_BYTES(m_nLength, m_Cookie));
QV_LOCAL_RECORD_FIELDS(LoginCookieAnswer, QV_INT32(m_nBillingOption));

}  // namespace billingclient

QV_DEFINE_MESSAGE(BillingClientCheckVersion_Request_Msg);
QV_DEFINE_MESSAGE(BillingClientCheckVersion_Response_Msg);
QV_DEFINE_MESSAGE(BillingClientConfig_Request_Msg);
QV_DEFINE_MESSAGE(BillingClientConfig_Response_Msg);
QV_DEFINE_MESSAGE(BillingClientTools_Request_Msg);
QV_DEFINE_MESSAGE(BillingClientTools_Response_Msg);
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
