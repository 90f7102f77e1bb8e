// The director's stored id sequences in table qv_sequences.
#include "qvsystem/director/qvsequences.h"

#include <iterator>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"

namespace {

constexpr long kSequenceDatabase = 0;

struct SSequenceColumn {
    int32_t nKind;
    const char* pszUpdateSQL;
    const char* pszParameter;
};

// The columns in the order of kSelectSQL.
const SSequenceColumn kColumns[] = {
    {CQvDirector::kAccountIds, "UPDATE qv_sequences SET account_id = :AccID", ":AccID"},
    {CQvDirector::kBoxIds, "UPDATE qv_sequences SET box_id = :BoxID", ":BoxID"},
    {CQvDirector::kPublicFileIds, "UPDATE qv_sequences SET pub_id = :PubID", ":PubID"},
    {CQvDirector::kLocationIds, "UPDATE qv_sequences SET loc_id = :LocID", ":LocID"},
};
const char kSelectSQL[] = "SELECT account_id, box_id, pub_id, loc_id FROM qv_sequences";

ApiDatabase* SequenceConnection(DBManager::ProcessManagerUser& user)
{
    return user.Get() != nullptr ? user.Get()->GetConnection(kSequenceDatabase, false) : nullptr;
}

} // namespace

bool CQvSequencesStore::Load(std::map<int32_t, int64_t>& values)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = SequenceConnection(user);
    if (pDatabase == nullptr)
        return false;
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(kSelectSQL));
    if (!rows)
        return false;
    if (rows->Next() != 0)
        return true;
    for (size_t n = 0; n < std::size(kColumns); ++n) {
        long nValue = 0;
        rows->getLong(static_cast<int>(n), nValue);
        values[kColumns[n].nKind] = nValue < 0 ? 0 : nValue;
    }
    return true;
}

bool CQvSequencesStore::Save(int32_t nKind, int64_t nValue)
{
    for (size_t n = 0; n < std::size(kColumns); ++n) {
        if (kColumns[n].nKind != nKind)
            continue;
        DBManager::ProcessManagerUser user;
        ApiDatabase* pDatabase = SequenceConnection(user);
        if (pDatabase == nullptr)
            return false;
        ApiPreparedStatement update;
        update.m_sSQL = kColumns[n].pszUpdateSQL;
        update.SetLong(kColumns[n].pszParameter, nValue);
        return update.ExecuteSQL(pDatabase) == 0;
    }
    return false;
}
