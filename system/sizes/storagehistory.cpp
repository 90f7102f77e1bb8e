#include "system/sizes/storagehistory.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/backupsize.h"

namespace {

// Minutes between two snapshots when a client's setting is below 1.
constexpr int64_t kDefaultInterval = 1440;

int64_t (*s_pfnNow)() = nullptr;

int64_t Now()
{
    return s_pfnNow != nullptr ? s_pfnNow() : static_cast<int64_t>(std::time(nullptr));
}

void LogError(const CApiError& error)
{
    LogApiError(error, "", 0, "");
}

// The connection's failure with the statement's text appended, logged.
void LogStatementError(ApiDatabase& database, const ApiPreparedStatement& statement)
{
    CApiError error;
    sysdb::SetDatabaseError(error, database);
    error.m_sText += " (" + statement.m_sSQL + ")";
    LogError(error);
}

double Column(ApiResultSet& rows, int nColumn)
{
    double dValue = 0;
    if (rows.isNULL(nColumn) || rows.getDouble(nColumn, dValue) != 0)
        return 0;
    return dValue;
}

// One quantity of a client row: its current value, the update time of its
// average, its maximum and its average.
struct Quantity {
    double dValue;
    int64_t nUpdated;
    double dMax;
    double dAvg;
};

constexpr char kClientRowSQL[] =
    "SELECT reset_time, prot_update_time, qv_update_time, native_upd_time, zek_update_time, "
    "prot_size, qv_size + lib_size, native_size, zek_prot_size, zek_qv_size, "
    "prot_max, qv_max, native_max, zek_prot_size_max, zek_qv_size_max, "
    "prot_avg, qv_avg, native_avg, zek_prot_size_avg, zek_qv_size_avg "
    "FROM qvbox_size WHERE box_id = :BoxID FOR UPDATE";

// The quantities in the order of kClientRowSQL: protected, stored (with the
// library), native, archive-tier protected, archive-tier stored.
constexpr int kQuantities = 5;
constexpr int kUpdateColumn[kQuantities] = {1, 2, 3, 4, 4};

constexpr char kFinalFiguresSQL[] =
    "INSERT INTO storage_history (box_id, record_time, protected_size, stored_size, protected_size_avg, "
    "stored_size_avg, protected_size_max, stored_size_max, zek_prot_size, zek_qv_size, zek_prot_size_max, "
    "zek_qv_size_max, zek_prot_size_avg, zek_qv_size_avg, native_size, native_max, native_avg, local_prot_size, "
    "local_stored_size, local_native_size, vm_rep_count_used, vm_rep_native_size) "
    "SELECT q.box_id, :RecordTime, :Prot, :Stored, :ProtAvg, :StoredAvg, :ProtMax, :StoredMax, :ZekProt, "
    ":ZekStored, :ZekProtMax, :ZekStoredMax, :ZekProtAvg, :ZekStoredAvg, :Native, :NativeMax, :NativeAvg, "
    "q.local_prot_size, q.local_stored_size, q.local_native_size, "
    "(SELECT c.vm_rep_count_used FROM clients_tools c WHERE c.box_id = q.box_id LIMIT 1), "
    "(SELECT c.vm_rep_native_size FROM clients_tools c WHERE c.box_id = q.box_id LIMIT 1) "
    "FROM qvbox_size q WHERE q.box_id = :BoxID";

constexpr char kWriteBackSQL[] =
    "UPDATE qvbox_size SET reset_time = :ResetTime, prot_update_time = :Now, qv_update_time = :Now, "
    "native_upd_time = :Now, zek_update_time = :Now, prot_max = :ProtMax, qv_max = :StoredMax, "
    "native_max = :NativeMax, zek_prot_size_max = :ZekProtMax, zek_qv_size_max = :ZekStoredMax, "
    "prot_avg = :ProtAvg, qv_avg = :StoredAvg, native_avg = :NativeAvg, zek_prot_size_avg = :ZekProtAvg, "
    "zek_qv_size_avg = :ZekStoredAvg, zek_prot_size = :ZekProt, zek_qv_size = :ZekStored WHERE box_id = :BoxID";

bool Run(ApiDatabase& database, ApiPreparedStatement& statement)
{
    CApiError error;
    if (sysdb::Execute(database, statement, error))
        return true;
    error.m_sText += " (" + statement.m_sSQL + ")";
    LogError(error);
    return false;
}

// Binds the maxima (":ProtMax" ...) and averages (":ProtAvg" ...) of the
// quantities.
void BindFigures(ApiPreparedStatement& statement, const Quantity (&q)[kQuantities])
{
    static const char* const kNames[kQuantities] = {"Prot", "Stored", "Native", "ZekProt", "ZekStored"};
    for (int n = 0; n < kQuantities; ++n) {
        statement.SetDouble((std::string(":") + kNames[n] + "Max").c_str(), q[n].dMax);
        statement.SetDouble((std::string(":") + kNames[n] + "Avg").c_str(), q[n].dAvg);
    }
}

// One client's period brought up to tNow in one transaction under the
// row's lock; the month's final figures and the new period go together.
bool UpdateClient(ApiDatabase& database, int64_t tNow, int64_t tMonthStart, int64_t nBoxId)
{
    sysdb::CTransaction transaction(database);
    CApiError error;
    if (!transaction.Begin(error)) {
        LogError(error);
        return false;
    }
    ApiPreparedStatement query;
    query.m_sSQL = kClientRowSQL;
    query.SetLong(":BoxID", nBoxId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        LogStatementError(database, query);
        return false;
    }
    if (rows->Next() != 0)
        return true;   // the row has gone meanwhile
    int64_t nStart = sysdb::ColumnLong(*rows, 0);
    Quantity q[kQuantities];
    for (int n = 0; n < kQuantities; ++n) {
        q[n].dValue = Column(*rows, 5 + n);
        q[n].nUpdated = sysdb::ColumnLong(*rows, kUpdateColumn[n]);
        q[n].dMax = Column(*rows, 10 + n);
        q[n].dAvg = Column(*rows, 15 + n);
    }
    rows.reset();
    for (Quantity& quantity : q) {
        quantity.dAvg = TimeWeightedAverage(nStart, quantity.nUpdated, tNow, quantity.dValue, quantity.dValue,
                                            quantity.dAvg);
        quantity.dMax = std::max(quantity.dMax, quantity.dValue);
    }
    if (nStart < tMonthStart) {
        // The period began before this month: its final figures at the
        // month's last second replace any snapshot stored there before.
        ApiPreparedStatement remove;
        remove.m_sSQL = "DELETE FROM storage_history WHERE box_id = :BoxID AND record_time = :RecordTime";
        remove.SetLong(":BoxID", nBoxId);
        remove.SetLong(":RecordTime", tMonthStart - 1);
        if (!Run(database, remove))
            return false;
        ApiPreparedStatement insert;
        insert.m_sSQL = kFinalFiguresSQL;
        insert.SetLong(":BoxID", nBoxId);
        insert.SetLong(":RecordTime", tMonthStart - 1);
        insert.SetDouble(":Prot", q[0].dValue);
        insert.SetDouble(":Stored", q[1].dValue);
        insert.SetDouble(":Native", q[2].dValue);
        insert.SetDouble(":ZekProt", q[3].dValue);
        insert.SetDouble(":ZekStored", q[4].dValue);
        BindFigures(insert, q);
        if (!Run(database, insert))
            return false;
        nStart = tMonthStart;
        for (Quantity& quantity : q)
            quantity.dMax = quantity.dAvg = quantity.dValue;
    }
    ApiPreparedStatement update;
    update.m_sSQL = kWriteBackSQL;
    update.SetLong(":ResetTime", nStart);
    update.SetLong(":Now", tNow);
    update.SetDouble(":ZekProt", q[3].dValue);
    update.SetDouble(":ZekStored", q[4].dValue);
    update.SetLong(":BoxID", nBoxId);
    BindFigures(update, q);
    if (!Run(database, update))
        return false;
    if (!transaction.Commit(error)) {
        LogError(error);
        return false;
    }
    return true;
}

// Guards s_pLastSamples.  Held for a whole sampling pass, so the database's
// locks (its queries and inserts) and the event writer come under it.
std::mutex s_SamplesMutex;
std::map<int64_t, int64_t>* s_pLastSamples = nullptr;   // box_id -> record time; made at first use

} // namespace

int64_t LocalMonthStart(int64_t t)
{
    const time_t tValue = static_cast<time_t>(t);
    struct tm local {};
    localtime_r(&tValue, &local);
    local.tm_mday = 1;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

bool UpdateStorageHistory(int64_t tNow, int64_t nBoxId)
{
    DBManager::ProcessManagerUser user;
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        LogError(error);
        return false;
    }
    ApiDatabase& database = *pDatabase;
    std::vector<int64_t> clients;
    if (nBoxId > 0) {
        clients.push_back(nBoxId);
    } else {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT box_id FROM qvbox_size ORDER BY box_id";
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            LogStatementError(database, query);
            return false;
        }
        while (rows->Next() == 0)
            clients.push_back(sysdb::ColumnLong(*rows, 0));
    }
    const int64_t tMonthStart = LocalMonthStart(tNow);
    bool bAllWritten = true;
    for (const int64_t nClient : clients)
        bAllWritten = UpdateClient(database, tNow, tMonthStart, nClient) && bAllWritten;
    return bAllWritten;
}

bool RecordStorageHistory(int64_t tRecord, int64_t nBoxId)
{
    bool bAllWritten = UpdateStorageHistory(tRecord, nBoxId);
    DBManager::ProcessManagerUser user;
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        LogError(error);
        return false;
    }
    ApiDatabase& database = *pDatabase;
    // Whether the table has a row of the client at the record time; false
    // when the check failed (logged).
    const auto Exists = [&](const char* pszSQL, bool& bExists) {
        ApiPreparedStatement check;
        check.m_sSQL = pszSQL;
        check.SetLong(":BoxID", nBoxId);
        check.SetLong(":RecordTime", tRecord);
        std::unique_ptr<ApiResultSet> rows(check.ExecuteQuery(&database));
        if (!rows) {
            LogStatementError(database, check);
            return false;
        }
        bExists = rows->Next() == 0;
        return true;
    };
    const auto Insert = [&](const char* pszSQL) {
        ApiPreparedStatement insert;
        insert.m_sSQL = pszSQL;
        insert.SetLong(":BoxID", nBoxId);
        insert.SetLong(":RecordTime", tRecord);
        return Run(database, insert);
    };
    bool bExists = false;
    if (!Exists("SELECT 1 FROM storage_history WHERE box_id = :BoxID AND record_time = :RecordTime", bExists))
        return false;
    // The unique key keeps a snapshot that another caller stored between
    // the check and the insert.
    if (!bExists &&
        !Insert("INSERT INTO storage_history (box_id, record_time, protected_size, stored_size, "
                "protected_size_avg, stored_size_avg, protected_size_max, stored_size_max, zek_prot_size, "
                "zek_qv_size, zek_prot_size_max, zek_qv_size_max, zek_prot_size_avg, zek_qv_size_avg, native_size, "
                "native_max, native_avg, local_prot_size, local_stored_size, local_native_size, vm_rep_count_used, "
                "vm_rep_native_size) "
                "SELECT q.box_id, :RecordTime, q.prot_size, q.qv_size + q.lib_size, q.prot_avg, q.qv_avg, "
                "q.prot_max, q.qv_max, q.zek_prot_size, q.zek_qv_size, q.zek_prot_size_max, q.zek_qv_size_max, "
                "q.zek_prot_size_avg, q.zek_qv_size_avg, q.native_size, q.native_max, q.native_avg, "
                "q.local_prot_size, q.local_stored_size, q.local_native_size, "
                "(SELECT c.vm_rep_count_used FROM clients_tools c WHERE c.box_id = q.box_id LIMIT 1), "
                "(SELECT c.vm_rep_native_size FROM clients_tools c WHERE c.box_id = q.box_id LIMIT 1) "
                "FROM qvbox_size q WHERE q.box_id = :BoxID "
                "ON CONFLICT (box_id, record_time) DO NOTHING"))
        bAllWritten = false;
    if (!Exists("SELECT 1 FROM bset_storage_history WHERE box_id = :BoxID AND record_time = :RecordTime LIMIT 1",
                bExists))
        return false;
    if (!bExists &&
        !Insert("INSERT INTO bset_storage_history (box_id, req_id, record_time, protected_size, stored_size, "
                "native_size, zek_prot_size, zek_qv_size) "
                "SELECT box_id, req_id, :RecordTime, prot_size, qv_size + lib_size, native_size, zek_prot_size, "
                "zek_qv_size FROM qvset_size WHERE box_id = :BoxID "
                "ON CONFLICT (box_id, req_id, record_time) DO NOTHING"))
        bAllWritten = false;
    return bAllWritten;
}

void SampleStorageHistory()
{
    const time_t tNow = static_cast<time_t>(Now());
    struct tm local {};
    localtime_r(&tNow, &local);
    local.tm_min = local.tm_min / 5 * 5;
    local.tm_sec = 0;
    // tm_isdst stays as localtime_r gave it, so that the repeated hour of
    // a change back to standard time keeps its own offset.
    const int64_t t = static_cast<int64_t>(mktime(&local));
    const int64_t nMinuteOfDay = int64_t{local.tm_hour} * 60 + local.tm_min;

    std::vector<std::pair<int64_t, int64_t>> settings;   // box_id, interval
    {
        DBManager::ProcessManagerUser user;
        CApiError error;
        ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
        if (pDatabase == nullptr)
            return;
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT box_id, interval FROM storage_his_settings WHERE box_id > 0";
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            LogStatementError(*pDatabase, query);
            return;
        }
        while (rows->Next() == 0)
            settings.emplace_back(sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1));
    }
    std::lock_guard<std::mutex> guard(s_SamplesMutex);
    if (s_pLastSamples == nullptr)
        s_pLastSamples = new std::map<int64_t, int64_t>;   // lives until the process ends
    for (auto [nBoxId, nInterval] : settings) {
        auto it = s_pLastSamples->find(nBoxId);
        if (it == s_pLastSamples->end()) {
            int64_t nLast = 0;
            ApiPreparedStatement query;
            query.m_sSQL = "SELECT max(record_time) FROM storage_history WHERE box_id = :BoxID";
            query.SetLong(":BoxID", nBoxId);
            CApiError error;
            std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
            if (!rows)
                LogError(error);
            else if (rows->Next() == 0)
                nLast = sysdb::ColumnLong(*rows, 0);
            it = s_pLastSamples->emplace(nBoxId, nLast).first;
        }
        if (nInterval < 1)
            nInterval = kDefaultInterval;
        if (nMinuteOfDay % nInterval == 0 || t >= it->second + nInterval * 60) {
            RecordStorageHistory(t, nBoxId);
            it->second = t;
        }
    }
}

void SetStorageHistoryClock(int64_t (*pfnNow)())
{
    s_pfnNow = pfnNow;
}

void ForgetStorageHistorySamples()
{
    std::lock_guard<std::mutex> guard(s_SamplesMutex);
    if (s_pLastSamples != nullptr)
        s_pLastSamples->clear();
}
