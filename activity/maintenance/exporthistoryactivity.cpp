#include "activity/maintenance/exporthistoryactivity.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "system/streams/pathdirectories.h"
#include "util/files/tablexml.h"

namespace {

constexpr int32_t kHistoryErrorType = 0x301;
// The status flags word of an export.
constexpr int kHistoryStatusFlags = 3;

std::string HistoryQuoteName(const std::string& sName)
{
    std::string s = "\"";
    for (char c : sName) {
        if (c == '"')
            s += '"';
        s += c;
    }
    return s + "\"";
}

struct SHistoryColumn {
    int nType = 0;
    std::string sName;
};

struct SHistoryTable {
    std::vector<SHistoryColumn> columns;
    std::string sCondition;
};

void SetTargetRefused(CApiError& error, const std::string& sTarget)
{
    SetKeyError(error, kHistoryErrorType, "QVERR_EXPORT_TARGET_REFUSED", sTarget);
}

std::string WithSlash(std::string s)
{
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

// A cell: "<" and ">" become blanks (the writer escapes the rest).
std::string CellText(std::string s)
{
    for (char& c : s)
        if (c == '<' || c == '>')
            c = ' ';
    return s;
}

} // namespace

std::string DefaultExportRoot(const std::string& sBackupRoot)
{
    return WithSlash(sBackupRoot) + "export/";
}

CExportHistory::CExportHistory(const std::string& sDescription, std::string sAccountNumber,
                               std::string sTargetDirectory)
    : CGenericSystemActivity(kActivityType), m_sAccountNumber(std::move(sAccountNumber)),
      m_sTargetDirectory(WithSlash(std::move(sTargetDirectory)))
{
    SetActivityType(kActivityType);
    SetSubType(kHistoryStatusFlags);
    // The owner's display text is the account exported.
    SetOwner(kSystemOwnerId, m_sAccountNumber.c_str());
    SetDescription((g_ResourceReader.getActivityName("EXPORT_HISTORY") + " - " + sDescription).c_str());
}

void CExportHistory::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    CApiError error;
    if (!ExportTables(error))
        AddError(error);
    ReportStopReason(g_ResourceReader.getActivityName("EXPORT_HISTORY").c_str());
    SetResultCode(0);
}

void CExportHistory::Interrupt()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
}

bool CExportHistory::ExportTables(CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    auto failed = [&] {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    };

    int64_t nAccountId = 0;
    {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT account_id FROM customer WHERE account_num = :AccountNum";
        select.SetText(":AccountNum", m_sAccountNumber);
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
        if (!rows)
            return failed();
        if (rows->Next() != 0) {
            SetKeyError(error, kHistoryErrorType, "QVERR_FAILED_TO_GET_CUSTOMER_STATUS");
            return false;
        }
        nAccountId = sysdb::ColumnLong(*rows, 0);
    }

    // The document is opened first: once open it is always finished (the
    // writer closes it when released), also when a later step fails.
    m_sOutputFile = m_sTargetDirectory + "history_" + std::to_string(nAccountId) + ".xml";
    // The writer follows links: a link in the file's place is not written
    // through.
    struct stat st {};
    if (lstat(m_sOutputFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        SetTargetRefused(error, m_sOutputFile);
        return false;
    }
    CQvTableXML xml;
    if (!xml.Open("customer_history", m_sOutputFile.c_str(), error))
        return false;

    // The export description and the catalogue's columns of its tables.
    std::map<std::string, SHistoryTable> tables;
    {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT tbl_name, col_type, col_name FROM exp_history";
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
        if (!rows)
            return failed();
        while (rows->Next() == 0) {
            SHistoryTable& table = tables[sysdb::ColumnText(*rows, 0)];
            const int nType = static_cast<int>(sysdb::ColumnLong(*rows, 1));
            if (nType == 0)
                table.sCondition = sysdb::ColumnText(*rows, 2);
            else
                table.columns.push_back(SHistoryColumn{nType, sysdb::ColumnText(*rows, 2)});
        }
    }
    std::map<std::string, std::set<std::string>> catalogue;
    {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT table_name, column_name FROM information_schema.columns WHERE table_schema = "
                        "current_schema()";
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
        if (!rows)
            return failed();
        while (rows->Next() == 0)
            catalogue[sysdb::ColumnText(*rows, 0)].insert(sysdb::ColumnText(*rows, 1));
    }

    for (const auto& [sTable, table] : tables) {
        if (IsStopRequested())
            break;
        const auto itColumns = catalogue.find(sTable);
        std::string sRefused;
        if (itColumns == catalogue.end())
            sRefused = "";
        else if (table.columns.empty())
            sRefused = "-";
        for (const SHistoryColumn& column : table.columns)
            if (itColumns != catalogue.end() && itColumns->second.count(column.sName) == 0 && sRefused.empty())
                sRefused = column.sName;
        if (itColumns == catalogue.end() || !sRefused.empty()) {
            CApiError refusal;
            if (itColumns == catalogue.end())
                SetKeyError(refusal, kHistoryErrorType, "QVERR_EXPORT_TABLE_REFUSED", sTable);
            else
                SetKeyError(refusal, kHistoryErrorType, "QVERR_EXPORT_NAME_REFUSED", sTable,
                            sRefused == "-" ? std::string() : sRefused);
            AddError(refusal);
            continue;
        }
        ApiPreparedStatement select;
        std::vector<std::string> names;
        for (const SHistoryColumn& column : table.columns) {
            select.m_sSQL += (select.m_sSQL.empty() ? "SELECT " : ", ") + HistoryQuoteName(column.sName);
            names.push_back(column.sName);
        }
        select.m_sSQL += " FROM " + HistoryQuoteName(sTable);
        if (!table.sCondition.empty())
            select.m_sSQL += " WHERE " + table.sCondition;
        select.SetText(":AccountNum", m_sAccountNumber);
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
        if (!rows) {
            CApiError dbError;
            sysdb::SetDatabaseError(dbError, *pDatabase);
            AddError(dbError);
            continue;
        }
        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_EXPORTING_TABLE", sTable.c_str()));
        xml.BeginTable(sTable.c_str(), names);
        while (!IsStopRequested() && rows->Next() == 0) {
            for (size_t n = 0; n < table.columns.size(); ++n) {
                const int nColumn = static_cast<int>(n);
                switch (table.columns[n].nType) {
                case 1: {
                    int nValue = 0;
                    rows->getInt(nColumn, nValue);
                    xml.AddCell(nValue);
                    break;
                }
                case 2:
                    xml.AddCell(static_cast<long>(sysdb::ColumnLong(*rows, nColumn)));
                    break;
                case 3: {
                    char szTime[64];
                    xml.AddCell(GetTimeString(static_cast<long>(sysdb::ColumnLong(*rows, nColumn)), szTime,
                                              sizeof(szTime)));
                    break;
                }
                case 4: {
                    double dValue = 0;
                    rows->getDouble(nColumn, dValue);
                    xml.AddCell(static_cast<long long>(dValue));
                    break;
                }
                case 5: {
                    double dValue = 0;
                    rows->getDouble(nColumn, dValue);
                    xml.AddCell(dValue);
                    break;
                }
                case 6:
                    xml.AddCell(CellText(sysdb::ColumnText(*rows, nColumn)));
                    break;
                default:
                    break;
                }
            }
            xml.EndRow();
        }
    }
    return xml.Close(&error);
}

bool StartExportHistoryActivity(CActivityManager& manager, const std::string& sAccountNumber,
                                const std::string& sTarget, const std::string& sExportRoot, CApiError& error,
                                std::shared_ptr<CExportHistory>* pOut)
{
    std::string sDirectory;
    if (!ResolveExportTarget(sExportRoot, sTarget, sDirectory, error))
        return false;
    const CTranslatedLocalizedString description("DESC_EXPORT_HISTORY", sAccountNumber.c_str(), sDirectory.c_str());
    auto pActivity = std::make_shared<CExportHistory>(description.m_sText, sAccountNumber, sDirectory);
    if (!manager.StartActivity(pActivity, error))
        return false;
    if (pOut != nullptr)
        *pOut = pActivity;
    return true;
}
