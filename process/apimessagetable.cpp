/*
 * Indexes message rows by id and version, then answers from that index which object to create and
 * which flags an operation carries. The table stores pointers to the rows, so the arrays given to
 * the constructor must outlive it.
 */
#include "process/apimessagetable.h"

#include "api/apimessagebase.h"

CApiMessageTable::CApiMessageTable(std::initializer_list<std::span<const ApiMessageEntry>> parts)
{
    for (const auto& part : parts) {
        for (const ApiMessageEntry& row : part) {
            m_Rows.push_back(&row);
            // emplace leaves an existing key alone, so of a duplicate pair the first row is found,
            // while m_Rows lists both.
            m_Index.emplace(Key(row.nMessageId, row.nVersion), &row);
        }
    }
}

const ApiMessageEntry* CApiMessageTable::Find(int nMessageId, int nVersion) const
{
    const auto it = m_Index.find(Key(nMessageId, nVersion));
    return it == m_Index.end() ? nullptr : it->second;
}

Abstract_Api_Structure* CApiMessageTable::Create(int nId, int nVersion, int nDirection)
{
    const ApiMessageEntry* pRow = Find(nId, nVersion);
    if (pRow == nullptr)
        return nullptr;
    return nDirection == kRequest ? pRow->pfnRequest() : pRow->pfnResponse();
}

int CApiMessageTable::GetOperationFlags(Api_Server_Manager* pServerManager, int nId, int nVersion,
                                        int nOperation)
{
    const ApiMessageEntry* pRow = Find(nId, nVersion);
    if (pRow == nullptr)
        return kUnknownOperation;
    const int nFlags = pRow->operations.Flags(nOperation);
    if (nFlags < 0)
        return kUnknownOperation;
    // Tested after the operation, so an undefined operation gives kUnknownOperation even without a
    // login.
    if (pRow->eAccess == ApiAccess::kLoggedIn && (pServerManager == nullptr || !pServerManager->IsLoggedIn()))
        return kNotAuthorised;
    return nFlags;
}
