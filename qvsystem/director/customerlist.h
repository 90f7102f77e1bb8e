// The director's customer cache: every customer that has clients, with its
// clients (CClientEntry), as the local director loaded them.  The list has
// no lock of its own: the director loads and reads it under its customer
// cache mutex, and the entries handed out are valid only while that is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qvsystem/director/cliententry.h"

// One customer.
class CCustomerHolder {
public:
    // Status bits.
    static constexpr int32_t kStatusLocked = 1 << 0;
    static constexpr int32_t kStatusMigrated = 1 << 4;
    // The longest account number kept; a longer one is cut.
    static constexpr size_t kAccountNumberLength = 21;

    virtual ~CCustomerHolder() = default;

    // A null or all-zero cookie counts as none.
    void Init(const std::string& sAccountNumber, int32_t nStatus, const EncCookie* pCookie, int64_t nAccountId);

    const std::string& GetAccountNumber() const { return m_sAccountNumber; }
    int32_t GetStatus() const { return m_nStatus; }
    int64_t GetAccountId() const { return m_nAccountID; }
    // The cookie, or null when the customer has none.
    const EncCookie* GetCookie() const { return m_bHasCookie ? &m_Cookie : nullptr; }

    // Appends a copy.
    void AddClient(const CClientEntry& client);
    size_t ClientCount() const { return m_Clients.size(); }
    // The client at the index, or null past the end.
    CClientEntry* GetClient(size_t nIndex);
    // The first client with exactly that number, or null.
    CClientEntry* FindClient(const std::string& sClientNumber);
    void ClearClients() { m_Clients.clear(); }

private:
    std::string m_sAccountNumber;
    int32_t m_nStatus = 0;
    bool m_bHasCookie = false;
    EncCookie m_Cookie{};
    int64_t m_nAccountID = 0;
    std::vector<CClientEntry> m_Clients;
};

class CCustomerList {
public:
    virtual ~CCustomerList() = default;

    // Appends a copy (with copies of its clients); returns the copy.
    CCustomerHolder& Add(const CCustomerHolder& customer);
    // The first customer whose account number equals the text exactly
    // (case-sensitive), or null.
    CCustomerHolder* Find(const std::string& sAccountNumber);
    CCustomerHolder* GetAt(size_t nIndex);
    size_t Count() const { return m_Customers.size(); }
    void Clear() { m_Customers.clear(); }

private:
    std::vector<CCustomerHolder> m_Customers;
};
