// The files an export run keeps on its main thread, put together: the dump
// (writer), the item list (resume file) and the accounting (ledger).
//
//   Open    creates the dump; with the resume option and an item list of
//           this same export (its first record names the export's kind,
//           account and client) that recorded more than its first record,
//           replays the list (counters, statistics, link records, resume
//           sets) and appends to it; otherwise starts a new list and clears
//           mig_root and mig_lib (ClearExportTrees).
//   Drain   records finished items (list and ledger) and the library file
//           rows the scan found, then writes the list out.
//   Finish  writes the set statistics and the table rows, closes the dump
//           and the list.
// A run that stops before Finish leaves the list with every drained item
// and a dump that no import takes; the next run with the resume option ends
// with the dump of an uninterrupted export.
//
// One thread (the export's main thread); no locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "activity/migration/migdumpwriter.h"
#include "activity/migration/migledger.h"
#include "activity/migration/migresume.h"
#include "activity/migration/migtables.h"

class CApiErrorHolder;

class CMigExportDump {
public:
    // sDirectory ends with a separator; nLanguage: DumpLanguageCode of the
    // server.  bKeepTrees (a move): the copy trees are never cleared, since
    // a file moved out may have its only copy there, and a list of this
    // same export is replayed and appended to even with its first record
    // alone.  False with the error when the dump or a new list cannot be
    // made, or a replayed link record cannot be written.  The clearing's
    // failures go to pHolder and do not fail the open.
    bool Open(const MigExportSubject& subject, const std::string& sDirectory, int64_t nLanguage, bool bResume,
              bool bKeepTrees, CApiErrorHolder* pHolder, CApiError& error);

    // False with the error (the list's or the dump's path) at the first
    // write that fails.
    bool Drain(const std::vector<ExportItem>& items, const std::vector<MigLibraryFileRow>& libraries,
               CApiError& error);

    // False with the error of the tables, the dump's close or the list's.
    bool Finish(const MigExportSubject& subject, CApiError& error);

    // 0 fresh, 1 files were copied, 2 library files were begun.
    int ScanState() const { return m_ledger.ScanState(); }
    const CMigExportLedger& Ledger() const { return m_ledger; }
    const DumpHeader& Header() { return m_writer.Header(); }

private:
    CMigDumpWriter m_writer;
    CMigResumeFile m_list;
    CMigExportLedger m_ledger;
};
