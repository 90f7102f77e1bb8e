#include "qvsystem/billing/invoicegenerator.h"

#include <algorithm>

#include "util/datetime.h"

namespace billing {

CInvoiceGenerator::CInvoiceGenerator(ApiDatabase& database) : m_Database(database) {}

CInvoiceGenerator::~CInvoiceGenerator() { ClearClients(); }

void CInvoiceGenerator::SetClock(InvoiceClock pfnNow) { m_pfnNow = pfnNow; }

int64_t CInvoiceGenerator::Now() const { return m_pfnNow != nullptr ? m_pfnNow() : GetCurrentTimeNormalized(); }

void CInvoiceGenerator::AddClient(InvoiceClient client)
{
    if (client.sClient.size() > 12)
        client.sClient.resize(12);
    if (!HasClient(client.sClient))
        m_Clients.push_back(std::move(client));
}

bool CInvoiceGenerator::HasClient(const std::string& sClient) const
{
    return std::any_of(m_Clients.begin(), m_Clients.end(),
                       [&](const InvoiceClient& client) { return client.sClient == sClient; });
}

void CInvoiceGenerator::ClearClients() { m_Clients.clear(); }

}  // namespace billing
