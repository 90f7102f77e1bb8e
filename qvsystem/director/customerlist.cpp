// The director's customer cache.
#include "qvsystem/director/customerlist.h"

#include <algorithm>

void CCustomerHolder::Init(const std::string& sAccountNumber, int32_t nStatus, const EncCookie* pCookie,
                           int64_t nAccountId)
{
    m_sAccountNumber = sAccountNumber.substr(0, kAccountNumberLength);
    m_nStatus = nStatus;
    m_bHasCookie = pCookie != nullptr &&
                   std::any_of(pCookie->begin(), pCookie->end(), [](uint8_t n) { return n != 0; });
    m_Cookie = m_bHasCookie ? *pCookie : EncCookie{};
    m_nAccountID = nAccountId;
}

void CCustomerHolder::AddClient(const CClientEntry& client)
{
    m_Clients.push_back(client);
}

CClientEntry* CCustomerHolder::GetClient(size_t nIndex)
{
    return nIndex < m_Clients.size() ? &m_Clients[nIndex] : nullptr;
}

CClientEntry* CCustomerHolder::FindClient(const std::string& sClientNumber)
{
    for (CClientEntry& client : m_Clients) {
        if (client.sClientNumber == sClientNumber)
            return &client;
    }
    return nullptr;
}

CCustomerHolder& CCustomerList::Add(const CCustomerHolder& customer)
{
    m_Customers.push_back(customer);
    return m_Customers.back();
}

CCustomerHolder* CCustomerList::Find(const std::string& sAccountNumber)
{
    for (CCustomerHolder& customer : m_Customers) {
        if (customer.GetAccountNumber() == sAccountNumber)
            return &customer;
    }
    return nullptr;
}

CCustomerHolder* CCustomerList::GetAt(size_t nIndex)
{
    return nIndex < m_Customers.size() ? &m_Customers[nIndex] : nullptr;
}
