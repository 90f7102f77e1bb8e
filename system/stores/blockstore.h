// The block-record store scheme shared by the per-directory file store, the
// directory store and the id cache of a backup set.
//
// A store file is a header block followed by slots back to back.  The header
// block (one block long) holds a zero-terminated magic, version 1, the block
// size (128 to 32768) and the CRC-32 of the fields before it, each at the
// offsets the layout names.  A slot is a record header (8-byte magic, state
// byte 0 in use / 1 free, optional prefix bytes, two signed 32-bit key ids,
// data length, Adler-32 of the data, CRC-32 of the prefix, key and length
// fields), the data and zero padding to a multiple of the block size.  All
// integers are little-endian.  There is no directory on disk: the index is
// rebuilt by a scan at open.  Freeing a slot writes its state byte only.
//
// The scan: a record it cannot accept marks the store damaged and the scan
// moves on one block, so the records after it are still found; of two live
// records of one key the one nearer the end of the file wins.  The damaged
// flag lives in memory only, until the next Reset or Load.
//
// CBlockStoreCore keeps the index, the free map, the end offset and the
// remembered position of one open store file and runs the scheme's
// operations over an IBlockFile.  It takes no lock: its owner serialises the
// calls.  Invariants: every indexed offset and every free-map offset is the
// start of a slot at or after the header block and before the end offset;
// the index, the free map and the end offset change only after the file
// write they depend on succeeded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class CApiError;

namespace stores {

// The random-access file a store works on.
class IBlockFile {
public:
    virtual ~IBlockFile() = default;
    // Bytes read (0 at the end), -1 with the error on failure.
    virtual int32_t Read(void* pBuffer, int32_t nLength, CApiError& error) = 0;
    // All bytes written, or false with the error.
    virtual bool Write(const void* pBuffer, int32_t nLength, CApiError& error) = 0;
    // Absolute seek; false with the error.
    virtual bool Seek(int64_t nOffset, CApiError& error) = 0;
    virtual int64_t GetSize() = 0;
};

// Where a compaction writes the copied slots: all bytes or false.
using SlotSink = std::function<bool(const void* pBytes, int32_t nLength, CApiError& error)>;

// The key of an entry in memory: 64-bit ids, so that an id the record's
// signed 32-bit fields cannot hold is never cut to one that names another
// entry.  Only keys that fit (FitsRecord) are written or found.
struct BlockKey {
    int64_t nFirst = 0;
    int64_t nSecond = 0;
    // Both ids fit the record's signed 32-bit key fields.
    bool FitsRecord() const
    {
        return nFirst >= INT32_MIN && nFirst <= INT32_MAX && nSecond >= INT32_MIN && nSecond <= INT32_MAX;
    }
    bool operator<(const BlockKey& o) const
    {
        return nFirst != o.nFirst ? nFirst < o.nFirst : nSecond < o.nSecond;
    }
    bool operator==(const BlockKey& o) const { return nFirst == o.nFirst && nSecond == o.nSecond; }
};

// The decoded record header.
struct BlockRecordHeader {
    uint8_t nState = 0;
    uint8_t nPrefix = 0;  // the prefix byte when the layout has one (the directory store's kind)
    BlockKey key;
    int32_t nLength = 0;
    uint32_t nChecksum = 0;  // Adler-32 of the data
};

// What one kind of store file looks like.
struct BlockStoreLayout {
    const char* pHeaderMagic;  // with its zero byte
    int nHeaderMagicLength;    // including the zero byte
    int nVersionOffset;
    int nBlockSizeOffset;
    int nHeaderCrcOffset;      // the CRC covers bytes 0 to this offset - 1
    int nDefaultBlockSize;     // new stores, and a store whose header is unreadable
    const char* pRecordMagic;  // 8 letters, no terminator
    int nPrefixBytes;          // 0 or 1 bytes between the state byte and the key
    // Whether a record with a sound header is acceptable (length, ids, kind).
    bool (*pfnValidRecord)(const BlockRecordHeader& header);
    // Whether a new slot takes a free slot of exactly its length before the end.
    bool bReuseFreeSlots;
    // The unit named in the failure trail ("cfilestore", ...).
    const char* pszSource;
    // Offset of the header's signed 32-bit in-use flag; -1: the layout has none.
    int nInUseOffset;
    // The longest record data a scan accepts, and the longest slot written
    // or copied (the work buffer grows up to it in steps of 1024 bytes).
    int nMaxDataLength;
    int nMaxSlotLength;
};

// The limits every layout shares.
constexpr int kMinBlockSize = 128;
constexpr int kMaxBlockSize = 32768;
constexpr int kMaxDataLength = 65536;
// The initial work buffer; a slot is assembled in it.
constexpr int kWorkBufferSize = 65536;
// Error type of the failures the stores set themselves.
constexpr int32_t kStoreErrorType = 0x301;

// Record header length of the layout: 8 + 1 + prefix + 4 * 5.
int RecordHeaderSize(const BlockStoreLayout& layout);
// Header length + data length rounded up to the block size.
int64_t SlotLength(const BlockStoreLayout& layout, int nBlockSize, int64_t nDataLength);
// A header block of nBlockSize bytes (the size written into it) into pOut,
// with nInUse as its in-use flag when the layout has one.
void BuildHeader(const BlockStoreLayout& layout, int nBlockSize, char* pOut, int32_t nInUse = 0);
// Checks the first 128 bytes of a header block, in this order: CRC
// ("QVERR_STREAM_CHECKSUM_INVALID"), magic and version 1
// ("RODOZIRIZ_INVALID_FILE_ERR"), block size ("QVERR_INVALID_DELTA_BLOCK_SIZE"
// with the value).  rnBlockSize gets the stored block size before any check.
bool CheckHeaderBlock(const BlockStoreLayout& layout, const char* pBlock, int& rnBlockSize, CApiError& error);
// Encodes the record header (RecordHeaderSize bytes) with its CRC.
void EncodeRecordHeader(const BlockStoreLayout& layout, const BlockRecordHeader& header, char* pOut);
// Decodes a record header: the magic ("QVERR_INVALID_DATA_HEADER") and the
// CRC ("QVERR_STREAM_CHECKSUM_INVALID") must match.  No range checks.
bool ParseRecordHeader(const BlockStoreLayout& layout, const char* pBytes, BlockRecordHeader& header,
                       CApiError& error);

class CBlockStoreCore {
public:
    explicit CBlockStoreCore(const BlockStoreLayout& layout);

    // Forgets the file and every map; block size back to the one of new stores.
    void Reset();
    // The block size of a header block that Load writes (the layout's default
    // until set; a size outside 128 to 32768 means the default).  An
    // unreadable header still falls back to the layout's default.
    void SetNewBlockSize(int nBlockSize);
    // Takes the open file (not owned) and reads it: a file shorter than one
    // default block gets a fresh header block when bWriteHeader (false on a
    // failed write), else it is an empty store.  An unreadable header or a
    // scan that stops on an error does not fail: the error stays in error,
    // bLogged is set, and the store is marked damaged.
    // nNewInUse is the in-use flag of a fresh header block.  LoadedInUse()
    // then gives the flag the header held (read before any check; 1 when the
    // header could not be read at all, 0 for an empty store) or nNewInUse.
    bool Load(IBlockFile* pFile, bool bWriteHeader, CApiError& error, bool& bLogged, int32_t nNewInUse = 0);
    int32_t LoadedInUse() const { return m_nLoadedInUse; }
    // Whether the last Load wrote a fresh header block.
    bool WroteFreshHeader() const { return m_bFreshHeader; }
    // Writes the header block (current block size, the given in-use flag) at 0.
    bool WriteHeader(int32_t nInUse, CApiError& error);
    // Drops the key from the index without touching the file (its record
    // stays on disk; the caller marks the store damaged so a rewrite drops it).
    void ForgetEntry(const BlockKey& key) { m_Index.erase(key); }

    bool HasEntry(const BlockKey& key) const { return m_Index.count(key) != 0; }
    // The data length the entry's record header names; 0 when the key is
    // not indexed or its header cannot be read (a bad header marks the store
    // damaged).
    int32_t EntryLength(const BlockKey& key);
    void ListEntries(std::vector<BlockKey>& vOut) const;
    // Reads the entry's data (checked) into pBuffer of the layout's
    // nMaxDataLength bytes: its length, or -1.  A bad record marks the store
    // damaged.
    int32_t ReadEntry(const BlockKey& key, char* pBuffer, BlockRecordHeader* pHeader, CApiError& error);
    // The same into vOut, grown to the data length.
    int32_t ReadEntry(const BlockKey& key, std::vector<char>& vOut, BlockRecordHeader* pHeader, CApiError& error);
    // Writes the entry: in place when its slot length is unchanged, else a
    // new slot is written first and only then the old one freed, so a failed
    // write leaves the old entry valid; a failed free of the old slot fails
    // the write and marks the store damaged (the entry holds the new data).
    // A slot longer than the work buffer (the layout's nMaxSlotLength) is
    // refused with "QVERR_INVALID_DATA_LEN".
    bool WriteEntry(const BlockKey& key, uint8_t nPrefix, const void* pData, int32_t nLength, CApiError& error);
    // Frees the entry's slot (a missing key: "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR").
    bool DeleteEntry(const BlockKey& key, CApiError& error);
    // Rewrites the entry's record header with the new key; a live record of
    // the new key is freed afterwards so that no scan revives it (a failed
    // free fails the rename and marks the store damaged).
    bool RenameEntry(const BlockKey& oldKey, const BlockKey& newKey, CApiError& error);
    // Copies every live slot with a sound header, in key order, to the sink
    // (after the caller wrote a header block there).  A failed read or sink
    // write ends the copy with false.
    bool CopyLiveSlots(const SlotSink& sink, CApiError& error);

    size_t EntryCount() const { return m_Index.size(); }
    size_t FreeCount() const { return m_FreeMap.size(); }
    bool IsDamaged() const { return m_bDamaged; }
    void SetDamaged() { m_bDamaged = true; }
    int GetBlockSize() const { return m_nBlockSize; }
    int64_t GetEndOffset() const { return m_nEndOffset; }
    const std::map<int64_t, int>& FreeMap() const { return m_FreeMap; }

private:
    bool SeekTo(int64_t nOffset, CApiError& error);
    bool ReadExact(void* pBuffer, int32_t nLength, CApiError& error);
    bool WriteAt(int64_t nOffset, const void* pBytes, int32_t nLength, CApiError& error);
    bool LoadIndex(CApiError& error);
    // The slot length of the record at nOffset: from its header when sound,
    // else one block (the check's text stays in error).
    bool ReadSlotLength(int64_t nOffset, int64_t& rnSlot, CApiError& error);
    bool FreeSlot(int64_t nOffset, int64_t nSlot, CApiError& error);
    // The work buffer at least nLength bytes ("QVERR_NOT_ENOUGH_MEMORY").
    bool GrowWork(int64_t nLength, CApiError& error);
    // Finds, reads and checks the entry's record header (not its data).
    bool ReadEntryHeader(const BlockKey& key, BlockRecordHeader& header, CApiError& error);
    // Reads nLength data bytes following the header and checks them.
    bool ReadEntryData(const BlockRecordHeader& header, char* pBuffer, CApiError& error);
    void Checkpoint(CApiError& error, int nLine) const;

    const BlockStoreLayout& m_Layout;
    IBlockFile* m_pFile = nullptr;
    std::vector<char> m_Work;
    int m_nBlockSize;
    int m_nNewBlockSize;
    int64_t m_nEndOffset = 0;
    int64_t m_nPosition = 0;
    std::map<int64_t, int> m_FreeMap;
    std::map<BlockKey, int64_t> m_Index;
    bool m_bDamaged = false;
    int32_t m_nLoadedInUse = 0;
    bool m_bFreshHeader = false;
};

}  // namespace stores
