// An export run's dump, item list and accounting.
#include "activity/migration/migexportdump.h"

#include "activity/migration/migcopy.h"
#include "ombrixapi/apierror.h"

bool CMigExportDump::Open(const MigExportSubject& subject, const std::string& sDirectory, int64_t nLanguage,
                          bool bResume, bool bKeepTrees, CApiErrorHolder* pHolder, CApiError& error)
{
    m_ledger = CMigExportLedger();
    if (!m_writer.OpenDump(sDirectory, subject.m_nKind, nLanguage, error))
        return false;
    const std::string sList = sDirectory + migdump::kResumeFile;
    if (bResume) {
        std::vector<ExportItem> records;
        CApiError listError;
        // A list that cannot be read back, or one of another export, is
        // nothing to resume from.
        if (m_list.Reopen(sList, records, listError) && !records.empty() &&
            records[0].m_nKind == subject.m_nKind && records[0].m_nAccountId == subject.m_nAccountId &&
            records[0].m_nClientId == subject.m_nClientId) {
            if (!m_ledger.Resume(records, m_writer.Header(), m_writer, error))
                return false;
            if (m_ledger.ScanState() != 0 || bKeepTrees)
                return true;
        }
        m_ledger = CMigExportLedger();
        CApiError ignored;
        m_list.Close(ignored);
        // Replayed link records of a list that is dropped: the dump starts
        // over as well.
        if (!m_writer.OpenDump(sDirectory, subject.m_nKind, nLanguage, error))
            return false;
    }
    if (!m_list.Create(sList, subject.m_nKind, subject.m_nAccountId, subject.m_nClientId, error))
        return false;
    if (!bKeepTrees)
        ClearExportTrees(sDirectory, pHolder);
    return true;
}

bool CMigExportDump::Drain(const std::vector<ExportItem>& items, const std::vector<MigLibraryFileRow>& libraries,
                           CApiError& error)
{
    for (const ExportItem& item : items)
        if (!m_list.Append(item, error) || !m_ledger.Account(item, m_writer.Header(), m_writer, error))
            return false;
    if (!m_list.Flush(error))
        return false;
    for (const MigLibraryFileRow& row : libraries) {
        unsigned char* p = m_writer.BeginRecord(migdump::kRecordLibraryFile, kLibraryFileRecordSize, error);
        if (p == nullptr)
            return false;
        WriteLibraryFileRecord(row, p);
    }
    return true;
}

bool CMigExportDump::Finish(const MigExportSubject& subject, CApiError& error)
{
    if (!m_ledger.WriteSetStatistics(m_writer, error) || !ExportTables(subject, m_writer, nullptr, error) ||
        !m_writer.CloseDump(error))
        return false;
    return m_list.Close(error);
}
