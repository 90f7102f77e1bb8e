// The restorer of delta-coded stored files (file flag 0x4000 delta, 0x8000
// master).  Such a file holds reconstruction entries instead of data: an
// entry names a block stored in the same delta file or an entry of the
// previous generation, down to a master.  CDeltaRestorer walks that chain
// with one CDeltaReader per generation (opened when a block first resolves
// into it) and produces, block by block, one of these streams (the header is
// the stored one re-encoded in the current version with its flags rewritten:
// (flags & ~0x2000C000) | 0x8000, for type 3 also without 0x2000):
//   1  a new master file: header, UTF-16 name, ACL, the stored bytes of every
//      distinct block once (MD5 of the stored bytes), a 40-byte delta header
//      (data start, entries, blocks), the new compressed reconstruction
//      info, its 8-byte length (delta header + info), the signature
//   2  header, signature, ACL, then per entry a 6-byte prefix (type byte,
//      encryption type of the holding file, 32-bit size) and the block
//   3  header, ACL
//   4  header, UTF-16 name, ACL, signature, a 40-byte delta header (data
//      start, entries, entries), a type byte per entry, then per entry a
//      32-bit size and the block
//   5  the archive stream: the "ZEK" record (archiverecord.h) with the ACL
//      and 8 zero bytes, then the serialised delta header (signature, count,
//      count, -1 .. -count, type bytes, 32-bit sizes) and the blocks without
//      prefix; after SetSignatureAndSkipHeader only the part from the
//      serialised delta header on
//   6  as type 2 in length; Read copies nothing (a null buffer is fine)
//   7  no stream: LocateBlock and GetTopDeltaReader serve single blocks
// Blocks are passed on as stored (compressed and enciphered as the file
// holds them).  All integers little-endian.
//
// Resume: SetSkipBytes(n) discards the stream's first n bytes; a block of
// which at least its size + 10240 bytes are still to be skipped is not read.
//
// Errors (type 0x301): "RODOZIRIZ_NO_QVDELTA_FILE_ERR" (no delta bits),
// "QVERR_SHORT_FILE_NAME_READ", "QVERR_SHORT_ACL_READ",
// "QVERR_SHORT_DIGISIG_READ", "QVERR_INVALID_REQUESTED_BLOCK_INDEX",
// "QVERR_INVALID_NEW_DELTA_BLOCK_INDEX", "QVERR_DELTA_BLOCK_LOOP",
// "QVERR_DELTA_LINK_LOOP", "QVERR_INVALID_DELTA_BLOCK_SIZE",
// "QVERR_BLOCK_ONLY_ACCESS_SELECTED" (Read with type 7),
// "QVERR_NOT_OPEN_FOR_BLOCK_ACCESS" (block access with another type),
// "QVERR_INVALID_INTERNAL_DELTA_STATE" (Read when closed),
// "RODOZIRIZ_OPEN_FILE_ERR", "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR",
// "QVERR_NOT_ENOUGH_MEMORY", and those of CDeltaReader.  A failed refill
// makes Read return -1; the restorer stays open (Close or Open again).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "extendfs/dataheader.h"
#include "qvdelta/deltachainwalk.h"
#include "qvdelta/deltainfo.h"
#include "qvdelta/restorer.h"
#include "util/charbuffer.h"

class CDeltaReader;
class QvDataReader;

// A block's identity for type 1: the MD5 digest of its stored bytes.
using BlockDigest = std::array<unsigned char, 16>;
// Digest to the block number under which those bytes were added.
using BlockDigestMap = std::map<BlockDigest, int64_t>;
// The MD5 digest of nLength bytes.
BlockDigest ComputeBlockDigest(const void* pBytes, size_t nLength);

// What the header step of a delta-coded stored file read (shared with the
// incremental family, which writes the same piece into its caller's buffer).
struct SDeltaHead {
    extendfs::CDataHeader header;      // flags rewritten as for the stream
    int32_t nHeaderLength = 0;         // the encoded header's bytes
    int32_t nNameBytes = 0;            // the UTF-16 name's bytes
    uint64_t nAclRead = 0;             // ACL bytes read into the piece
    bool bSignature = false;
    unsigned char signature[16] = {};
    std::string sFileName;             // UTF-8
};

// The header step over reader (at offset 0): reads the stored header
// (refusing a file without delta bits), rewrites its flags for nOutputType,
// and leaves [encoded header][UTF-16 name][first ACL part] at the front of
// buffer: the ACL part is cut so that the three and a 16-byte signature fit
// in 32768 bytes.  With flag 0x2000 still set the signature is read from
// the file's end and the reader put back behind the ACL part.  The reader
// stands behind the ACL part on success.  sPath names the file in errors.
bool ReadDeltaHead(QvDataReader& reader, int nOutputType, CCharBuffer& buffer, SDeltaHead& head,
                   const std::string& sPath, CApiError& error);
// Rearranges the piece ReadDeltaHead left for every type but 5: types 1 and
// 4 keep header, name and ACL part (type 4 appends the signature when the
// ACL is complete), the others header, signature and ACL part.  Returns the
// piece's length.
int32_t ArrangeDeltaHead(int nOutputType, CCharBuffer& buffer, const SDeltaHead& head);

class CDeltaRestorer : public CGenericRestorer {
public:
    // State 8 (closed), empty chain, a 4096-byte work buffer.
    explicit CDeltaRestorer(CBasicPathManager* pPathManager);
    ~CDeltaRestorer() override;

    // Types 1 to 7 (nExtra ignored).  Type 7 opens the chain at once (a
    // failure closes the restorer and returns false); the others open
    // nothing until Read.
    bool Open(const StoredFileKey& key, int nOutputType, CApiError& error, QvDataReaderRef* pHolder,
              int64_t nExtra) override;
    int Read(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error) override;
    // Closes the chain and releases the holder: state 8.
    void Close() override;

    // Takes pSignature (16 bytes) as the stream's signature and jumps to the
    // chain: the next Read starts with the serialised delta header (type 5),
    // never reading the stored header, name or ACL.  Call after Open and
    // before the first Read; false (nothing changed) otherwise.
    bool SetSignatureAndSkipHeader(const unsigned char* pSignature);

    // Type 7 only: the reader that stores entry nEntry of the newest file,
    // with its position in the chain (0 = newest, 1 the generation before,
    // ...) in nChainIndex and the block's number in that file in nBlock;
    // null with the error otherwise (the restorer stays usable).
    CDeltaReader* LocateBlock(int64_t nEntry, int64_t& nChainIndex, int64_t& nBlock, CApiError& error);
    // Type 7 only: the newest generation's reader; null with the error
    // otherwise.
    CDeltaReader* GetTopDeltaReader(CApiError& error);

    // The newest file's entry count (0 before the chain is open).
    int64_t GetEntryCount() const;
    // The number of chain files open: the newest and the older generations
    // the resolution has reached so far.
    size_t GetChainLength() const { return m_Chain.size(); }
    // The reader at position k of the chain (0 = newest; each next one is
    // the previous generation of the one before), null beyond the chain.
    CDeltaReader* GetChainReader(size_t k) const { return k < m_Chain.size() ? m_Chain[k].get() : nullptr; }

    // States of the stream.
    enum State {
        kHeader = 0, kAcl = 1, kChain = 2, kBlocks = 3, kBlocksDone = 4, kInfo = 5, kSignature = 6,
        kEnd = 7, kClosed = 8
    };

private:
    bool Refill(CApiError& error);
    bool HeaderStep(CApiError& error);
    bool AclStep(CApiError& error);
    bool ChainStep(CApiError& error);
    bool BlockStep(CApiError& error);
    bool FinishMaster(CApiError& error);
    bool InfoStep(CApiError& error);
    bool OpenChain(CApiError& error);
    bool ResolveBlock(int64_t nEntry, int64_t& nBlock, size_t& nPosition, CApiError& error);
    bool Grow(uint64_t nLength, CApiError& error);
    void Reset();
    // Consumes up to nSize waiting bytes into pOut (null: nothing copied).
    int Consume(unsigned char* pOut, int nSize);
    void Fail(CApiError& error, const char* pszKey, int nLine);
    void AddContext(CApiError& error, int nLine);
    std::string PathOf(int64_t nGeneration) const;
    QvDataReader* HeldReader() const;

    StoredFileKey m_Key;
    int m_nOutputType = 0;
    int m_nState = kClosed;
    QvDataReaderRef* m_pReaderRef = nullptr;
    std::string m_sPath;
    int64_t m_nEntry = 0;
    std::vector<std::unique_ptr<CDeltaReader>> m_Chain;
    std::set<int64_t> m_Visited;
    CReconstructInfo m_Info;
    BlockDigestMap m_Digests;
    int64_t m_nTotal = 0;
    int64_t m_nDataStart = 0;
    int64_t m_nInfoCount = 0;
    CCharBuffer m_Buffer;
    int32_t m_nWaiting = 0;
    int32_t m_nReadPos = 0;
    SDeltaHead m_Head;
    // The header step ran since Open (its IV is the one the chain expects).
    bool m_bHeaderRead = false;
};
