// CZekStub::Compact, CZekStub::ReadPushTime and CZekStub::GetRecordCount:
// the operations that work on the stub file as a whole.
#include <memory>
#include <vector>

#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/apierror.h"
#include "system/stores/zekstub.h"
#include "system/stores/zekstubio.h"

// Fetches the push time from the stub's file header alone, without loading any record. A file that
// can't be opened, is shorter than the header or doesn't decode gives 0, so a caller can't tell
// those cases from a stored push time of 0; the error text is dropped with the local error object.
uint32_t CZekStub::ReadPushTime(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nApplicationId,
                                int64_t nDirectoryId, int64_t nLocationHint, const extendfs::ScanModeInfo& scanMode)
{
    std::string sPath;
    GetStubPath(sPath, nAccountId, nBoxId, nSetId, nApplicationId, nDirectoryId);
    extendfs::CExtendFSManager* pFS = m_pPathManager->GetExtendFS();
    CApiError error;
    extendfs::ExtendBinaryFile* pRaw = pFS->OpenFile(sPath.c_str(), 0x0C, error,
                                                     zekstub::HintLocation(pFS, nLocationHint), scanMode, nullptr,
                                                     0, false);
    if (!pRaw)
        return 0;
    // Takes over the reference from OpenFile, so each return below closes and releases the file.
    const std::shared_ptr<extendfs::ExtendBinaryFile> pFile = zekstub::HoldFile(pRaw);
    uint8_t abHeader[zekstub::kFileHeaderSize];
    zekstub::FileHeader header;
    // The order matters: DecodeFileHeader compares all the magic bytes, so it may run only after a
    // full header has been read.
    if (!pFile->Seek(0, 0, error) ||
        zekstub::ReadFull(*pFile, abHeader, sizeof(abHeader), error) != static_cast<int64_t>(sizeof(abHeader)) ||
        !zekstub::DecodeFileHeader(abHeader, header))
        return 0;
    return header.nPushTime;
}

// Counts through a separate stub object, so this object's open file and index stay untouched. The
// result is the number of keys, 0 when the file doesn't exist and -1 when it can't be read.
int64_t CZekStub::GetRecordCount(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nApplicationId,
                                 int64_t nDirectoryId, int64_t nLocationHint, const extendfs::ScanModeInfo& scanMode)
{
    CZekStub probe(m_pPathManager);
    CApiError error;
    if (probe.Open(nAccountId, nBoxId, nSetId, nApplicationId, nDirectoryId, error, nLocationHint, 0, scanMode)) {
        std::vector<Key> keys;
        probe.ListKeys(keys);
        return static_cast<int64_t>(keys.size());
    }
    std::string sPath;
    GetStubPath(sPath, nAccountId, nBoxId, nSetId, nApplicationId, nDirectoryId);
    extendfs::CExtendFSManager* pFS = m_pPathManager->GetExtendFS();
    CApiError existsError;
    if (pFS->CheckExists(sPath.c_str(), existsError, zekstub::HintLocation(pFS, nLocationHint), scanMode))
        return -1;  // there, but unreadable
    // Zero is reported only for a definite not-found error. Any other failure of the check leaves
    // the state unknown and gives -1.
    return extendfs::IsNotFoundError(existsError) ? 0 : -1;
}

bool CZekStub::Compact(CApiError& error)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_pFile)
        return true;
    extendfs::CExtendFSManager* pFS = m_pPathManager->GetExtendFS();
    // With nothing left to copy, the file is deleted instead of being rewritten as a bare header.
    // The result of the delete is ignored, so true doesn't prove that the file is gone.
    if (m_Index.empty()) {
        ResetLocked();
        CSimpleErrorHolder ignored;
        pFS->DeleteFile(m_sPath.c_str(), &ignored);
        return true;
    }
    if (m_nDeletedCount == 0 && !m_bDamaged) {
        ResetLocked();
        return true;
    }
    std::unique_ptr<CStoredFileWriter> pWriter(pFS->CreateFile(m_sPath.c_str(), 1, error));
    if (!pWriter) {
        Fail(error, __LINE__);
        return false;
    }
    // Ends a failed rewrite. The discard gets its own error holder, so the error that caused it
    // survives.
    const auto discard = [&](int nLine) {
        CSimpleErrorHolder ignored;
        pWriter->Close(CStoredFileWriter::CLOSE_DISCARD, &ignored);
        Fail(error, nLine);
        return false;
    };
    zekstub::FileHeader fileHeader;
    // The version is carried over, not raised to the current one: bodies are copied as raw bytes,
    // and a version 1 body lacks the attribute word that a version 2 reader expects.
    fileHeader.nVersion = m_nVersion;
    fileHeader.nPushTime = static_cast<uint32_t>(m_nPushTime);
    uint8_t abHeader[zekstub::kFileHeaderSize];
    zekstub::EncodeFileHeader(fileHeader, abHeader);
    if (!pWriter->Write(abHeader, sizeof(abHeader), error))
        return discard(__LINE__);
    for (const auto& entry : m_Index) {
        zekstub::RecordHeader header;
        // Copied as it is: a body that fails its checksum keeps failing it.
        if (!ReadRecordAt(entry.second, header, error, false)) {
            // Fail isn't called here, so the error stays as ReadRecordAt left it.
            CSimpleErrorHolder ignored;
            pWriter->Close(CStoredFileWriter::CLOSE_DISCARD, &ignored);
            return false;
        }
        uint8_t abRecord[zekstub::kRecordHeaderSize];
        zekstub::EncodeRecordHeader(header, abRecord);
        if (!pWriter->Write(abRecord, sizeof(abRecord), error) ||
            !pWriter->Write(m_Buffer.m_pData, static_cast<int32_t>(header.nBodyLength), error))
            return discard(__LINE__);
    }
    // The commit moves the new file over the path while the old one is still
    // open here: a failed commit leaves the stub working on the old file.
    CSimpleErrorHolder holder;
    if (!pWriter->Close(CStoredFileWriter::CLOSE_COMMIT, &holder)) {
        if (!holder.m_Errors.empty())
            error = holder.m_Errors.front();
        Fail(error, __LINE__);
        return false;
    }
    // The index entries locate records in the old file and mustn't be used against the new one.
    ResetLocked();
    return true;
}
