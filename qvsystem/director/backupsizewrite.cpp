// The size accounting store's write pass: the changed set records go to
// qvset_size, the changed client records to qvbox_size with the maxima and
// time-weighted averages of the period, and what was written becomes the
// records' sizes "as last written".
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/backupsize.h"
#include "qvsystem/director/backupsizerows.h"
#include "qvsystem/director/directorservices.h"

using backupsizerows::ColumnSize;

namespace {

// Seconds of a gap that still count as a straight line between the values,
// and the part of a longer gap given to the new value.
constexpr int64_t kLinearGap = 300;
constexpr int64_t kNewValueSpan = 150;

// Runs a statement; false with the failure logged through the director's
// services.
bool ExecuteLogged(ApiDatabase& database, ApiPreparedStatement& statement)
{
    CApiError error;
    if (sysdb::Execute(database, statement, error))
        return true;
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->ReportError(error, "");
    return false;
}

void LogDatabaseError(ApiDatabase& database)
{
    CApiError error;
    sysdb::SetDatabaseError(error, database);
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->ReportError(error, "");
}

template <typename Record>
void Fold(Record& record)
{
    record.nStored += record.nPendingStored;
    record.nProtected += record.nPendingProtected;
    record.nPendingStored = 0;
    record.nPendingProtected = 0;
    record.nFlags &= ~Record::kChanged;
}

} // namespace

double TimeWeightedAverage(int64_t nStart, int64_t nLastUpdate, int64_t nNow, double dHeld, double dNew,
                           double dAverage)
{
    if (nNow <= nStart)
        return dNew;
    if (nLastUpdate < nStart || nNow <= nLastUpdate)
        return dAverage;
    const double dGap = static_cast<double>(nNow - nLastUpdate);
    const double dBefore = static_cast<double>(nLastUpdate - nStart) * dAverage;
    const double dPeriod = static_cast<double>(nNow - nStart);
    if (nNow - nLastUpdate <= kLinearGap)
        return (dBefore + dGap * (dHeld + dNew) / 2) / dPeriod;
    return (dBefore + (dGap - kNewValueSpan) * dHeld + kNewValueSpan * dNew) / dPeriod;
}

bool BackupSize::UpdateBackupSize()
{
    std::vector<std::pair<int64_t, CApiError>> rescans;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (!m_bLoaded)
            return true;
        DBManager::ProcessManagerUser user;
        CApiError error;
        ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
        if (pDatabase == nullptr)
            return true;
        ApiDatabase& database = *pDatabase;
        std::set<SetKey> active;
        // Without the list of active sets no set counts as inactive in this
        // pass: a failed query is no proof that a set has gone, so only the
        // records marked for removal lose their rows.
        bool bActiveKnown = true;
        {
            ApiPreparedStatement query;
            query.m_sSQL = "SELECT box_id, req_id FROM backup_sets WHERE active = 1";
            std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
            if (!rows) {
                LogDatabaseError(database);
                bActiveKnown = false;
            }
            while (rows && rows->Next() == 0)
                active.emplace(sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1));
        }
        for (auto& [key, set] : m_Sets) {
            const bool bChanged = (set.nFlags & SetSizeRecord::kChanged) != 0;
            CApiError invalid;
            if (!CheckSizes(key.first, key.second, set.CurrentStored(), set.CurrentProtected(), __FILE__, __LINE__,
                            invalid, false) &&
                RequestRescan(key.first, key.second, invalid, false) && bChanged)
                LogError(invalid);
            if (bChanged)
                WriteSetRow(database, key.first, key.second, set, !bActiveKnown || active.count(key) != 0);
        }
        StartLibSizeCalculation();
        for (auto& [nBoxId, client] : m_Clients) {
            const bool bChanged = (client.nFlags & ClientSizeRecord::kChanged) != 0;
            CApiError invalid;
            if (!CheckSizes(nBoxId, 0, client.CurrentStored(), client.CurrentProtected(), __FILE__, __LINE__, invalid,
                            false)) {
                if (bChanged)
                    LogError(invalid);
                rescans.emplace_back(nBoxId, invalid);
            }
            if (bChanged)
                WriteClientRow(database, nBoxId, client);
        }
        // A record marked for removal goes once its row is gone; one whose
        // DELETE failed stays marked and changed, so the next pass deletes
        // it again (dropped, its old sizes would come back at the next load).
        for (auto it = m_Sets.begin(); it != m_Sets.end();) {
            if ((it->second.nFlags & SetSizeRecord::kRemove) != 0 &&
                (it->second.nFlags & SetSizeRecord::kRowExists) == 0) {
                m_Cookies.erase(it->first);
                m_OutOfStep.erase(it->first);
                it = m_Sets.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& [nBoxId, invalid] : rescans)
        RequestRescan(nBoxId, 0, invalid, false);
    return true;
}

bool BackupSize::WriteSetRow(ApiDatabase& database, int64_t nBoxId, int64_t nReqId, SetSizeRecord& record,
                             bool bActive)
{
    const bool bRemovable =
        !bActive && record.CurrentStored() == 0 && record.CurrentProtected() == 0 && record.nNative == 0;
    const bool bGoes = bRemovable || (record.nFlags & SetSizeRecord::kRemove) != 0;
    IDirectorServices* pServices = GetDirectorServices();
    if ((record.nFlags & SetSizeRecord::kRowExists) != 0) {
        ApiPreparedStatement statement;
        if (bGoes) {
            statement.m_sSQL = "DELETE FROM qvset_size WHERE box_id = :BoxID AND req_id = :ReqID";
        } else {
            statement.m_sSQL = "UPDATE qvset_size SET qv_size = qv_size + :QVSize, prot_size = prot_size + :ProtSize "
                               "WHERE box_id = :BoxID AND req_id = :ReqID";
            statement.SetDouble(":QVSize", static_cast<double>(record.nPendingStored));
            statement.SetDouble(":ProtSize", static_cast<double>(record.nPendingProtected));
        }
        statement.SetLong(":BoxID", nBoxId);
        statement.SetLong(":ReqID", nReqId);
        if (!ExecuteLogged(database, statement))
            return false;
        if (bGoes) {
            record.nFlags &= ~SetSizeRecord::kRowExists;
            if (pServices != nullptr)
                pServices->DelHealingSet(nBoxId, nReqId);
        }
    } else if (!bGoes) {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT req_id FROM qvset_size WHERE box_id = :BoxID AND req_id = :ReqID";
        query.SetLong(":BoxID", nBoxId);
        query.SetLong(":ReqID", nReqId);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            LogDatabaseError(database);
            return false;
        }
        const bool bRowFound = rows->Next() == 0;
        rows.reset();
        ApiPreparedStatement write;
        write.m_sSQL = bRowFound ? "UPDATE qvset_size SET qv_size = :QVSize, prot_size = :ProtSize "
                                   "WHERE box_id = :BoxID AND req_id = :ReqID"
                                 : "INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size, lib_size) "
                                   "VALUES (:BoxID, :ReqID, :QVSize, :ProtSize, 0)";
        write.SetLong(":BoxID", nBoxId);
        write.SetLong(":ReqID", nReqId);
        write.SetDouble(":QVSize", static_cast<double>(record.CurrentStored()));
        write.SetDouble(":ProtSize", static_cast<double>(record.CurrentProtected()));
        if (!ExecuteLogged(database, write))
            return false;
        record.nFlags |= SetSizeRecord::kRowExists;
        if (pServices != nullptr)
            pServices->AddHealingSet(nBoxId, nReqId);
    }
    Fold(record);
    return true;
}

bool BackupSize::WriteClientRow(ApiDatabase& database, int64_t nBoxId, ClientSizeRecord& record)
{
    // The row is read and written in one transaction under its row lock, so
    // that the month close of the storage history (which does the same) and
    // this write never overwrite each other's maxima and averages.
    sysdb::CTransaction transaction(database);
    CApiError error;
    if (!transaction.Begin(error)) {
        LogError(error);
        return false;
    }
    if (!WriteClientRowLocked(database, nBoxId, record))
        return false;
    if (!transaction.Commit(error)) {
        LogError(error);
        return false;
    }
    Fold(record);
    return true;
}

bool BackupSize::WriteClientRowLocked(ApiDatabase& database, int64_t nBoxId, ClientSizeRecord& record)
{
    const int64_t nNow = Now();
    const double dLib = static_cast<double>(LibSizeOf(nBoxId));
    const double dStored = static_cast<double>(record.CurrentStored());
    const double dProtected = static_cast<double>(record.CurrentProtected());
    const double dNative = static_cast<double>(record.nNative);
    bool bRowKnown = (record.nFlags & ClientSizeRecord::kRowExists) != 0;
    if (bRowKnown) {
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT reset_time, prot_update_time, qv_update_time, native_upd_time, prot_avg, qv_avg, "
                       "native_avg, prot_max, qv_max, native_max, prot_size, qv_size, lib_size, native_size "
                       "FROM qvbox_size WHERE box_id = :BoxID FOR UPDATE";
        query.SetLong(":BoxID", nBoxId);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows)
            return false;
        if (rows->Next() == 0) {
            const int64_t nStart = sysdb::ColumnLong(*rows, 0);
            const auto Column = [&rows](int n) { return static_cast<double>(ColumnSize(*rows, n)); };
            const double dProtAvg = TimeWeightedAverage(nStart, sysdb::ColumnLong(*rows, 1), nNow, Column(10),
                                                        dProtected, Column(4));
            const double dQvAvg = TimeWeightedAverage(nStart, sysdb::ColumnLong(*rows, 2), nNow,
                                                      Column(11) + Column(12), dStored + dLib, Column(5));
            const double dNativeAvg =
                TimeWeightedAverage(nStart, sysdb::ColumnLong(*rows, 3), nNow, Column(13), dNative, Column(6));
            const double dProtMax = std::max(dProtected, Column(7));
            const double dQvMax = std::max(dStored + dLib, Column(8));
            const double dNativeMax = std::max(dNative, Column(9));
            rows.reset();
            ApiPreparedStatement update;
            update.m_sSQL = "UPDATE qvbox_size SET lib_size = :LibSize, qv_size = qv_size + :QVSize, "
                            "prot_size = prot_size + :ProtSize, native_size = :NatvSize, prot_max = :ProtMax, "
                            "qv_max = :QVMax, native_max = :NatvMax, prot_avg = :ProtAvg, qv_avg = :QVAvg, "
                            "native_avg = :NatvAvg, prot_update_time = :Now, qv_update_time = :Now, "
                            "native_upd_time = :Now WHERE box_id = :BoxID";
            update.SetDouble(":LibSize", dLib);
            update.SetDouble(":QVSize", static_cast<double>(record.nPendingStored));
            update.SetDouble(":ProtSize", static_cast<double>(record.nPendingProtected));
            update.SetDouble(":NatvSize", dNative);
            update.SetDouble(":ProtMax", dProtMax);
            update.SetDouble(":QVMax", dQvMax);
            update.SetDouble(":NatvMax", dNativeMax);
            update.SetDouble(":ProtAvg", dProtAvg);
            update.SetDouble(":QVAvg", dQvAvg);
            update.SetDouble(":NatvAvg", dNativeAvg);
            update.SetLong(":Now", nNow);
            update.SetLong(":BoxID", nBoxId);
            return ExecuteLogged(database, update);
        }
        // The row has gone since the load: written whole below.
        bRowKnown = false;
    }
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT box_id FROM qvbox_size WHERE box_id = :BoxID FOR UPDATE";
    query.SetLong(":BoxID", nBoxId);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        LogDatabaseError(database);
        return false;
    }
    const bool bRowFound = rows->Next() == 0;
    rows.reset();
    ApiPreparedStatement write;
    write.m_sSQL = bRowFound
                       ? "UPDATE qvbox_size SET qv_size = :QVSize, prot_size = :ProtSize, lib_size = :LibSize, "
                         "prot_max = :ProtSize, prot_avg = :ProtSize, qv_max = :QVTotal, qv_avg = :QVTotal, "
                         "native_size = :NatvSize, native_max = :NatvSize, native_avg = :NatvSize, "
                         "prot_update_time = :Now, qv_update_time = :Now, native_upd_time = :Now, "
                         "reset_time = :Now WHERE box_id = :BoxID"
                       : "INSERT INTO qvbox_size (box_id, qv_size, prot_size, lib_size, prot_max, prot_avg, qv_max, "
                         "qv_avg, native_size, native_max, native_avg, prot_update_time, qv_update_time, "
                         "native_upd_time, reset_time) VALUES (:BoxID, :QVSize, :ProtSize, :LibSize, :ProtSize, "
                         ":ProtSize, :QVTotal, :QVTotal, :NatvSize, :NatvSize, :NatvSize, :Now, :Now, :Now, :Now)";
    write.SetLong(":BoxID", nBoxId);
    write.SetDouble(":QVSize", dStored);
    write.SetDouble(":ProtSize", dProtected);
    write.SetDouble(":LibSize", dLib);
    write.SetDouble(":QVTotal", dStored + dLib);
    write.SetDouble(":NatvSize", dNative);
    write.SetLong(":Now", nNow);
    if (!ExecuteLogged(database, write))
        return false;
    record.nFlags |= ClientSizeRecord::kRowExists;
    return true;
}
