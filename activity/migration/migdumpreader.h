// The reader of a migration dump "mig_db" as every import reads it: the
// header checked (digest, kind, version, language), the body digest checked
// in one pass, the block index loaded, then the records of one type decoded
// block by block.  Nothing is read past a block or past its buffer: a block
// longer than migdump::kBlockSize is refused, and a record that runs past
// the end of its block stops the reading with an error.
//
// One thread at a time; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "activity/migration/migdumpwriter.h"

// A bounded view of one block's bytes.  Each getter advances past its field;
// a field that does not fit the bytes left gives 0 (or an empty text) and
// marks the cursor overrun, after which every getter gives 0.
class CMigRecordCursor {
public:
    CMigRecordCursor(const unsigned char* pData, size_t nLength) : m_pData(pData), m_nLength(nLength) {}

    int64_t S32();
    int64_t S64();
    double F64();
    // A NUL-ended text; overrun when no NUL lies within the bytes left.
    std::string Text();
    // nSize raw bytes into pOut (zero-filled on overrun).
    void Bytes(unsigned char* pOut, size_t nSize);
    void Skip(size_t nSize);

    bool Overrun() const { return m_bOverrun; }
    size_t Position() const { return m_nPosition; }
    size_t Left() const { return m_nLength - m_nPosition; }

private:
    const unsigned char* Take(size_t nSize);

    const unsigned char* m_pData;
    size_t m_nLength;
    size_t m_nPosition = 0;
    bool m_bOverrun = false;
};

class CMigDumpReader {
public:
    // Opens sPath, checks its header for an import of nKind (ReadDumpHeader's
    // errors), the language code against nLanguage
    // ("QVERR_EXTFS_INVALID_FILE_TYPE"), the body digest (VerifyDumpBody's
    // errors) and loads the block index: none when the block count is below
    // 1; "QVERR_SHORT_FILE_HEADER_READ" when the index is cut short;
    // "QVERR_MIG_BLOCK_TOO_LARGE" for an entry whose length is negative or
    // above kBlockSize.  Every error carries sPath.
    bool Open(const std::string& sPath, int64_t nKind, int64_t nLanguage, CApiError& error);

    // Decodes every record of nType in index order: for each block of that
    // type its bytes are read in one read and fnRecord is called once per
    // record the entry counts, with a cursor over the block's bytes left.
    // fnRecord decodes one record and returns false to stop with its own
    // error.  Errors (with the path): "QVERR_SHORT_FILE_HEADER_READ" when a
    // block cannot be read whole; "QVERR_MIG_RECORD_OUT_OF_BLOCK" when a
    // record runs past its block.  No block of the type: true, no call.
    bool ReadRecords(int64_t nType, const std::function<bool(CMigRecordCursor&, CApiError&)>& fnRecord,
                     CApiError& error);

    const DumpHeader& Header() const { return m_header; }
    const std::vector<DumpIndexEntry>& Index() const { return m_index; }
    const std::string& Path() const { return m_sPath; }

private:
    bool Fail(CApiError& error, const char* pszKey);

    std::string m_sPath;
    CQvBinaryFileStream m_file;
    DumpHeader m_header;
    std::vector<DumpIndexEntry> m_index;
    std::vector<unsigned char> m_buffer;
};
