// The export's item list "mig_resume" as a run keeps it: created anew with
// its first record, or reopened to resume, and appended to through one
// 65,536-byte buffer.  Reopening reads every whole 52-byte record and cuts
// off a partial record at the end (left by a run killed inside a write), so
// the records appended next start on a record boundary.
//
// One thread (the export's main thread); no locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "activity/migration/migdump.h"
#include "system/streams/filestream.h"

class CMigResumeFile {
public:
    CMigResumeFile();

    // Creates or truncates sPath write-only (mode 0600) and writes the first
    // record: nKind, nAccountId, nClientId, every other field 0.  False with
    // the error, the path appended.
    bool Create(const std::string& sPath, int64_t nKind, int64_t nAccountId, int64_t nClientId, CApiError& error);

    // Opens sPath read-write (created when missing, never truncated), reads
    // its whole records into rRecords (the first record included), cuts the
    // file after the last whole record and leaves the position at the end.
    // False with the error (the path appended) when the file does not open,
    // cannot be read, cut or positioned; rRecords then holds what was read.
    bool Reopen(const std::string& sPath, std::vector<ExportItem>& rRecords, CApiError& error);

    // Buffers the item's record, writing the buffer first when it is full.
    // False with the error (the path appended) when that write fails.
    bool Append(const ExportItem& item, CApiError& error);
    // Writes the buffered records.  False with the error, the path appended.
    bool Flush(CApiError& error);
    // Flushes, then closes; true when nothing is open.
    bool Close(CApiError& error);

    bool IsOpen() const { return m_file.IsOpen(); }
    const std::string& Path() const { return m_sPath; }

private:
    bool Fail(CApiError& error);

    std::string m_sPath;
    CQvBinaryFileStream m_file;
    std::vector<unsigned char> m_buffer;
    size_t m_nLength = 0;
};
