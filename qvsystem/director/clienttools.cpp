// The tools enabled for a client: the first four of the six scrambled bytes
// of clients_tools.tools, a little-endian mask of tool bits.
#include <cstdint>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "qvsystem/director/director.h"
#include "util/bytescrambler.h"

namespace {

constexpr size_t kToolsBytes = 6;
constexpr int32_t kLargestToolBit = 31;

} // namespace

bool CLocalQvDirector::IsClientToolEnabled(int64_t nClientId, int32_t nToolBit)
{
    if (nToolBit < 0 || nToolBit > kLargestToolBit)
        return false;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = user.Get() != nullptr ? user.Get()->GetConnection(0, false) : nullptr;
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT tools FROM clients_tools WHERE box_id = :BoxID";
    select.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
    if (!rows || rows->Next() != 0)
        return false;
    unsigned char bytes[kToolsBytes] = {};
    rows->getBinary(0, reinterpret_cast<char*>(bytes), static_cast<int>(kToolsBytes));
    UnscrambleBuffer(bytes, kToolsBytes);
    const uint32_t nMask = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return (nMask >> nToolBit & 1U) != 0;
}
