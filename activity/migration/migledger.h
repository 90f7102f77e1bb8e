// The export's account of finished items: the dump header's four counters,
// the set statistics per (account, client, set) and the resume sets that a
// later run needs (exported library ids, exported files, referenced library
// ids).  The same accounting serves the items of a run as they are drained
// and the records of mig_resume that a resumed run reads back, so a resumed
// export ends with the counters and records of an uninterrupted one.
//
// Item kinds: 101 library file copied, 102 stored file copied, 103 stored
// file linking to a library file, 104 and 105 delta data, 120 a directory
// description the scan wrote.
//
// One thread (the export's main thread); no locks.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "activity/migration/migdump.h"
#include "activity/migration/migrecords.h"

class CMigDumpWriter;

namespace migdump {

constexpr int64_t kItemLibraryFile = 101;
constexpr int64_t kItemFile = 102;
constexpr int64_t kItemLinkedFile = 103;
constexpr int64_t kItemDeltaBase = 104;  // header flag 0x8000
constexpr int64_t kItemDelta = 105;      // header flag 0x4000
constexpr int64_t kItemDescription = 120;

}  // namespace migdump

class CMigExportLedger {
public:
    using SetKey = std::tuple<int64_t, int64_t, int64_t>;          // account, client, set
    using FileKey = std::tuple<int64_t, int64_t, int64_t, int64_t>;  // client, set, file, generation
    using FolderKey = std::tuple<int64_t, int64_t, int64_t, int64_t>;  // client, set, application, directory

    // Accounts one item into the header's counters and the set statistics;
    // a kind-103 item also gets its library link record in the dump (false
    // with the writer's error when that fails; nothing is counted then).
    // Other kinds (the first record of mig_resume among them) change nothing.
    bool Account(const ExportItem& item, DumpHeader& header, CMigDumpWriter& writer, CApiError& error);

    // Accounts the records of a resumed mig_resume and fills the resume sets:
    // library ids of kind 101, stored files of kinds 102 to 105, referenced
    // library ids of kind 103, folders of kind 120.  False as Account.
    bool Resume(const std::vector<ExportItem>& records, DumpHeader& header, CMigDumpWriter& writer,
                CApiError& error);

    // 2 when library files were exported, else 1 when files or folders
    // were, else 0.
    int ScanState() const;

    // Writes one set statistics record per set, in ascending key order.
    bool WriteSetStatistics(CMigDumpWriter& writer, CApiError& error) const;

    const std::map<SetKey, MigSetStatistics>& SetStatistics() const { return m_Sets; }
    const std::set<int64_t>& ExportedLibraries() const { return m_ExportedLibraries; }
    const std::set<FileKey>& ExportedFiles() const { return m_ExportedFiles; }
    const std::set<int64_t>& ReferencedLibraries() const { return m_ReferencedLibraries; }
    const std::set<FolderKey>& ExportedFolders() const { return m_ExportedFolders; }

private:
    MigSetStatistics& Entry(const ExportItem& item);

    std::map<SetKey, MigSetStatistics> m_Sets;
    std::set<int64_t> m_ExportedLibraries;
    std::set<FileKey> m_ExportedFiles;
    std::set<int64_t> m_ReferencedLibraries;
    std::set<FolderKey> m_ExportedFolders;
};
