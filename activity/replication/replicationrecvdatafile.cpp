/*
 * Takes one file at a time through opening, ordered blocks and closing. m_pWriter tells whether a
 * file is open, and m_Resume.m_Row is the progress record the methods share: OpenFile sets it up,
 * WriteBlock advances it, and CommitFile and CloseFile decide whether it survives. Failures the
 * caller must see leave through Fail, while the resume row's upkeep during writing and closing is
 * best effort and its errors are dropped.
 */
#include "activity/replication/replicationrecvdatafile.h"

#include <cstring>

#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "qvlocale/keyerror.h"

using extendfs::CStoredFileWriter;

namespace {

constexpr int32_t kRecvFileKeyType = 0x301;
constexpr const char* kTimePushName = "_zek_timepush";

// The time-push file has a fixed name inside its directory, so its path uses only the first five
// ids: a directory path "/a/b" gives "/a/b/_zek_timepush", and a trailing slash is not doubled.
std::string LogicalPathOf(const ReplicationResumeIds& ids)
{
    std::string sPath;
    if (ids[5] == kGrpTimePushFileId) {
        g_sPathManager.GetSetPath(sPath, ids[0], ids[1], ids[2], ids[3], ids[4]);
        if (sPath.empty() || sPath.back() != '/')
            sPath += '/';
        sPath += kTimePushName;
    } else {
        g_sPathManager.GetSetPath(sPath, ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], ids[6]);
    }
    return sPath;
}

}  // namespace

ReplicationRecvDataFile::ReplicationRecvDataFile(int64_t nDefaultStorageId, CReplicationResumeRow::Clock clock,
                                                 ResumeTempRemover removeTemp)
    : m_nDefaultStorageId(nDefaultStorageId), m_Resume(std::move(clock), std::move(removeTemp))
{
    extendfs::InitDataHeader(m_Header);
}

ReplicationRecvDataFile::~ReplicationRecvDataFile()
{
    Shutdown();
}

bool ReplicationRecvDataFile::Fail(CApiError& error) const
{
    error.AddErrorText(m_sLogicalPath.c_str());
    return false;
}

bool ReplicationRecvDataFile::OpenFile(const ReplicationResumeIds& ids, CApiError& error, int64_t nFlags,
                                       int32_t nFileType, bool bSingleMessage)
{
    // This must come before Reset, because forgetting works on the row of the old file, whose ids
    // Reset replaces.
    if (m_pWriter) {
        CApiError ignored;
        CloseWriter(CStoredFileWriter::CLOSE_DISCARD, ignored);
        m_Resume.UpdateResumeRow(kResumeForget, ignored);
    }
    m_Resume.Reset(ids, nFileType, m_nDefaultStorageId, std::string());
    extendfs::InitDataHeader(m_Header);
    m_sLogicalPath = LogicalPathOf(ids);
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    ReplicationResumeRow& row = m_Resume.m_Row;
    CStoredFileWriter* pWriter = nullptr;
    if ((nFlags & kGrpFileDataResumed) != 0) {
        // The load comes first because ResumeFile needs the row's storage id, temporary name and
        // byte count. The header is restored from the row too, since WriteBlock decodes one only
        // at sequence 0.
        if (!m_Resume.UpdateResumeRow(kResumeLoad, error))
            return Fail(error);
        m_Header = m_Resume.m_Header;
        pWriter = pFS->ResumeFile(m_sLogicalPath.c_str(), true, error, row.nStorageId, row.sTempName, row.nWritten);
    } else {
        long nStorage = static_cast<long>(row.nStorageId);
        pWriter = pFS->CreateFile(m_sLogicalPath.c_str(), true, error, nStorage, row.sTempName, nullptr,
                                  bSingleMessage);
        // Keeps the location that CreateFile left in nStorage, which a later resume hands to
        // ResumeFile.
        row.nStorageId = nStorage;
    }
    if (pWriter == nullptr)
        return Fail(error);
    m_pWriter.reset(pWriter);
    return true;
}

bool ReplicationRecvDataFile::WriteBlock(const unsigned char* pData, int32_t nLength, int64_t nSequence,
                                         const unsigned char* pSignature, CApiError& error)
{
    if (!m_pWriter) {
        SetKeyError(error, kRecvFileKeyType, "QVERR_BUFFER_WITHOUT_OPEN_FILE");
        return Fail(error);
    }
    ReplicationResumeRow& row = m_Resume.m_Row;
    // After a resume the expected number comes from the loaded row, not from 0.
    if (nSequence != row.nSeqId) {
        SetKeyError(error, kRecvFileKeyType, "QVERR_GROUP_REPLICATION_SEQUENCE_MISMATCH", nSequence, row.nSeqId);
        return Fail(error);
    }
    int32_t nSkip = 0;
    if (nSequence == 0) {
        // Only the prefix is skipped; the header is decoded and still written. A first block of
        // 1000 bytes of kind 2 has nSkip 8, so the decoder sees 992 bytes and nWritten grows by
        // 992.
        nSkip = GrpBlockPrefixSize(row.nFileType);
        if (!ReadBlockPrefix(row.nFileType, pData, nLength, m_Resume.m_Prefix)) {
            SetKeyError(error, kRecvFileKeyType, "QVERR_NOT_ENOUGH_DATA", nSkip, nLength);
            return Fail(error);
        }
        if (row.ids[5] != kGrpTimePushFileId) {
            const int nHeader = extendfs::DecodeDataHeader(m_Header, pData + nSkip,
                                                           static_cast<unsigned>(nLength - nSkip), error);
            // A negative result carries the number of header bytes needed: with nSkip 8 and
            // nHeader -100 the error reports 108 against nLength. On zero the decoder's own error
            // stands.
            if (nHeader < 0)
                SetKeyError(error, kRecvFileKeyType, "QVERR_NOT_ENOUGH_DATA", nSkip - nHeader, nLength);
            if (nHeader <= 0)
                return Fail(error);
        }
    }
    // A block with nothing after its prefix writes nothing but is still counted. nWritten leaves
    // the prefix out, so it matches the length of the stored data.
    if (nLength > nSkip) {
        if (!m_pWriter->Write(pData + nSkip, nLength - nSkip, error))
            return Fail(error);
        row.nWritten += nLength - nSkip;
    }
    // Signature, sequence and byte count move only after the write succeeded, so a saved row
    // describes one single point of the transfer. Failing to save it does not fail the block.
    std::memcpy(row.signature, pSignature, sizeof row.signature);
    ++row.nSeqId;
    CApiError ignored;
    m_Resume.UpdateResumeRow(kResumeSaveWhenDue, ignored);
    return true;
}

// Needs an open writer. The writer is released whatever Close returns, so after a failure IsOpen
// is false and a further CommitFile or CloseFile returns true without doing anything. Of several
// collected errors only the first is passed on.
bool ReplicationRecvDataFile::CloseWriter(int nMode, CApiError& error)
{
    CSimpleErrorHolder holder;
    const bool bClosed = m_pWriter->Close(nMode, &holder);
    m_pWriter.reset();
    if (bClosed)
        return true;
    if (!holder.m_Errors.empty())
        error = holder.m_Errors.front();
    else
        SetKeyError(error, kRecvFileKeyType, "QVERR_FILE_CLOSE_FAILED");
    return false;
}

bool ReplicationRecvDataFile::CommitFile(CApiError& error)
{
    if (!m_pWriter)
        return true;
    CApiError ignored;
    // The row goes before the commit so that a break between the two steps leaves no row for a
    // file already in place. An error here does not stop the commit.
    m_Resume.UpdateResumeRow(kResumeForget, ignored);
    if (!CloseWriter(CStoredFileWriter::CLOSE_COMMIT, error))
        return Fail(error);
    return true;
}

bool ReplicationRecvDataFile::CloseFile(CApiError& error, bool bKeepPartial)
{
    if (!m_pWriter)
        return true;
    CApiError ignored;
    int nMode = CStoredFileWriter::CLOSE_DISCARD;
    // The file is kept only if its row could be saved, since a resume finds the temporary file
    // through that row. Exactly kReplicationKeepPartialMin bytes is not enough; one more is.
    if (bKeepPartial && m_Resume.m_Row.nWritten > kReplicationKeepPartialMin &&
        m_Resume.UpdateResumeRow(kResumeSaveNow, ignored)) {
        nMode = CStoredFileWriter::CLOSE_KEEP;
    } else {
        m_Resume.UpdateResumeRow(kResumeForget, ignored);
    }
    if (!CloseWriter(nMode, error))
        return Fail(error);
    return true;
}

// Repeating it has no effect, as the first call releases the writer; the destructor can therefore
// follow an explicit call.
void ReplicationRecvDataFile::Shutdown()
{
    CApiError dropped;
    CloseFile(dropped, true);
}
