// The size accounting store's write pass: the changed set records go to
// qvset_size, the changed client records to qvbox_size with the maxima and
// time-weighted averages of the period, and what was written becomes the
// records' sizes "as last written".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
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

// A size as the statements write it: "%f", the form a bound double takes.
std::string SizeLiteral(double dValue)
{
    const int n = std::snprintf(nullptr, 0, "%f", dValue);
    std::string s(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    if (n > 0)
        std::snprintf(s.data(), s.size(), "%f", dValue);
    s.resize(static_cast<size_t>(n > 0 ? n : 0));
    return s;
}

// "(a, b, ...)" of the values given.
std::string Row(std::initializer_list<std::string> values)
{
    std::string s = "(";
    for (const std::string& sValue : values) {
        if (s.size() > 1)
            s += ", ";
        s += sValue;
    }
    s += ')';
    return s;
}

// The rows joined by commas: a VALUES list.
std::string Rows(const std::vector<std::string>& rows)
{
    std::string s;
    for (const std::string& sRow : rows) {
        if (!s.empty())
            s += ", ";
        s += sRow;
    }
    return s;
}

// The batch's span of box_ids (its records come in key order): with it the
// server finds the rows by the key's index instead of reading the table
// once per batch.
std::string BoxRange(const char* pszTable, int64_t nFirst, int64_t nLast)
{
    return std::string(pszTable) + ".box_id BETWEEN " + std::to_string(nFirst) + " AND " + std::to_string(nLast);
}

// Runs one statement of the pass's own text (numbers only, written by the
// pass); false with the failure logged when bLog.
bool ExecuteText(ApiDatabase& database, const std::string& sSQL, bool bLog = true)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = sSQL;
    if (bLog)
        return ExecuteLogged(database, statement);
    CApiError error;
    return sysdb::Execute(database, statement, error);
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
        std::vector<SetWrite> sets;
        for (auto& [key, set] : m_Sets) {
            const bool bChanged = (set.nFlags & SetSizeRecord::kChanged) != 0;
            CApiError invalid;
            if (!CheckSizes(key.first, key.second, set.CurrentStored(), set.CurrentProtected(), __FILE__, __LINE__,
                            invalid, false) &&
                RequestRescan(key.first, key.second, invalid, false) && bChanged)
                LogError(invalid);
            if (!bChanged)
                continue;
            sets.push_back(SetWrite{key.first, key.second, &set, !bActiveKnown || active.count(key) != 0});
            if (sets.size() >= m_nWriteBatchRows) {
                WriteSetRows(database, sets);
                sets.clear();
            }
        }
        WriteSetRows(database, sets);
        StartLibSizeCalculation();
        std::vector<ClientWrite> clients;
        for (auto& [nBoxId, client] : m_Clients) {
            const bool bChanged = (client.nFlags & ClientSizeRecord::kChanged) != 0;
            CApiError invalid;
            if (!CheckSizes(nBoxId, 0, client.CurrentStored(), client.CurrentProtected(), __FILE__, __LINE__, invalid,
                            false)) {
                if (bChanged)
                    LogError(invalid);
                rescans.emplace_back(nBoxId, invalid);
            }
            if (!bChanged)
                continue;
            clients.push_back(ClientWrite{nBoxId, &client});
            if (clients.size() >= m_nWriteBatchRows) {
                WriteClientRows(database, clients);
                clients.clear();
            }
        }
        WriteClientRows(database, clients);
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

void BackupSize::SetWriteBatchRows(size_t nRows)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_nWriteBatchRows = std::max<size_t>(nRows, 1);
}

bool BackupSize::WriteSetRow(ApiDatabase& database, int64_t nBoxId, int64_t nReqId, SetSizeRecord& record,
                             bool bActive)
{
    std::vector<SetWrite> one{SetWrite{nBoxId, nReqId, &record, bActive}};
    WriteSetRows(database, one);
    return one.front().bWritten;
}

void BackupSize::WriteSetRows(ApiDatabase& database, std::vector<SetWrite>& batch)
{
    if (batch.empty())
        return;
    // Each record's statement: a change of its row, its removal, or a row
    // written whole (no row known); a record without a row that goes needs
    // none.  Each kind is one statement for the whole batch, so a kill
    // leaves every row of a statement old or new together.
    std::vector<SetWrite*> changes, removals, whole;
    for (SetWrite& write : batch) {
        SetSizeRecord& record = *write.pRecord;
        const bool bRemovable = !write.bActive && record.CurrentStored() == 0 && record.CurrentProtected() == 0 &&
                                record.nNative == 0;
        const bool bGoes = bRemovable || (record.nFlags & SetSizeRecord::kRemove) != 0;
        if ((record.nFlags & SetSizeRecord::kRowExists) != 0)
            (bGoes ? removals : changes).push_back(&write);
        else if (!bGoes)
            whole.push_back(&write);
        else
            write.bWritten = true;
    }
    IDirectorServices* pServices = GetDirectorServices();
    const auto Key = [](const SetWrite* p) {
        return Row({std::to_string(p->nBoxId), std::to_string(p->nReqId)});
    };
    if (!changes.empty()) {
        // As arrays: the server reads them far faster than a VALUES list.
        std::string sBoxes, sSets, sStored, sProtected;
        for (const SetWrite* p : changes) {
            if (!sBoxes.empty()) {
                sBoxes += ',';
                sSets += ',';
                sStored += ',';
                sProtected += ',';
            }
            sBoxes += std::to_string(p->nBoxId);
            sSets += std::to_string(p->nReqId);
            // Whole numbers: the server reads each as the double the bound
            // "%f" form of the same change gives.
            sStored += std::to_string(p->pRecord->nPendingStored);
            sProtected += std::to_string(p->pRecord->nPendingProtected);
        }
        const bool bDone = ExecuteText(
            database, "UPDATE qvset_size AS s SET qv_size = s.qv_size + v.qv, prot_size = s.prot_size + v.prot "
                      "FROM unnest('{" + sBoxes + "}'::bigint[], '{" + sSets + "}'::bigint[], '{" + sStored +
                          "}'::double precision[], '{" + sProtected +
                          "}'::double precision[]) AS v(box_id, req_id, qv, prot) "
                          "WHERE s.box_id = v.box_id AND s.req_id = v.req_id AND " +
                          BoxRange("s", changes.front()->nBoxId, changes.back()->nBoxId));
        for (SetWrite* p : changes)
            p->bWritten = bDone;
    }
    if (!removals.empty()) {
        std::vector<std::string> rows;
        for (const SetWrite* p : removals)
            rows.push_back(Key(p));
        const bool bDone =
            ExecuteText(database, "DELETE FROM qvset_size WHERE (box_id, req_id) IN (VALUES " + Rows(rows) + ") AND " +
                                        BoxRange("qvset_size", removals.front()->nBoxId, removals.back()->nBoxId));
        for (SetWrite* p : removals) {
            p->bWritten = bDone;
            if (!bDone)
                continue;
            p->pRecord->nFlags &= ~SetSizeRecord::kRowExists;
            if (pServices != nullptr)
                pServices->DelHealingSet(p->nBoxId, p->nReqId);
        }
    }
    if (!whole.empty()) {
        std::vector<std::string> keys;
        for (const SetWrite* p : whole)
            keys.push_back(Key(p));
        std::set<SetKey> found;
        bool bRead = false;
        {
            ApiPreparedStatement query;
            query.m_sSQL = "SELECT box_id, req_id FROM qvset_size WHERE (box_id, req_id) IN (VALUES " + Rows(keys) +
                           ") AND " + BoxRange("qvset_size", whole.front()->nBoxId, whole.back()->nBoxId);
            std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
            bRead = rows != nullptr;
            if (!rows)
                LogDatabaseError(database);
            while (rows && rows->Next() == 0)
                found.emplace(sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1));
        }
        std::vector<std::string> updates, inserts;
        for (const SetWrite* p : whole) {
            const std::string sValues = std::to_string(p->nBoxId) + ", " + std::to_string(p->nReqId) + ", " +
                                        SizeLiteral(static_cast<double>(p->pRecord->CurrentStored())) + ", " +
                                        SizeLiteral(static_cast<double>(p->pRecord->CurrentProtected()));
            (found.count(SetKey(p->nBoxId, p->nReqId)) != 0 ? updates : inserts).push_back("(" + sValues + ")");
        }
        const bool bUpdated =
            bRead && (updates.empty() ||
                      ExecuteText(database, "UPDATE qvset_size AS s SET qv_size = v.qv::double precision, "
                                            "prot_size = v.prot::double precision FROM (VALUES " + Rows(updates) +
                                                ") AS v(box_id, req_id, qv, prot) "
                                                "WHERE s.box_id = v.box_id AND s.req_id = v.req_id AND " +
                                                BoxRange("s", whole.front()->nBoxId, whole.back()->nBoxId)));
        std::vector<std::string> insertRows;
        for (const std::string& sRow : inserts)
            insertRows.push_back(sRow.substr(0, sRow.size() - 1) + ", 0)");
        const bool bInserted =
            bRead && (inserts.empty() ||
                      ExecuteText(database, "INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size, lib_size) "
                                            "VALUES " + Rows(insertRows)));
        for (SetWrite* p : whole) {
            p->bWritten = found.count(SetKey(p->nBoxId, p->nReqId)) != 0 ? bUpdated : bInserted;
            if (!p->bWritten)
                continue;
            p->pRecord->nFlags |= SetSizeRecord::kRowExists;
            if (pServices != nullptr)
                pServices->AddHealingSet(p->nBoxId, p->nReqId);
        }
    }
    for (SetWrite& write : batch)
        if (write.bWritten)
            Fold(*write.pRecord);
}

bool BackupSize::WriteClientRow(ApiDatabase& database, int64_t nBoxId, ClientSizeRecord& record)
{
    std::vector<ClientWrite> one{ClientWrite{nBoxId, &record}};
    WriteClientRows(database, one);
    return one.front().bWritten;
}

void BackupSize::WriteClientRows(ApiDatabase& database, std::vector<ClientWrite>& batch)
{
    if (batch.empty())
        return;
    // The rows are read and written in one transaction under their row
    // locks (taken in box_id order), so that the month close of the storage
    // history (which locks one row the same way) and this write never
    // overwrite each other's maxima and averages.  Either every row of the
    // batch is written or none.
    sysdb::CTransaction transaction(database);
    CApiError error;
    if (!transaction.Begin(error)) {
        LogError(error);
        return;
    }
    if (!WriteClientRowsLocked(database, batch))
        return;
    if (!transaction.Commit(error)) {
        LogError(error);
        return;
    }
    for (ClientWrite& write : batch) {
        write.bWritten = true;
        Fold(*write.pRecord);
    }
}

bool BackupSize::WriteClientRowsLocked(ApiDatabase& database, std::vector<ClientWrite>& batch)
{
    // One row as the pass reads it.
    struct Held {
        int64_t nStart = 0, nProtUpdate = 0, nQvUpdate = 0, nNativeUpdate = 0;
        double dProtAvg = 0, dQvAvg = 0, dNativeAvg = 0, dProtMax = 0, dQvMax = 0, dNativeMax = 0;
        double dProt = 0, dQv = 0, dLib = 0, dNative = 0;
    };
    const int64_t nNow = Now();
    std::vector<std::string> ids;
    bool bAnyUnknown = false;
    for (const ClientWrite& write : batch) {
        ids.push_back(std::to_string(write.nBoxId));
        bAnyUnknown = bAnyUnknown || (write.pRecord->nFlags & ClientSizeRecord::kRowExists) == 0;
    }
    std::map<int64_t, Held> held;
    {
        const std::string sIds = Rows(ids);
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT box_id, reset_time, prot_update_time, qv_update_time, native_upd_time, prot_avg, "
                       "qv_avg, native_avg, prot_max, qv_max, native_max, prot_size, qv_size, lib_size, native_size "
                       "FROM qvbox_size WHERE box_id IN (" + sIds + ") ORDER BY box_id FOR UPDATE";
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
        if (!rows) {
            // A known row's read fails quietly (the next pass tries again);
            // the first write of a client's row is reported.
            if (bAnyUnknown)
                LogDatabaseError(database);
            return false;
        }
        while (rows->Next() == 0) {
            Held& h = held[sysdb::ColumnLong(*rows, 0)];
            const auto Column = [&rows](int n) { return static_cast<double>(ColumnSize(*rows, n)); };
            h.nStart = sysdb::ColumnLong(*rows, 1);
            h.nProtUpdate = sysdb::ColumnLong(*rows, 2);
            h.nQvUpdate = sysdb::ColumnLong(*rows, 3);
            h.nNativeUpdate = sysdb::ColumnLong(*rows, 4);
            h.dProtAvg = Column(5);
            h.dQvAvg = Column(6);
            h.dNativeAvg = Column(7);
            h.dProtMax = Column(8);
            h.dQvMax = Column(9);
            h.dNativeMax = Column(10);
            h.dProt = Column(11);
            h.dQv = Column(12);
            h.dLib = Column(13);
            h.dNative = Column(14);
        }
    }
    std::vector<std::string> changes, overwrites, inserts;
    for (const ClientWrite& write : batch) {
        const ClientSizeRecord& record = *write.pRecord;
        const double dLib = static_cast<double>(LibSizeOf(write.nBoxId));
        const double dStored = static_cast<double>(record.CurrentStored());
        const double dProtected = static_cast<double>(record.CurrentProtected());
        const double dNative = static_cast<double>(record.nNative);
        const auto it = held.find(write.nBoxId);
        if ((record.nFlags & ClientSizeRecord::kRowExists) != 0 && it != held.end()) {
            const Held& h = it->second;
            changes.push_back(Row({
                std::to_string(write.nBoxId), SizeLiteral(dLib),
                SizeLiteral(static_cast<double>(record.nPendingStored)),
                SizeLiteral(static_cast<double>(record.nPendingProtected)), SizeLiteral(dNative),
                SizeLiteral(std::max(dProtected, h.dProtMax)), SizeLiteral(std::max(dStored + dLib, h.dQvMax)),
                SizeLiteral(std::max(dNative, h.dNativeMax)),
                SizeLiteral(TimeWeightedAverage(h.nStart, h.nProtUpdate, nNow, h.dProt, dProtected, h.dProtAvg)),
                SizeLiteral(
                    TimeWeightedAverage(h.nStart, h.nQvUpdate, nNow, h.dQv + h.dLib, dStored + dLib, h.dQvAvg)),
                SizeLiteral(TimeWeightedAverage(h.nStart, h.nNativeUpdate, nNow, h.dNative, dNative, h.dNativeAvg)),
            }));
            continue;
        }
        // No row known, or it has gone since the load: written whole.
        (it != held.end() ? overwrites : inserts)
            .push_back(Row({std::to_string(write.nBoxId), SizeLiteral(dStored), SizeLiteral(dProtected),
                            SizeLiteral(dLib), SizeLiteral(dStored + dLib), SizeLiteral(dNative)}));
    }
    const std::string sNow = std::to_string(nNow);
    const std::string sRange = BoxRange("b", batch.front().nBoxId, batch.back().nBoxId);
    if (!changes.empty() &&
        !ExecuteText(database,
                     "UPDATE qvbox_size AS b SET lib_size = v.lib::double precision, "
                     "qv_size = b.qv_size + v.qv::double precision, prot_size = b.prot_size + v.prot::double precision, "
                     "native_size = v.natv::double precision, prot_max = v.prot_max::double precision, "
                     "qv_max = v.qv_max::double precision, native_max = v.natv_max::double precision, "
                     "prot_avg = v.prot_avg::double precision, qv_avg = v.qv_avg::double precision, "
                     "native_avg = v.natv_avg::double precision, prot_update_time = " + sNow +
                         ", qv_update_time = " + sNow + ", native_upd_time = " + sNow + " FROM (VALUES " +
                         Rows(changes) +
                         ") AS v(box_id, lib, qv, prot, natv, prot_max, qv_max, natv_max, prot_avg, qv_avg, "
                         "natv_avg) WHERE b.box_id = v.box_id AND " + sRange))
        return false;
    if (!overwrites.empty() &&
        !ExecuteText(database,
                     "UPDATE qvbox_size AS b SET qv_size = v.qv::double precision, "
                     "prot_size = v.prot::double precision, lib_size = v.lib::double precision, "
                     "prot_max = v.prot::double precision, prot_avg = v.prot::double precision, "
                     "qv_max = v.total::double precision, qv_avg = v.total::double precision, "
                     "native_size = v.natv::double precision, native_max = v.natv::double precision, "
                     "native_avg = v.natv::double precision, prot_update_time = " + sNow +
                         ", qv_update_time = " + sNow + ", native_upd_time = " + sNow + ", reset_time = " + sNow +
                         " FROM (VALUES " + Rows(overwrites) +
                         ") AS v(box_id, qv, prot, lib, total, natv) WHERE b.box_id = v.box_id AND " + sRange))
        return false;
    std::vector<std::string> insertRows;
    for (const std::string& sRow : inserts)
        insertRows.push_back(sRow.substr(0, sRow.size() - 1) + ", " + sNow + ")");
    if (!inserts.empty() &&
        !ExecuteText(database,
                     "INSERT INTO qvbox_size (box_id, qv_size, prot_size, lib_size, prot_max, prot_avg, qv_max, "
                     "qv_avg, native_size, native_max, native_avg, prot_update_time, qv_update_time, "
                     "native_upd_time, reset_time) SELECT v.box_id, v.qv, v.prot, v.lib, v.prot, v.prot, v.total, "
                     "v.total, v.natv, v.natv, v.natv, v.now, v.now, v.now, v.now FROM (VALUES " +
                         Rows(insertRows) + ") AS v(box_id, qv, prot, lib, total, natv, now)"))
        return false;
    for (ClientWrite& write : batch)
        write.pRecord->nFlags |= ClientSizeRecord::kRowExists;
    return true;
}
