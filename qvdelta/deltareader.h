// Readers of one stored delta (or master) file: Open finds the delta header
// and the reconstruction info at the end of the file and derives the block
// offsets; ReadBlock hands out any stored block, checked against the file's
// size and against the block's Adler-32.
//
//   CDeltaReader reader(pFS);
//   if (!reader.Open(sPath, pExpectedIv, err, nullptr)) ...
//   std::vector<unsigned char> block(reader.m_Info.m_Sizes.GetAt(n));
//   if (!reader.ReadBlock(n, block.data(), err, false)) ...
//
// Layout of a delta file (little-endian): data header, name and ACL, the
// blocks (block n at offset[n], size[n] bytes), the delta header (16, 36 or
// 40 bytes by the data header's delta kind), the reconstruction info, the
// info size S (8 bytes for kind 2, else 4: delta header plus info), and with
// file flag 0x2000 a 16-byte tail.
//
// Invariants: offset[0] is the delta header's data offset and offset[n+1] =
// offset[n] + size[n], checked for overflow; ReadBlock never reads outside
// the file; the cached position is the offset just past the last block read
// (0 when unknown, after Open and after a failed read).  Every failure goes
// to the caller's error (type 0x301); those of Open and ReadBlock carry the
// path.
// No locks: one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "qvdelta/deltainfo.h"
#include "util/charbuffer.h"
#include "util/files/qvvector.h"

class CApiError;
class CGenericRestorer;
class QvDataReader;
class QvDataReaderRef;

namespace extendfs {
class CExtendFSManager;
}

// File flags of delta chains.
constexpr uint64_t kDeltaFileFlag = 0x4000;
constexpr uint64_t kMasterFileFlag = 0x8000;
constexpr uint64_t kSignatureTailFlag = 0x2000;

// What the two readers share: the open file, its headers, its info and its
// block offsets, and the steps of Open and ReadBlock.
class CDeltaFileReader {
public:
    // Releases the data reader.
    ~CDeltaFileReader();
    CDeltaFileReader(const CDeltaFileReader&) = delete;
    CDeltaFileReader& operator=(const CDeltaFileReader&) = delete;

    // Releases the data reader, empties the info and the offsets, position 0;
    // the reader may be opened again.
    void Close();

    bool IsOpen() const { return m_pHolder != nullptr; }
    const std::string& GetPath() const { return m_sPath; }
    QvDataReaderRef* GetHolder() const { return m_pHolder; }

    // Read directly by the callers while open.
    extendfs::CDataHeader m_DataHeader;
    extendfs::CDeltaHeader m_DeltaHeader;
    CReconstructInfo m_Info;
    // Blocks + 1 offsets.
    CQvVector<int64_t> m_Offsets;

protected:
    // The offset table's page, cut for small files to the count rounded up
    // to a multiple of this.
    static constexpr uint64_t kOffsetPageStep = 128;
    // The work buffer: 32 KiB at construction; the info is read in chunks
    // of at least kInfoChunk bytes.
    static constexpr uint64_t kWorkBuffer = 32768;
    static constexpr uint64_t kInfoChunk = 16536;

    explicit CDeltaFileReader(extendfs::CExtendFSManager* pFS);

    // Open's steps.  pHolder null: the path is opened for reading through
    // the file system; otherwise the holder is shared (a reference added)
    // and its reader rewound.  pPrefix (1024 bytes or null) receives the
    // file's first bytes, read without checking.  Every failure's text
    // names sPath.
    bool OpenFile(const std::string& sPath, const unsigned char* pExpectedIv, CApiError& err,
                  QvDataReaderRef* pHolder, unsigned char* pPrefix);

    // ReadBlock(n) up to the seek: checks and the block's range.  nLength
    // is the block's length once the index and the range passed (0 before).
    // True with bDone when nothing is to be read (an empty block, or a block
    // of a file without checksums whose bytes the caller does not need).
    bool CheckBlock(int64_t nIndex, bool bNoData, int64_t& nStart, int64_t& nLength, bool& bDone, CApiError& err);
    // Seeks to nStart (relative to the cached position when bRelative),
    // reads nLength bytes and checks them against the block's checksum.
    bool ReadChecked(int64_t nIndex, int64_t nStart, int64_t nLength, bool bRelative, void* pBuffer,
                     CApiError& err);

    int64_t m_nPosition = 0;

private:
    // OpenFile's steps, whose failures may not name the file yet.
    bool OpenSteps(const std::string& sPath, const unsigned char* pExpectedIv, CApiError& err,
                   QvDataReaderRef* pHolder, unsigned char* pPrefix);
    // Decodes the delta header and the info from nFromEnd bytes before the
    // end of the file, then builds the offsets.
    bool ReadInfo(int64_t nFromEnd, CApiError& err);
    bool BuildOffsets(CApiError& err);
    // Reads until nLength bytes came or the data ends; the bytes read, -1
    // on a failed read.
    int64_t ReadFully(void* pBuffer, int64_t nLength, CApiError& err);
    QvDataReader* Reader() const;

    extendfs::CExtendFSManager* m_pFS;
    QvDataReaderRef* m_pHolder = nullptr;
    std::string m_sPath;
    CCharBuffer m_Buffer;
};

// The general reader: delta restorer, optimiser, healing, validation,
// archiving, replication and file restore.
class CDeltaReader : public CDeltaFileReader {
public:
    explicit CDeltaReader(extendfs::CExtendFSManager* pFS);
    virtual ~CDeltaReader();

    // Opens the stored file sPath (pHolder null) or works over the caller's
    // open reader (pHolder, shared; the path then only names the file in
    // errors).  pExpectedIv (16 bytes) when given must equal the data
    // header's IV ("QVERR_DELTA_HAS_UNEXPECTED_IV": Open fails).  A file
    // without the delta and master flags fails ("RODOZIRIZ_NO_QVDELTA_FILE_ERR").
    bool Open(const std::string& sPath, const unsigned char* pExpectedIv, CApiError& err,
              QvDataReaderRef* pHolder);

    // Copies block n's stored bytes (m_Info.m_Sizes[n] of them) into
    // pBuffer after checking them.  bNoData: the caller only counts bytes,
    // so a block of a file without checksums is not read.
    bool ReadBlock(int64_t nIndex, void* pBuffer, CApiError& err, bool bNoData);
};

// One block handed out by the incremental reader: the caller's buffer and
// the block's length.
struct SDeltaBlockRecord {
    void* pData = nullptr;  // sized by the caller from the block's size
    int64_t nLength = 0;    // set once the index and the range are checked
};

// The reader the incremental and file-level restorers create for each file
// of their chain: opens by path only, keeps its owner's base value and the
// file's first 1024 bytes, and seeks as its owner asks
// (CGenericRestorer::UsesSequentialReads: relative to the cached position).
class CIncrementalDeltaReader : public CDeltaFileReader {
public:
    static constexpr int kPrefixSize = 1024;

    // pOwner must outlive the reader.
    CIncrementalDeltaReader(CGenericRestorer* pOwner, extendfs::CExtendFSManager* pFS, int64_t nBase);
    virtual ~CIncrementalDeltaReader();

    // As CDeltaReader::Open, always opening the path itself.
    bool Open(const std::string& sPath, const unsigned char* pExpectedIv, CApiError& err);

    // As CDeltaReader::ReadBlock into record.pData; record.nLength gets the
    // block's length as soon as its index and range are checked (0 for an
    // empty block).
    bool ReadBlock(int64_t nIndex, SDeltaBlockRecord& record, CApiError& err, bool bNoData);

    // Entry nIndex of the info (sign-extended unless promoted); an index
    // outside the entries is refused.
    bool GetEntry(int64_t nIndex, int64_t& nEntry, CApiError& err) { return m_Info.GetEntry(nIndex, nEntry, err); }

    int64_t GetBase() const { return m_nBase; }
    // The file's first bytes as read at Open (zeros beyond a shorter file).
    const unsigned char* GetPrefix() const { return m_Prefix; }
    CGenericRestorer* GetOwner() const { return m_pOwner; }

private:
    CGenericRestorer* m_pOwner;
    int64_t m_nBase;
    unsigned char m_Prefix[kPrefixSize] = {};
};
