// CDeltaChainOptimizer::OptimizeFile and its steps.
#include "qvdelta/deltachainoptimizer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "extendfs/deltaheader.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "extendfs/scanmode.h"
#include "extendfs/storagelocation.h"
#include "extendfs/storedfilewriter.h"
#include "qvdelta/checksum.h"
#include "qvdelta/deltareader.h"
#include "qvdelta/readahead.h"
#include "qvdelta/restorer.h"
#include "qvsystem/director/storagegroup.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "system/streams/stoppable.h"
#include "system/stores/headerpatch.h"
#include "util/unicodeconv.h"

namespace {

// Bytes of the delta header written (kind 2) and of the info-size field.
constexpr int DokDeltaHeaderKind = 2;
// CopyInfoAndTail refuses an encoding of any other length and starts the stored info size from
// this value, so the two have to change together.
constexpr unsigned DokDeltaHeaderSize = 40;
// Length of the trailer that CopyHead reads from the end of a signed file and CopyInfoAndTail
// appends again unchanged.
constexpr size_t DokSignatureSize = 16;

// Writes the low nBytes bytes of nValue, lowest first, so the result does not depend on the
// machine's byte order. With nBytes 8, 1040 (0x410) becomes 10 04 followed by six zero bytes.
// nBytes must not exceed 8, as a shift by 64 or more bits is undefined.
void DoPutLE(unsigned char* p, uint64_t nValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        p[i] = static_cast<unsigned char>((nValue >> (8 * i)) & 0xFF);
}

// Releases a reader holder's reference when it ends.
struct DoHolderRelease {
    // The reader is reference counted, so the holder gives back its own reference instead of
    // deleting the object.
    void operator()(QvDataReaderRef* p) const
    {
        if (p != nullptr)
            p->Release();
    }
};

}  // namespace

// The work state of one rewrite.
struct CDeltaChainOptimizer::SRewrite {
    StoredFileKey key;
    // Stays set even when the base is turned down later; bBaseUsed, not this field, decides
    // whether the new file refers to it.
    int64_t nBase = 0;
    std::string sPath;
    extendfs::CDataHeader baseHeader;
    // Digest of a block to the index of a base entry that yields it. It may still hold digests
    // after KeepBase has refused the base, so lookups must test bBaseUsed as well.
    BlockDigestMap baseMap;
    bool bBaseUsed = false;
    // Digest of a block to its index among the blocks written to the new file, which is a
    // different numbering from the entry indexes in baseMap.
    BlockDigestMap newMap;
    std::unique_ptr<QvDataReaderRef, DoHolderRelease> pHolder;
    // Declared after pHolder, so when a step fails and the state is destroyed, the writer goes
    // before the reader of the old file.
    std::unique_ptr<CStoredFileWriter> pWriter;
    std::string sTempPath;
    extendfs::CDataHeader header;   // the old file's
    unsigned char signature[DokSignatureSize] = {};
    // Offset in the new file where the first block begins, fixed at the end of CopyHead and stored
    // in the delta header.
    int64_t nDataStart = 0;
    // Bytes accepted by the writer so far. Since everything goes through WriteOut, it also serves
    // as the current offset in the new file.
    int64_t nWritten = 0;
    int64_t nOldSize = 0;
    CReconstructInfo info;
    SOptimizeResult counts;

    // Valid only between the opening in OptimizeFile and the end of CopyBlocks, which resets
    // pHolder; a call after that would dereference null.
    QvDataReader& Reader() const { return *pHolder->Get(); }
};

// All output of the rewrite has to pass through here, because nWritten supplies the data start,
// the progress figure and the final size change. A zero length writes nothing and succeeds.
bool CDeltaChainOptimizer::WriteOut(SRewrite& rewrite, const void* pBytes, uint64_t nLength, CApiError& error)
{
    const unsigned char* p = static_cast<const unsigned char*>(pBytes);
    while (nLength > 0) {
        // The length handed to the writer is a signed 32-bit value, so large buffers go out in
        // pieces of at most 1 GiB: 2.5 GiB takes three writes, of 1, 1 and 0.5 GiB.
        const int32_t nStep = static_cast<int32_t>(std::min<uint64_t>(nLength, 1u << 30));
        if (!rewrite.pWriter->Write(p, nStep, error)) {
            AddPath(error, rewrite.sPath);
            return false;
        }
        p += nStep;
        nLength -= static_cast<uint64_t>(nStep);
        rewrite.nWritten += nStep;
    }
    return true;
}

// Needs m_BaseChain as ReadBaseSignatures left it and the old file's header already read. For
// example, rewriting generation 5 on base 7 when 7 itself builds on 5 finds 5 in the chain {7, 5}
// and refuses. A refusal is no failure: the caller clears bBaseUsed and goes on to write a master.
bool CDeltaChainOptimizer::KeepBase(const SRewrite& rewrite, const extendfs::CDataHeader& header,
                                    const std::string& sBasePath)
{
    const char* pszWhy = nullptr;
    // A base reached through the generation itself would, once the
    // generation refers to it, send both round in a loop.
    if (m_BaseChain.count(rewrite.key.nGeneration) != 0)
        pszWhy = "QVERR_OPTIMIZATION_BASE_DEPENDS";
    // The readers of a chain expect every older file to carry the newest
    // file's IV.
    else if (std::memcmp(rewrite.baseHeader.encryptIv, header.encryptIv, sizeof(header.encryptIv)) != 0)
        pszWhy = "QVERR_OPTIMIZATION_BASE_IV_DIFFERS";
    if (pszWhy == nullptr)
        return true;
    CApiError warning;
    SetKeyError(warning, kWarningType, pszWhy, rewrite.nBase);
    warning.AddErrorText(sBasePath.c_str());
    Report(warning, kWarningType);
    return false;
}

// Prepares the state, then runs CopyHead, CopyBlocks, CopyInfoAndTail and Commit in the order of
// the file layout. Each step relies on what the one before left in SRewrite, and the first failure
// ends the rewrite with the error that step set.
bool CDeltaChainOptimizer::OptimizeFile(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                        int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                        int64_t nGeneration, int64_t nBaseGeneration, CApiError& error,
                                        SOptimizeResult& result)
{
    // Cleared first and filled only at the very end, so a failed rewrite returns zero counters
    // instead of partial ones.
    result = SOptimizeResult();
    auto pRewrite = std::make_unique<SRewrite>();
    SRewrite& rewrite = *pRewrite;
    rewrite.key.nAccountId = nAccountId;
    rewrite.key.nBoxId = nClientId;
    rewrite.key.nSetId = nSetId;
    rewrite.key.nApplicationId = nApplicationId;
    rewrite.key.nDirectoryId = nDirectoryId;
    rewrite.key.nFileId = nFileId;
    rewrite.key.nGeneration = nGeneration;
    rewrite.nBase = nBaseGeneration;
    StartTimer();
    // CopyHead reads the ACL in pieces of up to kWorkBuffer without checking the capacity again,
    // so the buffer must reach that size here.
    if (!Grow(kWorkBuffer, error))
        return false;

    std::string sBasePath;
    // Cleared here too, since with base 0 ReadBaseSignatures does not run and the chain of an
    // earlier rewrite would remain.
    m_BaseChain.clear();
    if (nBaseGeneration != 0) {
        StoredFileKey baseKey = rewrite.key;
        baseKey.nGeneration = nBaseGeneration;
        g_sPathManager.GetSetPath(sBasePath, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId,
                                  nBaseGeneration);
        // A separate error object keeps trouble with the base out of the caller's error. The
        // digests read before the failure can still serve; with none at all the rewrite makes a
        // master.
        CApiError baseError;
        if (!ReadBaseSignatures(baseKey, rewrite.baseHeader, rewrite.baseMap, baseError))
            Report(baseError, kWarningType);
        rewrite.bBaseUsed = !rewrite.baseMap.empty();
        // Reading the base may have taken long and lengthened the report interval, so the rewrite
        // proper starts again with the short first interval.
        StartTimer();
    }

    g_sPathManager.GetSetPath(rewrite.sPath, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId,
                              nGeneration);
    // A stop during the base read came back only as baseError and was reported as a warning;
    // asking the owner again here is what turns it into a failure of the rewrite.
    if (StopRequested(rewrite.sPath, error))
        return false;

    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    extendfs::ScanModeInfo scan;
    scan.m_pPathCache = &m_PathRecord;
    extendfs::ExtendBinaryFile* pFile = pFS->OpenFile(
        rewrite.sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error,
        scan);
    if (pFile == nullptr) {
        AddPath(error, rewrite.sPath);
        return false;
    }
    // From here the holder owns the reader, and the early returns below release it without further
    // code.
    rewrite.pHolder.reset(QvDataReaderRef::Create(new QvReadAheadReader(pFile)));
    long nGroup = static_cast<long>(g_StorageGroup.GetClientGroup(nClientId));
    // The writer is created for the same path as the old file but fills sTempPath; the new content
    // takes the old file's place only when Commit closes the writer.
    rewrite.pWriter.reset(pFS->CreateFile(rewrite.sPath.c_str(), true, error, nGroup, rewrite.sTempPath,
                                          &m_PathRecord, false));
    if (!rewrite.pWriter) {
        AddPath(error, rewrite.sPath);
        return false;
    }

    // Taken now because the reader is gone by the time the size change is worked out.
    rewrite.nOldSize = rewrite.Reader().GetSize();
    if (!extendfs::ReadFileHeaderFromReader(rewrite.Reader(), rewrite.header, error)) {
        AddPath(error, rewrite.sPath);
        return false;
    }
    // This check has to wait for the generation's own header, whose IV is compared, and has to
    // come before CopyHead, which writes the delta or master flag.
    if (rewrite.bBaseUsed)
        rewrite.bBaseUsed = KeepBase(rewrite, rewrite.header, sBasePath);

    if (!CopyHead(rewrite, error) || !CopyBlocks(rewrite, error) || !CopyInfoAndTail(rewrite, error) ||
        !Commit(rewrite, error))
        return false;

    // Done only after the commit, so the base never names a rewrite that did not take place. The
    // new file is already in force by then, so a failed patch is reported and the result is still
    // success.
    if (rewrite.bBaseUsed) {
        CApiError linkError;
        if (!SetHeaderLinkId(sBasePath, static_cast<int32_t>(nGeneration), rewrite.baseHeader.backupTime,
                             linkError))
            Report(linkError, kErrorType);
    }
    rewrite.counts.nSizeChange = rewrite.nWritten - rewrite.nOldSize;
    result = rewrite.counts;
    return true;
}

// Reads the old file sequentially from just behind its data header, where OptimizeFile left the
// reader: the name first, then the ACL. The jump to the signature comes last because it moves the
// read position to the end of the file.
bool CDeltaChainOptimizer::CopyHead(SRewrite& rewrite, CApiError& error)
{
    extendfs::CDataHeader header = rewrite.header;
    // Both delta bits are cleared before one is set, so the file is never marked as master and
    // delta at once. A signed master (0x8000 with 0x2000) rewritten against a base becomes 0x6000;
    // the other flags stay.
    header.fileFlags = (header.fileFlags & ~extendfs::kFileFlagsDelta) |
                       (rewrite.bBaseUsed ? extendfs::kFileFlagDelta : extendfs::kFileFlagMasterDelta);
    // Written as version 23: a UTF-16 name and room for the 40-byte delta
    // header whatever version the old file had.
    unsigned char encoded[128];
    const int nHeader = header.Encode(encoded, sizeof(encoded), false);
    if (nHeader <= 0) {
        SetKeyError(error, kErrorType, "QVERR_INVALID_BUFFER_SIZE", static_cast<int64_t>(sizeof(encoded)));
        AddPath(error, rewrite.sPath);
        return false;
    }
    if (!WriteOut(rewrite, encoded, static_cast<uint64_t>(nHeader), error))
        return false;

    QvDataReader& reader = rewrite.Reader();
    const size_t nChars = rewrite.header.nameLength;
    // Bytes the name takes in the old file, which may differ from what is written: a narrow name
    // of 5 characters is read as 5 bytes and written as 10.
    const int32_t nStored = static_cast<int32_t>(rewrite.header.nameIsUnicode ? 2 * nChars : nChars);
    std::vector<char> name(2 * nChars + 2, 0);
    // A short read can come without an error number; it then gets a message of its own, while an
    // error the reader did set is kept. The ACL and signature reads below follow the same rule.
    if (nStored > 0 && reader.Read(name.data(), nStored, error) != nStored) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kErrorType, "QVERR_SHORT_FILE_NAME_READ");
        AddPath(error, rewrite.sPath);
        return false;
    }
    if (!rewrite.header.nameIsUnicode) {
        // The narrow name is copied out first because the conversion writes its wider result into
        // the same buffer, which is zeroed in between.
        const std::string sNarrow(name.data(), nChars);
        std::fill(name.begin(), name.end(), 0);
        str2unicode(sNarrow, name.data(), static_cast<int>(2 * nChars), true);
    }
    if (!WriteOut(rewrite, name.data(), 2 * nChars, error))
        return false;

    // Copied in pieces of the work buffer's first size: an ACL of 70000 bytes takes reads of
    // 32768, 32768 and 4464. With a length of zero nothing is read.
    uint64_t nAclLeft = rewrite.header.aclLength;
    while (nAclLeft > 0) {
        const int32_t nStep = static_cast<int32_t>(std::min<uint64_t>(nAclLeft, kWorkBuffer));
        if (reader.Read(m_Buffer.m_pData, nStep, error) != nStep) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kErrorType, "QVERR_SHORT_ACL_READ");
            AddPath(error, rewrite.sPath);
            return false;
        }
        if (!WriteOut(rewrite, m_Buffer.m_pData, static_cast<uint64_t>(nStep), error))
            return false;
        nAclLeft -= static_cast<uint64_t>(nStep);
    }
    rewrite.nDataStart = rewrite.nWritten;

    // The signature is saved now, since CopyBlocks releases the old file long before the tail is
    // written. Origin 2 counts from the end of the file.
    if ((rewrite.header.fileFlags & extendfs::kFileFlagSigned) != 0) {
        if (!reader.Seek(-static_cast<int64_t>(DokSignatureSize), 2, error) ||
            reader.Read(rewrite.signature, DokSignatureSize, error) != static_cast<int32_t>(DokSignatureSize)) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kErrorType, "QVERR_SHORT_DIGISIG_READ");
            AddPath(error, rewrite.sPath);
            return false;
        }
    }
    return true;
}

// Turns each old entry into one new entry, in the same order. Say the blocks are A, B, A, C and
// the base yields B at entry 7: A is written as block 0 (entry -1), B becomes 7, the second A is
// -1 again, and C is written as block 1 (entry -2). That counts two written blocks, one base block
// and one twin.
bool CDeltaChainOptimizer::CopyBlocks(SRewrite& rewrite, CApiError& error)
{
    CDeltaRestorer restorer(&g_sPathManager);
    restorer.SetScanHint(&m_PathRecord);
    // The restorer is given the reader already open on the old file, so the top file is not opened
    // a second time.
    if (!restorer.Open(rewrite.key, kRestoreBlockAccess, error, rewrite.pHolder.get(), 0)) {
        AddPath(error, rewrite.sPath);
        return false;
    }
    CDeltaReader* pTop = restorer.GetTopDeltaReader(error);
    if (pTop == nullptr)
        return false;
    const int64_t nEntries = pTop->m_Info.m_nEntryCount;
    rewrite.info.Reset();
    for (int64_t i = 0; i < nEntries; ++i) {
        if (ProgressDue()) {
            CApiError progress;
            SetKeyError(progress, kInfoType, "QVERR_OPTIMIZATION_IN_PROGRESS", rewrite.sPath, rewrite.nWritten);
            Report(progress, kInfoType);
        }
        if (StopRequested(rewrite.sPath, error))
            return false;
        int64_t nChainIndex = 0;
        int64_t nBlock = 0;
        CDeltaReader* pReader = restorer.LocateBlock(i, nChainIndex, nBlock, error);
        // A system failure keeps its own error, so callers can tell it from a block that cannot be
        // found, which is reported below with the entry index and the cause appended.
        if (pReader == nullptr && IsSystemReadFailure(error)) {
            AddPath(error, rewrite.sPath);
            return false;
        }
        if (pReader == nullptr) {
            const CApiError cause = error;
            SetKeyError(error, kErrorType, "QVERR_FAILED_FIND_DELTA_BLOCK", i);
            AddPath(error, rewrite.sPath);
            if (!cause.m_sText.empty())
                error.AddErrorText(cause.m_sText.c_str());
            return false;
        }
        const int32_t nSize = pReader->m_Info.m_Sizes.GetAt(static_cast<uint64_t>(nBlock));
        if (nSize < 0) {
            SetKeyError(error, kErrorType, "QVERR_INVALID_DELTA_BLOCK_SIZE", nSize);
            AddPath(error, rewrite.sPath);
            return false;
        }
        if (!Grow(static_cast<uint64_t>(nSize), error) ||
            !pReader->ReadBlock(nBlock, m_Buffer.m_pData, error, false)) {
            AddPath(error, rewrite.sPath);
            return false;
        }
        const BlockDigest digest = ComputeBlockDigest(m_Buffer.m_pData, static_cast<size_t>(nSize));
        int64_t nEntry = 0;
        // The base is searched first, so a block it holds is never written to the new file. The
        // entry index is used as it is and is zero or more.
        if (const auto inBase = rewrite.baseMap.find(digest); rewrite.bBaseUsed && inBase != rewrite.baseMap.end()) {
            nEntry = inBase->second;
            ++rewrite.counts.nBaseBlocks;
        } else if (const auto inNew = rewrite.newMap.find(digest); inNew != rewrite.newMap.end()) {
            // The complement keeps the two numberings apart even at zero: block 0 becomes -1 and
            // block 3 becomes -4, so no written block can be taken for a base entry.
            nEntry = ~inNew->second;
            ++rewrite.counts.nTwinBlocks;
        } else {
            // The bytes are copied as they are stored, so the block's type must go with them
            // unchanged for them to be read the same way later.
            const uint8_t nType = pReader->m_Info.m_Types.GetAt(static_cast<uint64_t>(nBlock));
            if (!WriteOut(rewrite, m_Buffer.m_pData, static_cast<uint64_t>(nSize), error))
                return false;
            const int64_t nNew =
                rewrite.info.AddBlock(BlockAdler32(m_Buffer.m_pData, static_cast<size_t>(nSize)), nSize, nType, error);
            if (nNew < 0) {
                AddPath(error, rewrite.sPath);
                return false;
            }
            // Registered only after both the write and AddBlock succeeded, so later entries cannot
            // point at a block the tables do not hold.
            rewrite.newMap.emplace(digest, nNew);
            nEntry = ~nNew;
            ++rewrite.counts.nWrittenBlocks;
        }
        if (rewrite.info.AddEntry(nEntry, error) < 0) {
            AddPath(error, rewrite.sPath);
            return false;
        }
    }
    // The restorer was opened on the holder, so it is closed before the holder's reference is
    // given up.
    restorer.Close();
    // The old file is read no more.
    rewrite.pHolder.reset();
    return true;
}

// The delta header follows the blocks because its entry and block counts are known only once
// CopyBlocks is done.
bool CDeltaChainOptimizer::CopyInfoAndTail(SRewrite& rewrite, CApiError& error)
{
    extendfs::CDeltaHeader delta;
    extendfs::InitDeltaHeader(delta);
    delta.dataOffset = rewrite.nDataStart;
    delta.firstTableCount = rewrite.info.m_nEntryCount;
    delta.secondTableCount = rewrite.info.m_nBlockCount;
    // A master stores zero for both the previous generation and its backup time, even when a base
    // was asked for and refused.
    delta.previousId = rewrite.bBaseUsed ? rewrite.nBase : 0;
    delta.previousBackupTime = rewrite.bBaseUsed ? rewrite.baseHeader.backupTime : 0;
    delta.hasPreviousBackupTime = true;
    unsigned char encoded[DokDeltaHeaderSize];
    if (delta.Encode(encoded, sizeof(encoded), DokDeltaHeaderKind) != static_cast<int>(DokDeltaHeaderSize)) {
        SetKeyError(error, kErrorType, "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR");
        AddPath(error, rewrite.sPath);
        return false;
    }
    if (!WriteOut(rewrite, encoded, sizeof(encoded), error))
        return false;

    if (!rewrite.info.Compress(error)) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kErrorType, "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR");
        AddPath(error, rewrite.sPath);
        return false;
    }
    // The size counts the delta header as well. With 1000 bytes of compressed info it is 1040, so
    // the delta header starts 1048 bytes before the end of an unsigned file and 1064 before the
    // end of a signed one.
    uint64_t nInfoSize = DokDeltaHeaderSize;
    for (;;) {
        if (ProgressDue()) {
            CApiError progress;
            SetKeyError(progress, kInfoType, "QVERR_OPTIMIZATION_IN_PROGRESS", rewrite.sPath, rewrite.nWritten);
            Report(progress, kInfoType);
        }
        if (StopRequested(rewrite.sPath, error))
            return false;
        // The buffer may have grown in CopyBlocks, so its present capacity is used, not
        // kWorkBuffer. Zero bytes mark the end of the compressed info.
        const size_t n = rewrite.info.ReadOutput(m_Buffer.m_pData, m_Buffer.m_nCapacity);
        if (n == 0)
            break;
        if (!WriteOut(rewrite, m_Buffer.m_pData, n, error))
            return false;
        nInfoSize += n;
    }

    // Room for the size field and the signature; nTail leaves the signature part out when the old
    // file had none.
    unsigned char tail[8 + DokSignatureSize];
    DoPutLE(tail, nInfoSize, 8);
    size_t nTail = 8;
    if ((rewrite.header.fileFlags & extendfs::kFileFlagSigned) != 0) {
        std::memcpy(tail + 8, rewrite.signature, DokSignatureSize);
        nTail += DokSignatureSize;
    }
    return WriteOut(rewrite, tail, nTail, error);
}

// Closing the writer with a commit is the step that replaces the old file, so everything must have
// been written by then.
bool CDeltaChainOptimizer::Commit(SRewrite& rewrite, CApiError& error)
{
    if (rewrite.pWriter->Close(CStoredFileWriter::CLOSE_COMMIT, m_pOwner))
        return true;
    SetKeyError(error, kErrorType, "QVERR_FAILED_TO_COMMIT_FILE", rewrite.sPath, rewrite.sTempPath);
    // A move that failed leaves the temporary file behind, charged to its
    // location; nobody resumes a rewrite, so it goes (a file already gone
    // is no concern).
    extendfs::CStorageLocation* pLocation = rewrite.pWriter->GetLocation();
    if (pLocation != nullptr) {
        // Errors of the clean-up go to a separate object, so the caller still sees the failed
        // commit. The file is deleted only if it is still there.
        CApiError ignored;
        platformfs::_tag_stat_struct st;
        if (platformfs::FileStat(rewrite.sTempPath.c_str(), st, ignored))
            g_sPathManager.GetExtendFS()->DeleteFileAndAccount(pLocation->GetId(), rewrite.sTempPath, ignored);
    }
    return false;
}
