/*
 * Sends requests over an operator connection and reports how each one ended. After a connect, a
 * request goes out through the client's manager with CallOperation, the answer fills a response
 * object, and its error passes through Keep, which stores it for LastError() and hands it back.
 * Logins and password changes scramble their passwords with m_Key first, so the key has to be set
 * before them. A connect must come before the requests, and its own error goes to the caller's
 * argument, not to LastError().
 */
#include "common/operatorconsole.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/clusterlogpasswordmessages.h"
#include "ombrixapi/records/adminsettingsrecords.h"
#include "ombrixapi/records/loginblocks.h"
#include "ombrixapi/records/loginrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "qvsystem/operator/operatormessages.h"

COperatorConsole::COperatorConsole() : COperatorConsole(OperatorMessages()) {}

COperatorConsole::COperatorConsole(CApiMessageTable& table) : m_Table(table), m_Client(table) {}

COperatorConsole::COperatorConsole(CApiMessageTable& table, std::shared_ptr<Api_Server_Manager> pOwnSide)
    : m_Table(table), m_Client(table, std::move(pOwnSide))
{
}

bool COperatorConsole::Connect(int nPort, CApiError& error)
{
    if (!m_Client.ConnectEncrypted(nPort, CHANNEL_ALLOW_SALSA20, error))
        return false;
    // The console's own gate: every row of the table may be sent.
    m_Client.Dispatcher().SetLoginEx("", "", "");
    return true;
}

bool COperatorConsole::ConnectPlain(int nPort, CApiError& error)
{
    if (!m_Client.ConnectPlain(nPort, error))
        return false;
    m_Client.Dispatcher().SetLoginEx("", "", "");
    return true;
}

namespace {
template <size_t N>
void CopyText(char (&field)[N], const std::string& sText)
{
    // The cut leaves room for the terminating zero and is silent: with N = 8 a text of 10 bytes
    // keeps 7, and field[7] ends it.
    const size_t n = std::min(sText.size(), N - 1);
    std::memcpy(field, sText.data(), n);
    field[n] = '\0';
}
// The password as a console scrambles it into a field of 64 units.
void ScrambleInto(const LoginScramblerKey& key, const std::string& sText, uint16_t (&field)[kLoginTextUnits])
{
    // PutLoginText writes into a LoginWReq, so a temporary one takes the units and its field is
    // copied out. That way the password fields of ChangePsw get the same form as that of LoginW.
    // sizeof field is the whole array because it is passed by reference.
    LoginWReq carrier;
    PutLoginText(key, sText, carrier);
    std::memcpy(field, carrier.m_wLoginText, sizeof field);
}
}  // namespace

CApiError COperatorConsole::LoginW(const std::string& sUser, const std::string& sPassword)
{
    LoginW_Request_Msg request;
    LoginW_Response_Msg response;
    ScrambleInto(m_Key, sPassword, request.m_Header.m_wLoginText);
    CopyText(request.m_Header.m_szAccountNum, sUser);
    m_Client.Manager()->CallOperation(&request, &response, 0, 0);
    return Keep(response.m_Error);
}

CApiError COperatorConsole::ChangePsw(const std::string& sUser, const std::string& sCurrent, const std::string& sNew)
{
    ChangePsw_Request_Msg request;
    ChangePsw_Response_Msg response;
    ScrambleInto(m_Key, sNew, request.m_Header.m_wNewPassword);
    ScrambleInto(m_Key, sCurrent, request.m_Header.m_wCurrentPassword);
    CopyText(request.m_Header.m_szUserName, sUser);
    request.m_Header.m_sField4 = ".";
    m_Client.Manager()->CallOperation(&request, &response, 0, 0);
    return Keep(response.m_Error);
}

std::vector<std::string> COperatorConsole::Locate(int* pHeaderFirst)
{
    Locate_Request_Msg request;
    Locate_Response_Msg response;
    m_Client.Manager()->CallOperation(&request, &response, 0, 0);
    std::vector<std::string> items;
    // An empty list alone does not tell a failure from an answer without items; LastError() does.
    // On a failure *pHeaderFirst keeps the caller's value.
    if (Keep(response.m_Error).m_nNumber != 0)
        return items;
    if (pHeaderFirst != nullptr)
        *pHeaderFirst = response.m_Header.m_nReserved;
    for (const LocateList& item : response.m_Items)
        items.push_back(item.m_sText);
    return items;
}

std::string COperatorConsole::Send(int nId, int nVersion, int nOperation, size_t nItems)
{
    // Cleared first, so that a return with "no such message" does not leave an earlier request's
    // error in LastError().
    Keep(CApiError());
    std::unique_ptr<Abstract_Api_Structure> pRequest(m_Table.Create(nId, nVersion, 1));
    std::unique_ptr<Abstract_Api_Structure> pResponse(m_Table.Create(nId, nVersion, 0));
    if (!pRequest || !pResponse)
        return "no such message";
    // Only a record message has items to send; for another kind nItems has no effect.
    if (auto* pRecords = dynamic_cast<Api_RecordMessage*>(pRequest.get()))
        pRecords->ItemList().resize(nItems);
    m_Client.Manager()->CallOperation(pRequest.get(), pResponse.get(), nOperation, 0);
    const CApiError error = Keep(pResponse->m_Error);
    if (error.m_nNumber != 0)
        return "error " + std::to_string(error.m_nNumber) + ": " + error.m_sText;
    // A response that holds no records reads "ok, 0 items".
    const auto* pRecords = dynamic_cast<const Api_RecordMessage*>(pResponse.get());
    return "ok, " + std::to_string(pRecords != nullptr ? pRecords->ItemCount() : 0) + " items";
}

CApiError COperatorConsole::Call(Abstract_Api_Structure& request, Abstract_Api_Structure& response, int nOperation)
{
    // A response used before keeps no error of its earlier answer: an
    // answer without an error leaves the field as it finds it.
    response.m_Error = CApiError();
    m_Client.Manager()->CallOperation(&request, &response, nOperation, 0);
    return Keep(response.m_Error);
}

int COperatorConsole::MessageStatus(int nId, int nVersion)
{
    CApiError error;
    const int nStatus = m_Client.MessageStatus(nId, nVersion, error);
    // Kept on success too, so an earlier request's error does not outlive this one.
    Keep(error);
    return nStatus;
}

CApiError COperatorConsole::LastError() const
{
    // The copy is made under the lock, as another thread's Keep may be writing the error.
    std::lock_guard<std::mutex> guard(m_ErrorMutex);
    return m_LastError;
}

CApiError COperatorConsole::Keep(const CApiError& error)
{
    std::lock_guard<std::mutex> guard(m_ErrorMutex);
    m_LastError = error;
    // Returns the argument, not m_LastError: another thread may have stored its own error by now,
    // and each caller must get that of its own request.
    return error;
}
