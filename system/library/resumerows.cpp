/*
 * Writes and deletes pub_resume rows in batches, so that many tasks cost few statements.
 * ResumeRowOf packs a task into a row, InsertResumeRows hands back the ids the database drew, and
 * DeleteResumeRows takes such ids to remove the rows. No transaction is opened here: after a
 * failure, whether earlier batches stay is up to the caller's transaction.
 */
#include "system/library/resumerows.h"

#include <algorithm>
#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

namespace {
constexpr char kInsertRows[] = "INSERT INTO pub_resume (resume_type, resume_len, resume_buff) VALUES ";
constexpr char kDeleteRows[] = "DELETE FROM pub_resume WHERE idx_id IN (";
constexpr size_t kIdsPerDelete = 1000;

bool InsertStatement(ApiDatabase& database, const ResumeRow* pRows, size_t nRows, int64_t* pIds, CApiError& error)
{
    std::string sSQL = kInsertRows;
    // Room for five characters per byte of the largest packed task, 400 in all, and four more for
    // what surrounds them. Each turn of the loop overwrites it.
    char szLiteral[5 * kPackedLibraryTaskBytes + 4];
    for (size_t n = 0; n < nRows; ++n) {
        const ResumeRow& row = pRows[n];
        database.EscapeBinary(szLiteral, reinterpret_cast<const char*>(row.bytes), static_cast<int>(row.nBytes),
                              false);
        // The literal goes in without quotes added here; EscapeBinary supplies them.
        sSQL += (n > 0 ? ", (" : "(") + std::to_string(row.nType) + ", " + std::to_string(row.nBytes) + ", " +
                szLiteral + ")";
    }
    sSQL += " RETURNING idx_id";
    std::unique_ptr<ApiResultSet> result(database.ExecuteQuery(sSQL.c_str()));
    if (!result) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    std::vector<int64_t> returned;
    while (result->Next() == 0)
        returned.push_back(sysdb::ColumnLong(*result, 0));
    // Ids are matched to rows by position, so a short result cannot be used even in part.
    if (returned.size() != nRows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    // The serial is drawn row by row in the order of the values.
    std::sort(returned.begin(), returned.end());
    std::copy(returned.begin(), returned.end(), pIds);
    return true;
}
}  // namespace

ResumeRow ResumeRowOf(int nType, const LibraryTask& task)
{
    ResumeRow row;
    row.nType = nType;
    row.nBytes = kPackedLibraryTaskBytes;
    PackResumeRecord(task, row.bytes);
    return row;
}

ResumeRow ResumeRowOf(int nType, const CheckLinkTask& task)
{
    ResumeRow row;
    row.nType = nType;
    row.nBytes = kPackedCheckLinkBytes;
    PackResumeRecord(task, row.bytes);
    return row;
}

bool InsertResumeRows(ApiDatabase& database, const std::vector<ResumeRow>& rows, std::vector<int64_t>& ids,
                      CApiError& error)
{
    // Sized before the loop because each batch writes its ids straight into its own stretch of the
    // vector. The zeros left after a failure are skipped by DeleteResumeRows, so the list can be
    // passed to it as it is.
    ids.assign(rows.size(), 0);
    for (size_t nFirst = 0; nFirst < rows.size(); nFirst += kResumeRowsPerStatement) {
        // 1200 rows go out as 500, 500 and 200; an empty list runs no statement and succeeds.
        const size_t nCount = std::min(kResumeRowsPerStatement, rows.size() - nFirst);
        if (!InsertStatement(database, rows.data() + nFirst, nCount, ids.data() + nFirst, error))
            return false;
    }
    return true;
}

bool DeleteResumeRows(ApiDatabase& database, const std::vector<int64_t>& ids, CApiError& error)
{
    // A task without a row carries no id above 0. Filtering before the batches are cut also means
    // that no statement gets an empty IN list.
    std::vector<int64_t> rows;
    for (const int64_t nId : ids)
        if (nId > 0)
            rows.push_back(nId);
    for (size_t nFirst = 0; nFirst < rows.size(); nFirst += kIdsPerDelete) {
        const size_t nEnd = std::min(rows.size(), nFirst + kIdsPerDelete);
        std::string sSQL = kDeleteRows;
        // The comma test compares with nFirst, not 0, because each batch starts a list of its own.
        for (size_t n = nFirst; n < nEnd; ++n)
            sSQL += (n == nFirst ? "" : ",") + std::to_string(rows[n]);
        sSQL += ")";
        ApiPreparedStatement statement;
        statement.m_sSQL = sSQL;
        if (!sysdb::Execute(database, statement, error))
            return false;
    }
    return true;
}
