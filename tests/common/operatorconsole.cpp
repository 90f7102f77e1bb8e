#include "common/operatorconsole.h"

#include <memory>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "ombrixapi/api_message.h"
#include "qvsystem/operator/operatormessages.h"

COperatorConsole::COperatorConsole() : COperatorConsole(OperatorMessages()) {}

COperatorConsole::COperatorConsole(CApiMessageTable& table) : m_Table(table), m_Client(table) {}

bool COperatorConsole::Connect(int nPort, CApiError& error)
{
    if (!m_Client.ConnectEncrypted(nPort, CHANNEL_ALLOW_SALSA20, error))
        return false;
    // The console's own gate: every row of the table may be sent.
    m_Client.Dispatcher().SetLoginEx("", "", "");
    return true;
}

std::string COperatorConsole::Send(int nId, int nVersion, int nOperation, size_t nItems)
{
    m_LastError = CApiError();
    std::unique_ptr<Abstract_Api_Structure> pRequest(m_Table.Create(nId, nVersion, 1));
    std::unique_ptr<Abstract_Api_Structure> pResponse(m_Table.Create(nId, nVersion, 0));
    if (!pRequest || !pResponse)
        return "no such message";
    if (auto* pRecords = dynamic_cast<Api_RecordMessage*>(pRequest.get()))
        pRecords->ItemList().resize(nItems);
    m_Client.Manager()->CallOperation(pRequest.get(), pResponse.get(), nOperation, 0);
    m_LastError = pResponse->m_Error;
    if (m_LastError.m_nNumber != 0)
        return "error " + std::to_string(m_LastError.m_nNumber) + ": " + m_LastError.m_sText;
    const auto* pRecords = dynamic_cast<const Api_RecordMessage*>(pResponse.get());
    return "ok, " + std::to_string(pRecords != nullptr ? pRecords->ItemCount() : 0) + " items";
}

int COperatorConsole::MessageStatus(int nId, int nVersion)
{
    m_LastError = CApiError();
    return m_Client.MessageStatus(nId, nVersion, m_LastError);
}
