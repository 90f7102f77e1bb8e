// The store file of the block-record stores (storedblockfile.h).
#include "system/stores/storedblockfile.h"

#include <memory>
#include <vector>

#include "api/eventlog.h"
#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfspath.h"
#include "extendfs/scanmode.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "util/settings.h"

namespace stores {

CStoredBlockFile::~CStoredBlockFile() { Release(); }

void CStoredBlockFile::Attach(extendfs::ExtendBinaryFile* pFile)
{
    Release();
    m_pFile = pFile;
    m_bNameSynced = false;
}

void CStoredBlockFile::Release()
{
    if (m_pFile != nullptr) {
        m_pFile->Release();
        m_pFile = nullptr;
    }
}

int32_t CStoredBlockFile::Read(void* pBuffer, int32_t nLength, CApiError& error)
{
    return m_pFile->Read(pBuffer, nLength, error);
}

bool CStoredBlockFile::Write(const void* pBuffer, int32_t nLength, CApiError& error)
{
    return m_pFile->Write(pBuffer, nLength, error);
}

bool CStoredBlockFile::Seek(int64_t nOffset, CApiError& error) { return m_pFile->Seek(nOffset, 0, error); }

int64_t CStoredBlockFile::GetSize() { return m_pFile->GetSize(); }

bool CStoredBlockFile::Sync(CApiError& error)
{
    if (!m_pFile->Sync(!m_bNameSynced, error))
        return false;
    m_bNameSynced = true;
    return true;
}

void AddStoreTrail(CApiError& error, const char* pszSource, int nLine, const std::string& sPath)
{
    AddCheckpointText(error, pszSource, nLine);
    error.AddErrorText(sPath.c_str());
}

long StoreFileGroup(const std::string& sPath)
{
    return static_cast<long>(extendfs::CExtendFSManager::GroupOfPath(extendfs::CExtFSPath(sPath)));
}

EmptyFileResult CreateEmptyStoreFile(extendfs::CExtendFSManager* pFS, const std::string& sPath, CApiError& error,
                                     extendfs::CStorageLocation* pStart, const extendfs::ScanModeInfo& scanMode,
                                     long nGroup)
{
    extendfs::ExtendBinaryFile* pNew =
        pFS->OpenFile(sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_WRITE | extendfs::ExtendBinaryFile::FLAG_CARRIED,
                      error, pStart, scanMode, nullptr, nGroup, true);
    if (pNew == nullptr)
        return EmptyFileResult::kNotOpened;
    const bool bClosed = pNew->Close(error);
    pNew->Release();
    return bClosed ? EmptyFileResult::kCreated : EmptyFileResult::kNotClosed;
}

bool OpenStoreFile(CStoredBlockFile& file, extendfs::CExtendFSManager* pFS, const std::string& sPath, int nFlags,
                   CApiError& error, extendfs::CStorageLocation* pStart, const extendfs::ScanModeInfo& scanMode,
                   long nGroup)
{
    file.Attach(pFS->OpenFile(sPath.c_str(), nFlags, error, pStart, scanMode, nullptr, nGroup, true));
    return file.IsOpen();
}

bool LoadStoreFile(CBlockStoreCore& core, CStoredBlockFile& file, bool bWriteHeader, const std::string& sPath,
                   CApiError& error, int32_t nNewInUse)
{
    bool bLogged = false;
    if (!core.Load(&file, bWriteHeader, error, bLogged, nNewInUse)) {
        error.AddErrorText(sPath.c_str());
        return false;
    }
    if (bLogged) {
        error.AddErrorText(sPath.c_str());
        LogApiError(error, "", 0, "");
    }
    return true;
}

bool FreeShareWithinLimit(const CBlockStoreCore& core, int nConfigId)
{
    const size_t nFree = core.FreeCount();
    const int nShare =
        static_cast<int>(static_cast<double>(nFree) * 100.0 / static_cast<double>(core.EntryCount() + nFree));
    long nThreshold = Settings().GetLong(nConfigId);
    if (nThreshold < 0 || nThreshold > 100)
        nThreshold = 5;
    return nShare <= nThreshold;
}

bool WriteCompactedStoreFile(extendfs::CExtendFSManager* pFS, const std::string& sPath, CBlockStoreCore& core,
                             const BlockStoreLayout& layout, int nBlockSize, int32_t nInUse,
                             const std::function<void()>& releaseOld, CApiError& error)
{
    std::unique_ptr<extendfs::CStoredFileWriter> pWriter(pFS->CreateFile(sPath.c_str(), 1, error));
    if (!pWriter) {
        AddStoreTrail(error, layout.pszSource, __LINE__, sPath);
        return false;
    }
    std::vector<char> header(static_cast<size_t>(nBlockSize));
    BuildHeader(layout, nBlockSize, header.data(), nInUse);
    extendfs::CStoredFileWriter* pRaw = pWriter.get();
    const SlotSink sink = [pRaw](const void* pBytes, int32_t nLength, CApiError& err) {
        return pRaw->Write(pBytes, nLength, err);
    };
    if (!pWriter->Write(header.data(), nBlockSize, error) || !core.CopyLiveSlots(sink, error)) {
        AddStoreTrail(error, layout.pszSource, __LINE__, sPath);
        CSimpleErrorHolder dropped;
        pWriter->Close(extendfs::CStoredFileWriter::CLOSE_DISCARD, &dropped);
        return false;
    }
    releaseOld();
    CSimpleErrorHolder holder;
    if (!pWriter->Close(extendfs::CStoredFileWriter::CLOSE_COMMIT, &holder)) {
        if (!holder.m_Errors.empty())
            error = holder.m_Errors.front();
        AddStoreTrail(error, layout.pszSource, __LINE__, sPath);
        return false;
    }
    return true;
}

}  // namespace stores
