// The rebuilt-delta sender: the generation's blocks read one by one from
// its delta chain and sent as a stored delta-chain file of their own, the
// blocks the receiver holds in the base generation and the blocks repeated
// inside the file as references only.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "extendfs/binaryfile.h"
#include "extendfs/deltaheader.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "group/filesendcache.h"
#include "group/replicsendhelper.h"
#include "group/replicsendsupport.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/checksum.h"
#include "qvdelta/deltareader.h"
#include "qvdelta/deltarestorer.h"
#include "qvlocale/keyerror.h"

using namespace replicsend;

namespace {

// Access value for every restorer opened in this file, for the base generation as well as for the
// generation being sent.
constexpr int kBlockAccess = 7;
constexpr int kStreamDeltaHeaderKind = 2;
// Encode must return exactly this length, because the byte count written behind the tables starts
// from this constant.
constexpr size_t kDeltaHeaderBytes = 40;

// The growing block buffer of one transfer.
class CRebuiltBuffer {
public:
    // The opening size has to cover kPieceBytes: AppendAcl and the loop that sends the compressed
    // tables write up to that many bytes without calling Reserve first.
    bool Allocate(CApiError& error)
    {
        return Grow(kReplicSendBufferSize, error, kPieceBytes);
    }
    // Room for nSize bytes: the smallest multiple of 1,024 that holds them.
    bool Reserve(size_t nSize, CApiError& error)
    {
        // The buffer only grows, so a small block after a large one reuses the larger space. A
        // request of 1,025 bytes gives (1,025 + 1,023) / 1,024 * 1,024 = 2,048, while 1,024 stays
        // 1,024.
        if (nSize <= m_Bytes.size())
            return true;
        return Grow((nSize + 1023) / 1024 * 1024, error, static_cast<int64_t>(nSize));
    }
    // The pointer holds only until the next Reserve that grows the buffer, so fetch it again after
    // each block read.
    unsigned char* Data() { return m_Bytes.data(); }

private:
    bool Grow(size_t nSize, CApiError& error, int64_t nReported)
    {
        // A failed allocation becomes an ordinary error carrying nReported, so it takes the same
        // path back to the caller as a read failure.
        try {
            m_Bytes.resize(nSize);
        } catch (const std::bad_alloc&) {
            SetKeyError(error, kErrorType, "QVERR_NOT_ENOUGH_MEMORY", nReported);
            return false;
        }
        return true;
    }
    std::vector<unsigned char> m_Bytes;
};

// One block of entry nEntry of the restorer's generation into the buffer:
// its size and its one-byte attribute.
bool ReadEntryBlock(CDeltaRestorer& restorer, int64_t nEntry, CRebuiltBuffer& buffer, int32_t& nSize,
                    uint8_t& nType, CApiError& error)
{
    int64_t nChain = 0;
    int64_t nBlock = 0;
    // The locator's own error is dropped; the caller gets the failed-find error with the entry
    // number instead.
    CApiError located;
    CDeltaReader* pReader = restorer.LocateBlock(nEntry, nChain, nBlock, located);
    if (pReader == nullptr) {
        SetKeyError(error, kErrorType, "QVERR_FAILED_FIND_DELTA_BLOCK", nEntry);
        return false;
    }
    const auto nIndex = static_cast<uint64_t>(nBlock);
    if (!pReader->m_Info.m_Sizes.GetAt(nIndex, nSize, error) || !pReader->m_Info.m_Types.GetAt(nIndex, nType, error))
        return false;
    // Sizes below 1 are refused here, before the casts to size_t, where a negative number would
    // become a huge one.
    if (nSize < 1) {
        SetKeyError(error, kErrorType, "QVERR_UNEXPECTED_TWIN_BLOCK", static_cast<int64_t>(nSize));
        return false;
    }
    // The upper limit is tested before Reserve, so a wrong size in the table cannot cause a large
    // allocation.
    if (nSize > kReplicMaxDeltaBlock) {
        SetKeyError(error, kErrorType, "QVERR_INVALID_DELTA_BLOCK_SIZE", static_cast<int64_t>(nSize));
        return false;
    }
    // Reserve has to run before Data() is taken, since growing may move the bytes; the && keeps
    // that order.
    return buffer.Reserve(static_cast<size_t>(nSize), error) &&
           pReader->ReadBlock(nBlock, buffer.Data(), error, false);
}

StoredFileKey KeyOf(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nAppId, int64_t nDirId,
                    int64_t nFileId, int64_t nGenId)
{
    StoredFileKey key;
    key.nAccountId = nAccountId;
    key.nBoxId = nClientId;
    key.nSetId = nSetId;
    key.nApplicationId = nAppId;
    key.nDirectoryId = nDirId;
    key.nFileId = nFileId;
    key.nGeneration = nGenId;
    return key;
}

// Digest of a base block -> its entry number (a later block with the same
// bytes replaces an earlier one).
bool IndexBase(CReplicSendHelper& helper, CBasicPathManager& pathManager, const StoredFileKey& key,
               CRebuiltBuffer& buffer, BlockDigestMap& base, const std::string& sPath, CApiError& error)
{
    // Reads the whole base generation once. The result maps digests to entry numbers of the base,
    // not to block numbers inside one file of its chain. sPath names the file being sent, so
    // errors met in the base carry that path too.
    CDeltaRestorer restorer(&pathManager);
    if (!restorer.Open(key, kBlockAccess, error, nullptr, 0))
        return FailWithPath(error, sPath);
    const int64_t nEntries = restorer.GetEntryCount();
    for (int64_t i = 0; i < nEntries; ++i) {
        // Nothing is sent while the base is read, so AppendPiece makes no check here; without this
        // one a stop or a lost partner would go unnoticed until the index is complete.
        if (!StillSending(helper, sPath, error))
            return false;
        int32_t nSize = 0;
        uint8_t nType = 0;
        if (!ReadEntryBlock(restorer, i, buffer, nSize, nType, error))
            return FailWithPath(error, sPath);
        // If entries 0 and 5 hold the same bytes, the digest ends up at 5.
        base[ComputeBlockDigest(buffer.Data(), static_cast<size_t>(nSize))] = i;
    }
    return true;
}

// What stays the same over both attempts to send one file.
struct SRebuiltFile {
    int64_t nAccountId, nClientId, nSetId, nAppId, nDirId, nFileId, nGenId;
    int64_t nBaseGeneration, nBaseBackupTime;  // 0, 0: self-contained
    // Points into the caller's table, which must outlive the transfer. With nullptr no signatures
    // are sent and a kind without the table is chosen.
    const ReplicPrivateFileInfo* pEntry;
};

// The name as UTF-16LE: 2 bytes per character, an 8-bit name widened.
bool AppendName(CReplicSendHelper& helper, CFileSendCache& cache, QvDataReader& reader,
                const extendfs::CDataHeader& header, const std::string& sPath, int64_t& nBytes, CApiError& error)
{
    // The reader must stand directly behind the header. A nameLength of 5 means 10 stored bytes
    // for a Unicode name and 5 for an 8-bit one; 10 bytes are sent in both cases.
    const size_t nStored = header.nameIsUnicode ? 2u * header.nameLength : header.nameLength;
    std::vector<unsigned char> stored(nStored);
    int64_t nRead = 0;
    // One Read may return less than was asked for, so the loop goes on until the name is complete.
    // An end of file before that is an error.
    while (nRead < static_cast<int64_t>(nStored)) {
        const int32_t n = reader.Read(stored.data() + nRead, static_cast<int32_t>(nStored - nRead), error);
        if (n <= 0) {
            // A reader can stop without setting an error; a number it did set is kept, as it tells
            // more than the general key.
            if (error.m_nNumber == 0)
                SetKeyError(error, kErrorType, "QVERR_SHORT_FILE_NAME_READ");
            return FailWithPath(error, sPath);
        }
        nRead += n;
    }
    std::vector<unsigned char> wide;
    if (header.nameIsUnicode) {
        wide.swap(stored);
    } else {
        // resize fills with zeros, so only the low bytes need writing: 61 62 becomes 61 00 62 00.
        wide.resize(2 * nStored);
        for (size_t i = 0; i < nStored; ++i)
            wide[2 * i] = stored[i];
    }
    // An empty name adds nothing to the stream and counts as success.
    if (wide.empty())
        return true;
    if (!AppendPiece(helper, cache, wide.data(), static_cast<uint32_t>(wide.size()), sPath, error))
        return false;
    nBytes += static_cast<int64_t>(wide.size());
    return true;
}

// Copies nAcl bytes from where AppendName left the reader, in pieces of at most kPieceBytes. The
// count goes down by what was really read, so short reads are fine, but an end of file before nAcl
// reaches 0 fails.
bool AppendAcl(CReplicSendHelper& helper, CFileSendCache& cache, QvDataReader& reader, uint64_t nAcl,
               unsigned char* pBuffer, const std::string& sPath, int64_t& nBytes, CApiError& error)
{
    while (nAcl > 0) {
        const auto nAsk = static_cast<int32_t>(std::min<uint64_t>(nAcl, kPieceBytes));
        const int32_t n = reader.Read(pBuffer, nAsk, error);
        if (n <= 0) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kErrorType, "QVERR_SHORT_ACL_READ");
            return FailWithPath(error, sPath);
        }
        if (!AppendPiece(helper, cache, pBuffer, static_cast<uint32_t>(n), sPath, error))
            return false;
        nBytes += n;
        nAcl -= static_cast<uint64_t>(n);
    }
    return true;
}

// One attempt at the whole stream, in this order: optional signatures, optional base prefix,
// header, name, ACL, the new blocks, delta header, compressed tables, their length and, for a
// signed file, the trailer. The blocks go out while the tables are still being collected, which is
// why the tables follow them. After BeginFile a failure only clears bOk, so that EndCountedFile at
// the end still runs.
bool SendRebuiltOnce(CReplicSendHelper& helper, const SRebuiltFile& f, CFileSendCache& cache,
                     CBasicPathManager& pathManager, CRebuiltBuffer& buffer, const BlockDigestMap& base,
                     bool bResume, int32_t nExpectedKind, int64_t nResumeChunks, const unsigned char* pResumeDigest,
                     int64_t nResumeBase, const std::string& sPath, CApiError& error)
{
    // This handle supplies header, name, ACL and trailer; the block contents come from the
    // restorer further down.
    COpenedGeneration file;
    if (!file.OpenPath(pathManager, sPath, error))
        return false;
    extendfs::CDataHeader header;
    if (!extendfs::ReadFileHeaderFromReader(file.Reader(), header, error))
        return FailWithPath(error, sPath);
    const bool bBase = f.nBaseGeneration > 0;
    // The stored file may itself be a delta or a master, so its delta flags are cleared before the
    // one that fits the rebuilt file is set.
    header.fileFlags &= ~extendfs::kFileFlagsDelta;
    int32_t nKind = 0;
    if (bBase) {
        header.fileFlags |= extendfs::kFileFlagDelta;
        nKind = f.pEntry != nullptr ? kReplicKindRebuiltDeltaTable : kReplicKindRebuiltDelta;
    } else {
        header.fileFlags |= extendfs::kFileFlagMasterDelta;
        nKind = f.pEntry != nullptr ? kReplicKindRebuiltWholeTable : kReplicKindRebuiltWhole;
    }
    // Held chunks are usable only if they come from the same byte stream: the same kind and, with
    // a base, the same base generation. Otherwise the transfer starts at chunk 0 without a digest.
    bResume = bResume && nResumeChunks > 0 && nKind == nExpectedKind &&
              (!bBase || (nResumeBase > 0 && nResumeBase == f.nBaseGeneration));
    // Must come before the first AppendPiece, since it tells the cache which file the data belongs
    // to and where to resume.
    cache.BeginFile(f.nAppId, f.nDirId, f.nFileId, f.nGenId, nKind, bResume ? nResumeChunks : 0,
                    bResume ? pResumeDigest : nullptr);
    bool bOk = true;
    if (f.pEntry != nullptr) {
        // FullSig fills bytes 0 to 15 and FirstSig bytes 16 to 31.
        unsigned char values[32];
        std::memcpy(values, f.pEntry->FullSig, 16);
        std::memcpy(values + 16, f.pEntry->FirstSig, 16);
        bOk = AppendPiece(helper, cache, values, sizeof values, sPath, error);
    }
    if (bOk && bBase) {
        unsigned char prefix[8];
        PutBasePrefix(prefix, f.nBaseGeneration, f.nBaseBackupTime);
        bOk = AppendPiece(helper, cache, prefix, sizeof prefix, sPath, error);
    }
    // Counts from the header on, so signatures and base prefix stay out of it. The data offset
    // depends on that: 60 bytes of header, 10 of name and 100 of ACL put the first block at 170.
    int64_t nBytes = 0;
    // Name and ACL are read from the file in sequence, so this order must stay. The block buffer
    // serves as scratch space for the ACL because no block has been read yet.
    bOk = bOk && AppendHeader(helper, cache, header, false, sPath, nBytes, error) &&
          AppendName(helper, cache, file.Reader(), header, sPath, nBytes, error) &&
          AppendAcl(helper, cache, file.Reader(), header.aclLength, buffer.Data(), sPath, nBytes, error);
    // The blocks begin behind header, name and ACL.
    const int64_t nDataStart = nBytes;
    unsigned char trailer[16] = {};
    const bool bTrailer = (header.fileFlags & extendfs::kFileFlagSigned) != 0;
    if (bOk && bTrailer) {
        // The trailer is the last 16 bytes of the stored file. Reading it moves the reader away
        // from the front, so it has to wait until name and ACL are done. It is kept here and sent
        // last.
        bOk = file.Reader().Seek(-16, 2, error) && file.Reader().Read(trailer, 16, error) == 16;
        if (!bOk) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kErrorType, "QVERR_SHORT_DIGISIG_READ");
            FailWithPath(error, sPath);
        }
    }
    CReconstructInfo info;
    if (bOk) {
        CDeltaRestorer restorer(&pathManager);
        const StoredFileKey key =
            KeyOf(f.nAccountId, f.nClientId, f.nSetId, f.nAppId, f.nDirId, f.nFileId, f.nGenId);
        if (!restorer.Open(key, kBlockAccess, error, nullptr, 0))
            bOk = FailWithPath(error, sPath);
        // Digest to block number within the new file, for blocks already sent in this attempt.
        BlockDigestMap sent;
        const int64_t nEntries = bOk ? restorer.GetEntryCount() : 0;
        // Entries are handled in generation order, so entry z of the new table describes block z.
        // With contents A B A C and B held as base entry 9, the table becomes -1, 9, -1, -2: four
        // entries, but only A and C are sent.
        for (int64_t z = 0; bOk && z < nEntries; ++z) {
            if (!StillSending(helper, sPath, error)) {
                bOk = false;
                break;
            }
            int32_t nSize = 0;
            uint8_t nType = 0;
            if (!ReadEntryBlock(restorer, z, buffer, nSize, nType, error)) {
                bOk = FailWithPath(error, sPath);
                break;
            }
            const BlockDigest digest = ComputeBlockDigest(buffer.Data(), static_cast<size_t>(nSize));
            int64_t nEntry = 0;
            // The base is searched first, so a block found there is not sent even at its first
            // appearance. A base reference is the plain entry number, 0 or above.
            if (const auto inBase = base.find(digest); inBase != base.end()) {
                nEntry = inBase->second;
            } else if (const auto again = sent.find(digest); again != sent.end()) {
                // References inside the file are stored as the complement, which is below 0 for
                // every block number: block 0 gives -1 and block 2 gives -3. This keeps block 0
                // apart from base entry 0.
                nEntry = ~again->second;
            } else {
                const uint32_t nAdler = BlockAdler32(buffer.Data(), static_cast<size_t>(nSize));
                if (!AppendPiece(helper, cache, buffer.Data(), static_cast<uint32_t>(nSize), sPath, error)) {
                    bOk = false;
                    break;
                }
                nBytes += nSize;
                // Returns the number of the new block, or a negative value on failure. The number
                // goes into the map so that later repeats can refer to it.
                const int64_t nNew = info.AddBlock(nAdler, nSize, nType, error);
                if (nNew < 0) {
                    bOk = FailWithPath(error, sPath);
                    break;
                }
                sent.emplace(digest, nNew);
                nEntry = ~nNew;
            }
            // Runs for sent, repeated and base blocks alike; leaving one out would shift all later
            // entries.
            if (info.AddEntry(nEntry, error) < 0)
                bOk = FailWithPath(error, sPath);
        }
    }
    if (bOk) {
        extendfs::CDeltaHeader delta;
        extendfs::InitDeltaHeader(delta);
        // The readers find the blocks from the data offset on.
        delta.dataOffset = nDataStart;
        delta.firstTableCount = info.m_nEntryCount;
        delta.secondTableCount = info.m_nBlockCount;
        // A self-contained file names no predecessor, so id and time are both 0.
        delta.previousId = bBase ? f.nBaseGeneration : 0;
        delta.previousBackupTime = bBase ? f.nBaseBackupTime : 0;
        unsigned char encoded[kDeltaHeaderBytes];
        if (delta.Encode(encoded, sizeof encoded, kStreamDeltaHeaderKind) != static_cast<int>(kDeltaHeaderBytes)) {
            SetKeyError(error, kErrorType, "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR");
            bOk = FailWithPath(error, sPath);
        }
        bOk = bOk && AppendPiece(helper, cache, encoded, sizeof encoded, sPath, error);
        int64_t nInfoBytes = static_cast<int64_t>(kDeltaHeaderBytes);
        // Compress needs the finished tables, so it follows the last AddEntry and comes before the
        // first ReadOutput.
        if (bOk && !info.Compress(error)) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kErrorType, "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR");
            bOk = FailWithPath(error, sPath);
        }
        while (bOk) {
            // The block buffer is free again, since the last block has been handed on; a result of
            // 0 ends the output.
            const size_t n = info.ReadOutput(buffer.Data(), kPieceBytes);
            if (n == 0)
                break;
            bOk = AppendPiece(helper, cache, buffer.Data(), static_cast<uint32_t>(n), sPath, error);
            nInfoBytes += static_cast<int64_t>(n);
        }
        // The length covers delta header and compressed tables but not itself, lowest byte first.
        // With 1,000 compressed bytes it is 1,040, written as 10 04 and six zero bytes; nBytes
        // then grows by 1,048.
        unsigned char length[8];
        for (int i = 0; i < 8; ++i)
            length[i] = static_cast<unsigned char>((static_cast<uint64_t>(nInfoBytes) >> (8 * i)) & 0xFF);
        bOk = bOk && AppendPiece(helper, cache, length, sizeof length, sPath, error);
        nBytes += nInfoBytes + 8;
        if (bOk && bTrailer) {
            bOk = AppendPiece(helper, cache, trailer, sizeof trailer, sPath, error);
            nBytes += 16;
        }
    }
    // Also runs after a failure, where it gives the file up at the cache instead of counting it.
    return EndCountedFile(helper, cache, header, bOk, sPath, nBytes, error);
}

}  // namespace

// Indexes the base, then tries to resume the transfer. If the held part turns out not to match,
// the file is sent once more from its start, using the same buffer and the same index.
bool SendRebuiltDelta(CReplicSendHelper& helper, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                      int64_t nAppId, int64_t nDirId, int64_t nFileId, int64_t nGenId, CFileSendCache& cache,
                      CApiError& error, const ReplicPrivateFileMap& table, CBasicPathManager& pathManager,
                      int64_t nBaseGeneration, int64_t nBaseBackupTime, int32_t nExpectedKind,
                      int64_t nResumeChunks, const unsigned char* pResumeDigest, int64_t nResumeBase)
{
    std::string sPath;
    pathManager.GetSetPath(sPath, nAccountId, nClientId, nSetId, nAppId, nDirId, nFileId, nGenId);
    CRebuiltBuffer buffer;
    if (!buffer.Allocate(error))
        return FailWithPath(error, sPath);
    BlockDigestMap base;
    // Without a base generation the index stays empty, and only repeats inside the file are left
    // out. A base that cannot be read fails the transfer.
    if (nBaseGeneration > 0 &&
        !IndexBase(helper, pathManager,
                   KeyOf(nAccountId, nClientId, nSetId, nAppId, nDirId, nFileId, nBaseGeneration), buffer, base,
                   sPath, error))
        return false;
    const auto found = table.find(nGenId);
    // A base without any blocks is treated like no base: generation and time become 0 and the file
    // goes out self-contained.
    SRebuiltFile f{nAccountId, nClientId, nSetId, nAppId, nDirId, nFileId, nGenId,
                   base.empty() ? 0 : nBaseGeneration, base.empty() ? 0 : nBaseBackupTime,
                   found != table.end() ? &found->second : nullptr};
    if (SendRebuiltOnce(helper, f, cache, pathManager, buffer, base, true, nExpectedKind, nResumeChunks,
                        pResumeDigest, nResumeBase, sPath, error))
        return true;
    // Only a signature mismatch is worth a second attempt; other errors go straight to the caller.
    if (!IsResumeMismatch(error))
        return false;
    // Later steps set their own key only while the error number is 0, so the old mismatch would
    // otherwise hide a new failure.
    error.Clear();
    return SendRebuiltOnce(helper, f, cache, pathManager, buffer, base, false, nExpectedKind, 0, nullptr, 0, sPath,
                           error);
}
