// The export's account of finished items.
#include "activity/migration/migledger.h"

#include "activity/migration/migdumpwriter.h"

MigSetStatistics& CMigExportLedger::Entry(const ExportItem& item)
{
    MigSetStatistics& stats = m_Sets[SetKey(item.m_nAccountId, item.m_nClientId, item.m_nSetId)];
    stats.m_nAccountId = item.m_nAccountId;
    stats.m_nClientId = item.m_nClientId;
    stats.m_nSetId = item.m_nSetId;
    return stats;
}

bool CMigExportLedger::Account(const ExportItem& item, DumpHeader& header, CMigDumpWriter& writer, CApiError& error)
{
    using namespace migdump;
    const double dStored = static_cast<double>(item.m_nStoredSize);
    const double dProtected = static_cast<double>(item.m_nProtectedSize);
    const bool bGeneration = item.m_nGeneration >= 1;
    switch (item.m_nKind) {
    case kItemLibraryFile:
        header.m_nLibraryCount += 1;
        header.m_nLibraryBytes += item.m_nStoredSize;
        break;
    case kItemFile:
    case kItemDeltaBase: {
        header.m_nItemCount += 1;
        header.m_nItemBytes += item.m_nStoredSize;
        MigSetStatistics& stats = Entry(item);
        stats.m_dStoredBytes += dStored;
        if (bGeneration) {
            stats.m_nFiles += 1;
            stats.m_dFileSize += dProtected;
        }
        break;
    }
    case kItemLinkedFile: {
        unsigned char* p = writer.BeginRecord(kRecordLibraryLink, kLibraryLinkRecordSize, error);
        if (p == nullptr)
            return false;
        const int64_t fields[8] = {item.m_nAccountId,   item.m_nClientId, item.m_nSetId,      item.m_nApplicationId,
                                   item.m_nDirectoryId, item.m_nFileId,   item.m_nGeneration, item.m_nLibraryId};
        WriteS32Fields(p, fields, 8);
        header.m_nItemCount += 1;
        header.m_nItemBytes += item.m_nStoredSize;
        MigSetStatistics& stats = Entry(item);
        stats.m_nLinks += 1;
        stats.m_dLinkSize += dProtected;
        stats.m_dStoredBytes += dStored;
        break;
    }
    case kItemDelta: {
        header.m_nItemCount += 1;
        header.m_nItemBytes += item.m_nStoredSize;
        MigSetStatistics& stats = Entry(item);
        if (bGeneration) {
            stats.m_nDeltaFiles += 1;
            stats.m_dDeltaSize += dProtected;
            stats.m_dStoredBytes += dStored;
        } else {
            stats.m_dOtherBytes += dStored;
        }
        break;
    }
    case kItemDescription: {
        MigSetStatistics& stats = Entry(item);
        stats.m_nObjects += item.m_nLibraryId;
        stats.m_dDescriptionSize += dStored;
        break;
    }
    default:
        break;
    }
    return true;
}

bool CMigExportLedger::Resume(const std::vector<ExportItem>& records, DumpHeader& header, CMigDumpWriter& writer,
                              CApiError& error)
{
    using namespace migdump;
    for (const ExportItem& item : records) {
        if (!Account(item, header, writer, error))
            return false;
        if (item.m_nKind == kItemLibraryFile)
            m_ExportedLibraries.insert(item.m_nLibraryId);
        else if (item.m_nKind == kItemFile || item.m_nKind == kItemDeltaBase || item.m_nKind == kItemDelta ||
                 item.m_nKind == kItemLinkedFile)
            // Every recorded stored file, whatever its kind: a resumed run
            // that copied one again would count it twice.
            m_ExportedFiles.insert(FileKey(item.m_nClientId, item.m_nSetId, item.m_nFileId, item.m_nGeneration));
        else if (item.m_nKind == kItemDescription)
            m_ExportedFolders.insert(FolderKey(item.m_nClientId, item.m_nSetId, item.m_nApplicationId,
                                               item.m_nDirectoryId));
        if (item.m_nKind == kItemLinkedFile)
            m_ReferencedLibraries.insert(item.m_nLibraryId);
    }
    return true;
}

int CMigExportLedger::ScanState() const
{
    if (!m_ExportedLibraries.empty())
        return 2;
    return m_ExportedFiles.empty() && m_ExportedFolders.empty() ? 0 : 1;
}

bool CMigExportLedger::WriteSetStatistics(CMigDumpWriter& writer, CApiError& error) const
{
    for (const auto& entry : m_Sets) {
        unsigned char* p = writer.BeginRecord(migdump::kRecordSetStatistics, kSetStatisticsRecordSize, error);
        if (p == nullptr)
            return false;
        WriteSetStatisticsRecord(entry.second, p);
    }
    return true;
}
