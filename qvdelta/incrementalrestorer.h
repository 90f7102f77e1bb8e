// The block restorers of delta-coded files, for clients that already hold
// part of the file (a disk image, say) and want blocks instead of a stream.
//
// CIncrementalDeltaRestorer returns the blocks of the requested generation
// that differ from those of its base generation (every block when the base
// is 0).  CFileLevelDeltaRestorer returns a range of blocks of one
// generation and keeps its chain open from one request to the next (the
// restorer factory holds it for one file and generation).
//
// Both work with output type 7 only (kRestoreBlockAccess):
//   Open(key, 7, err, holder, nExtra)   index base = entries - nExtra
//   Read(buffer, size >= 32768, eof, err) until eof
//   Close()
// Read first returns the header piece: the stored header re-encoded in the
// current version (flags without 0x2000C000, with 0x8000), then the UTF-16
// name for type 1, for every other type the 16-byte signature when the file
// has one, then the ACL (cut so that header, name and ACL stay within 32768
// bytes).  Then one RestoreBlockRecord per block, little-endian:
//   0 type byte, 1 encryption type of the delta file holding the block,
//   2 stored size n (4), 6 block number (8), 14 the n stored bytes
// A record larger than the caller's size arrives in pieces over several
// reads.  Resume: SetSkipBytes discards the first bytes of that stream; the
// header piece counts whole, and a block of which at least its size + 10240
// bytes are skipped is not read.
//
// The chain: the newest generation's delta file, then older generations
// opened as entries lead into them (each once per Open), newest first.
// Unchanged blocks, with the base generation's chain beside it:
//   - the requested and the base generation lead (newest first in the
//     file's generation list) to the same master: the block is unchanged
//     when it resolves to the same generation and block number;
//   - otherwise when it resolves to a delta file of the same name and the
//     same block number.
//
// Errors (type 0x301, failure point and path in the text): a buffer under
// 32768 bytes ("QVERR_RESTORE_BUFFER_TOO_SMALL"), a negative or oversized
// stored size ("QVERR_INVALID_DELTA_BLOCK_SIZE"), the chain walk's errors
// ("QVERR_INVALID_REQUESTED_BLOCK_INDEX", "QVERR_INVALID_NEW_DELTA_BLOCK_INDEX",
// "QVERR_DELTA_BLOCK_LOOP", "QVERR_DELTA_LINK_LOOP"), any other output type
// ("QVERR_NOT_OPEN_FOR_BLOCK_ACCESS"): Read returns -1 and the restorer stays
// open.  A base whose entry count differs from the requested generation's
// fails Open without error text.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "extendfs/dataheader.h"
#include "qvdelta/restorer.h"

class CDeltaFileReader;
class CIncrementalDeltaReader;

class CIncrementalDeltaRestorer : public CGenericRestorer {
public:
    // Bytes of the record header in front of each block.
    static constexpr int kRecordHeader = 14;
    // The largest stored block: 64 KiB of data and a cipher block.
    static constexpr int kMaxStoredBlock = 65552;
    // Each entry stands for this many bytes of the file's data.
    static constexpr int64_t kEntryDataSize = 65536;

    // nBaseGeneration: the generation the client holds (0: none, every
    // block is returned).
    CIncrementalDeltaRestorer(CBasicPathManager* pPathManager, int64_t nBaseGeneration);
    ~CIncrementalDeltaRestorer() override;

    bool Open(const StoredFileKey& key, int nOutputType, CApiError& error, QvDataReaderRef* pHolder,
              int64_t nExtra) override;
    int Read(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error) override;
    void Close() override;
    bool UsesSequentialReads() override { return false; }

    int64_t GetBaseGeneration() const { return m_nBaseGeneration; }
    // After Open with a base: the requested and the base generation lead to
    // the same master in the file's generation list (newest first), so the
    // chain positions of the two compare directly.
    bool SharesMaster() const { return m_bSameSegment; }

    // The newest generation's reader; only while open for type 7, else
    // "QVERR_NOT_OPEN_FOR_BLOCK_ACCESS" and null.
    CIncrementalDeltaReader* GetTopDeltaReader(CApiError& error);
    // The reader that stores entry nEntry's block of the newest delta file,
    // its position in the chain (0 the newest) and the block's number there;
    // null with the error.  Opens older generations as needed.
    CIncrementalDeltaReader* LocateBlock(int64_t nEntry, int& nPosition, int64_t& nBlock, CApiError& error);

protected:
    enum State { kHeaderStep = 0, kAclLeft = 1, kBlocks = 3, kClosed = 8 };

    // Open's steps shared with the file-level class: key, type, extra value;
    // the chain opened when empty (type 7); the top entry count and the index
    // base.  False with the error (or, for the base check, without text).
    bool OpenCommon(const StoredFileKey& key, int nOutputType, CApiError& error, QvDataReaderRef* pHolder,
                    int64_t nExtra);
    // Releases chain, base, sets and reader holder; state closed.
    void Reset();

    // Read's frame: refuses a buffer under 32768 bytes, runs Body while the
    // skip count discards bytes, then once more with the full size.
    int SkipLoop(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error);
    // One run: the header piece, or the next piece of one record, or 0 with
    // bEof; -1 with the error.
    virtual int Body(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error);
    // The header piece straight into pBuffer (which holds at least 32768
    // bytes): its length, or -1.
    int HeaderStep(unsigned char* pBuffer, CApiError& error);
    // Copies the next piece of the record in progress (at most nSize bytes);
    // bDone when it was its last.
    int CopyRecord(unsigned char* pBuffer, int nSize, bool& bDone);
    // Lays out the record of block nBlock of reader r in the work buffer
    // (the block read unless a resume skips it) with block number nNumber.
    bool PrepareRecord(CIncrementalDeltaReader& reader, int64_t nBlock, int64_t nNumber, CApiError& error);
    bool RequireBlockAccess(CApiError& error);
    void Fail(CApiError& error, const char* pszKey, int nLine);
    void AddContext(CApiError& error, int nLine);

    int64_t m_nBaseGeneration;
    StoredFileKey m_Key;
    int m_nOutputType = 0;
    int m_nState = kClosed;
    int64_t m_nExtra = 0;
    int64_t m_nTopEntries = 0;
    int64_t m_nEntryCounter = 0;
    int64_t m_nIndexBase = 0;
    std::string m_sPath;

    // Work buffer: the record in progress (header and block).
    std::vector<unsigned char> m_Work;
    int m_nRecordLength = 0;
    int m_nRecordDone = 0;

    QvDataReaderRef* m_pHolder = nullptr;
    extendfs::CDataHeader m_Header;
    bool m_bSignature = false;
    unsigned char m_Signature[kRestoreSignatureSize] = {};
    // Newest generation first.
    std::vector<std::unique_ptr<CIncrementalDeltaReader>> m_Chain;

private:
    bool OpenChain(CApiError& error);
    bool OpenBase(CApiError& error);
    // Opens generation nGeneration and appends it to the chain.
    CDeltaFileReader* OpenOlder(int64_t nGeneration, CApiError& error);
    // Whether entry nEntry resolves to the same stored block in both chains.
    bool Unchanged(int64_t nEntry, CIncrementalDeltaReader*& pReader, int64_t& nBlock, CApiError& error,
                   bool& bFailed);

    std::set<int64_t> m_Visited;
    std::unique_ptr<CIncrementalDeltaRestorer> m_pBase;
    bool m_bSameSegment = false;
    int32_t m_nRequestedPosition = -1;
    int32_t m_nBasePosition = -1;
};

class CFileLevelDeltaRestorer : public CIncrementalDeltaRestorer {
public:
    // The range counts entries of the newest delta file from the first one
    // that stands for the file's data.
    CFileLevelDeltaRestorer(CBasicPathManager* pPathManager, int64_t nFirstBlock, int64_t nBlockCount);

    // Keeps the chain of an earlier Open of the same file and generation.
    bool Open(const StoredFileKey& key, int nOutputType, CApiError& error, QvDataReaderRef* pHolder,
              int64_t nExtra) override;
    int Read(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error) override;
    // Only marks the restorer closed: the chain stays open for the next Open.
    void Close() override;
    bool UsesSequentialReads() override { return true; }

    // The range of the next request.
    void SetBlockRange(int64_t nFirstBlock, int64_t nBlockCount);

protected:
    int Body(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error) override;

private:

    // The range as asked for, and its first block once the offset is known.
    int64_t m_nRequestedFirst;
    int64_t m_nFirstBlock = 0;
    int64_t m_nBlockCount;
    int64_t m_nCurrentBlock = 0;
    int64_t m_nBlockOffset = 0;
    bool m_bFirstRead = true;
};
