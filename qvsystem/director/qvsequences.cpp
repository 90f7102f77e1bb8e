// The director's stored id sequences in table qv_sequences.
#include "qvsystem/director/qvsequences.h"

#include <iterator>
#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"

namespace {

constexpr long kSequenceDatabase = 0;

struct SSequenceColumn {
    int64_t nKind;
    const char* pszColumn;
    const char* pszParameter;
};

// The stored kinds, in the column order of the select.
const SSequenceColumn kSequenceColumns[] = {
    {1, "account_id", ":AccID"},
    {2, "box_id", ":BoxID"},
    {3, "pub_id", ":PubID"},
    {4, "loc_id", ":LocID"},
    {5, "bloc_id", ":BLocID"},
    {6, "rep_id", ":RepID"},
    {7, "group_id", ":GroupID"},
    {8, "activity_id", ":ActID"},
    {9, "cd_id", ":CDID"},
    {11, "disaster_id", ":DisasterID"},
    {12, "charge_id", ":ChargeID"},
    {13, "scale_id", ":ScaleID"},
    {14, "slascale_id", ":SLAScaleID"},
    {15, "bplan_id", ":BPlanID"},
    {16, "message_id", ":MessageID"},
    {17, "invoice_id", ":InvoiceID"},
    {18, "credit_id", ":CreditID"},
    {19, "addon_id", ":AddonID"},
    {20, "zek_scale_id", ":ZekScaleID"},
    {21, "archive_req_id", ":ArchiveID"},
    {22, "ext_group_id", ":ExtGroupID"},
    {23, "lock_sched_id", ":lock_sched_id"},
    {24, "lock_sched_const_id", ":lock_sched_const_id"},
    {25, "deltachain_cfg_id", ":deltachain_cfg_id"},
    {26, "drill_id", ":drill_id"},
};

struct SSeed {
    int64_t nKind;
    const char* pszSQL;
};

// The tables whose largest key seeds a kind, in the order they are asked.
const SSeed kSeeds[] = {
    {1, "SELECT MAX(account_id) FROM customer"},
    {2, "SELECT MAX(box_id) FROM qvbox"},
    {3, "SELECT MAX(pub_id) FROM public_files"},
    {8, "SELECT MAX(session_id) FROM connection_log"},
    {6, "SELECT MAX(rep_id) FROM sale_reps"},
    {7, "SELECT MAX(group_id) FROM sale_groups"},
    {4, "SELECT MAX(id) FROM location"},
    {5, "SELECT MAX(id) FROM location_billing"},
    {9, "SELECT MAX(id) FROM cdrequests"},
    {11, "SELECT MAX(id) FROM process_time"},
    {11, "SELECT MAX(id) FROM portable_noscale"},
    {12, "SELECT MAX(charge_id) FROM charges"},
    {13, "SELECT MAX(scale_id) FROM billing_scale"},
    {14, "SELECT MAX(slascale_id) FROM sla_credit_scale"},
    {15, "SELECT MAX(plan_num) FROM bill_plan"},
    {16, "SELECT MAX(message_id) FROM maintenance_message"},
    {17, "SELECT MAX(invoice_num) FROM head_inv"},
    {18, "SELECT MAX(credit_id) FROM qv_credit"},
    {19, "SELECT MAX(addon_id) FROM addons"},
    {20, "SELECT MAX(zek_scale_id) FROM zek_billing_scale"},
    {21, "SELECT MAX(archive_id) FROM archive_request"},
    {22, "SELECT MAX(ext_group_id) FROM storage_groups"},
    {23, "SELECT MAX(lock_sched_id) FROM lock_schedule"},
    {24, "SELECT MAX(lock_sched_const_id) FROM lock_sched_const"},
    {25, "SELECT MAX(deltachain_cfg_id) FROM deltachain_config"},
    {26, "SELECT MAX(drill_id) FROM drill_log"},
};

ApiDatabase* SequenceConnection(DBManager::ProcessManagerUser& user)
{
    return user.Get() != nullptr ? user.Get()->GetConnection(kSequenceDatabase, false) : nullptr;
}

const SSequenceColumn* FindColumn(int64_t nKind)
{
    for (const SSequenceColumn& column : kSequenceColumns)
        if (column.nKind == nKind)
            return &column;
    return nullptr;
}

} // namespace

bool CQvSequencesStore::Load(std::map<int64_t, int64_t>& values)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = SequenceConnection(user);
    if (pDatabase == nullptr)
        return false;
    std::string sSQL = "SELECT ";
    for (size_t n = 0; n < std::size(kSequenceColumns); ++n)
        sSQL += std::string(n == 0 ? "" : ", ") + kSequenceColumns[n].pszColumn;
    sSQL += " FROM qv_sequences";
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(sSQL.c_str()));
    if (!rows)
        return false;
    if (rows->Next() != 0)
        return true;
    for (size_t n = 0; n < std::size(kSequenceColumns); ++n) {
        long nValue = 0;
        rows->getLong(static_cast<int>(n), nValue);
        values[kSequenceColumns[n].nKind] = nValue < 0 ? 0 : nValue;
    }
    return true;
}

void CQvSequencesStore::Seed(std::map<int64_t, int64_t>& seeds)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = SequenceConnection(user);
    if (pDatabase == nullptr)
        return;
    for (const SSeed& seed : kSeeds) {
        std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(seed.pszSQL));
        if (!rows || rows->Next() != 0)
            continue;
        long nLargest = 0;
        rows->getLong(0, nLargest);
        int64_t& nSeed = seeds[seed.nKind];
        if (nLargest > nSeed)
            nSeed = nLargest;
    }
}

bool CQvSequencesStore::Save(int64_t nKind, int64_t nValue)
{
    const SSequenceColumn* pColumn = FindColumn(nKind);
    if (pColumn == nullptr)
        return false;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = SequenceConnection(user);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement update;
    update.m_sSQL = std::string("UPDATE qv_sequences SET ") + pColumn->pszColumn + " = " + pColumn->pszParameter;
    update.SetLong(pColumn->pszParameter, nValue);
    return update.ExecuteSQL(pDatabase) == 0;
}

bool CQvSequencesStore::SaveAll(const std::map<int64_t, int64_t>& values)
{
    ApiPreparedStatement update;
    std::string sAssignments;
    for (const SSequenceColumn& column : kSequenceColumns) {
        const auto it = values.find(column.nKind);
        if (it == values.end())
            continue;
        sAssignments += std::string(sAssignments.empty() ? "" : ", ") + column.pszColumn + " = " + column.pszParameter;
        update.SetLong(column.pszParameter, it->second);
    }
    if (sAssignments.empty())
        return true;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = SequenceConnection(user);
    if (pDatabase == nullptr)
        return false;
    update.m_sSQL = "UPDATE qv_sequences SET " + sAssignments;
    return update.ExecuteSQL(pDatabase) == 0;
}
