#include "activity/deletion/deletelogbatch.h"

#include <iterator>
#include <utility>

#include "extendfs/dataheader.h"
#include "ombrixapi/apierror.h"

namespace deletion {

namespace {

bool SameGeneration(const PendingFileDelete& row, const FileDeleteLogRecord& record)
{
    return row.file_name == record.file_name && row.backup_time == record.backup_time &&
           row.modify_time == record.modify_time && row.file_size == record.file_size;
}

}  // namespace

std::vector<PendingFileDelete> CPendingDeleteRows::Take(const FileDeleteLogContext& context,
                                                        const std::string& sDirName, const LogReport& report)
{
    if (!m_bLoaded) {
        m_bLoaded = true;
        std::vector<PendingFileDelete> rows;
        CApiError error;
        if (g_GDPRManager.FindPendingDeletes(
                GenerationDeleteRecord(context, std::string(), std::string(), extendfs::CDataHeader()), rows, error)) {
            for (PendingFileDelete& row : rows)
                m_ByDirectory[row.dir_name].push_back(std::move(row));
        } else {
            report(error);
        }
    }
    const auto it = m_ByDirectory.find(sDirName);
    if (it == m_ByDirectory.end())
        return {};
    std::vector<PendingFileDelete> rows = std::move(it->second);
    m_ByDirectory.erase(it);
    return rows;
}

void CPendingDeleteRows::Return(const std::string& sDirName, std::vector<PendingFileDelete> rows)
{
    if (rows.empty())
        return;
    std::vector<PendingFileDelete>& kept = m_ByDirectory[sDirName];
    kept.insert(kept.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

CDeleteLogBatch::CDeleteLogBatch(const FileDeleteLogContext& context, std::string sDirName,
                                 CPendingDeleteRows& pending, Report report)
    : m_Context(context), m_sDirName(std::move(sDirName)), m_Pending(pending), m_Report(std::move(report))
{
}

CDeleteLogBatch::~CDeleteLogBatch()
{
    Finish();
    m_Pending.Return(m_sDirName, std::move(m_Earlier));
}

size_t CDeleteLogBatch::Add(const std::string& sFileName, const extendfs::CDataHeader& header)
{
    Entry entry;
    entry.record = GenerationDeleteRecord(m_Context, m_sDirName, sFileName, header);
    m_Entries.push_back(std::move(entry));
    return m_Entries.size() - 1;
}

void CDeleteLogBatch::Write()
{
    if (m_nWritten >= m_Entries.size())
        return;
    if (!m_bTaken) {
        m_bTaken = true;
        m_Earlier = m_Pending.Take(m_Context, m_sDirName, m_Report);
    }
    std::vector<FileDeleteLogRecord> records;
    std::vector<size_t> pending;
    for (size_t i = m_nWritten; i < m_Entries.size(); ++i) {
        Entry& entry = m_Entries[i];
        bool bTaken = false;
        for (auto it = m_Earlier.begin(); it != m_Earlier.end(); ++it) {
            if (SameGeneration(*it, entry.record)) {
                entry.nRowId = it->idx_id;
                m_Earlier.erase(it);
                bTaken = true;
                break;
            }
        }
        if (!bTaken) {
            records.push_back(entry.record);
            pending.push_back(i);
        }
    }
    m_nWritten = m_Entries.size();
    m_bWroteRows = m_bWroteRows || !records.empty();
    std::vector<int64_t> ids;
    CApiError error;
    if (!g_GDPRManager.WritePendingDeletes(records, ids, error))
        m_Report(error);
    for (size_t k = 0; k < pending.size(); ++k)
        m_Entries[pending[k]].nRowId = ids[k];
}

void CDeleteLogBatch::Gone(size_t nEntry)
{
    if (nEntry < m_Entries.size())
        m_Entries[nEntry].bGone = true;
}

void CDeleteLogBatch::Finish()
{
    std::vector<int64_t> gone;
    std::vector<int64_t> stayed;
    for (size_t i = 0; i < m_nWritten && i < m_Entries.size(); ++i)
        (m_Entries[i].bGone ? gone : stayed).push_back(m_Entries[i].nRowId);
    m_Entries.clear();
    m_nWritten = 0;
    CApiError error;
    if (!g_GDPRManager.SettlePendingDeletes(gone, stayed, error))
        m_Report(error);
}

void CDeleteLogBatch::Close(bool bConfirmEarlier)
{
    Finish();
    if (!bConfirmEarlier)
        return;
    if (!m_bTaken) {
        // Nothing was written: everything an earlier attempt logged here
        // went before it was cut short.
        m_bTaken = true;
        m_Earlier = m_Pending.Take(m_Context, m_sDirName, m_Report);
    }
    std::vector<int64_t> earlier;
    for (const PendingFileDelete& row : m_Earlier)
        earlier.push_back(row.idx_id);
    m_Earlier.clear();
    CApiError error;
    if (!g_GDPRManager.SettlePendingDeletes(earlier, {}, error))
        m_Report(error);
}

}  // namespace deletion
