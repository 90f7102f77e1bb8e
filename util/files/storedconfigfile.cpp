#include "util/files/storedconfigfile.h"

#include <algorithm>
#include <memory>
#include <new>

#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "util/config/configfile.h"
#include "util/config/fileserror.h"

bool LoadStoredConfigFile(CConfigFile& config, const char* pszPath, CApiError& error)
{
    config.Clear();
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    extendfs::ExtendBinaryFile* pFile = pFS->OpenFile(pszPath, extendfs::CExtendFSManager::OPEN_READ, error);
    if (pFile == nullptr)
        return false;
    // The file object is released with its last reference, on every path.
    std::unique_ptr<extendfs::ExtendBinaryFile, void (*)(extendfs::ExtendBinaryFile*)> file(
        pFile, [](extendfs::ExtendBinaryFile* p) { p->Release(); });

    const int64_t nSize = file->GetSize();
    const size_t nWanted = static_cast<size_t>(std::clamp<int64_t>(nSize, 0, CConfigFile::MAX_STORED_BYTES));
    const size_t nBufferSize = (nWanted + 1023) / 1024 * 1024;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[nBufferSize + 1]());
    if (!buffer) {
        SetKeyError(error, kFilesErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nBufferSize));
        error.AddErrorText(pszPath);
        return false;
    }
    size_t nRead = 0;
    while (nRead < nWanted) {
        CApiError readError;
        const int n = file->Read(buffer.get() + nRead, static_cast<int>(nWanted - nRead), readError);
        if (n < 1)
            break;
        nRead += static_cast<size_t>(n);
    }
    config.ParseText(buffer.get(), nRead);
    return true;
}

bool SaveStoredConfigFile(const CConfigFile& config, const char* pszPath, CApiError& error)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    std::unique_ptr<extendfs::CStoredFileWriter> writer(pFS->CreateFile(pszPath, 1, error));
    if (!writer)
        return false;
    const std::string sText = config.FormatText();
    const bool bWritten = writer->Write(sText.data(), static_cast<int>(sText.size()), error);
    if (!bWritten) {
        error.AddErrorText(pszPath);
        return false;  // the writer discards the file it did not commit
    }
    CSimpleErrorHolder holder;
    if (!writer->Close(1, &holder)) {
        if (!holder.m_Errors.empty())
            error = holder.m_Errors.front();
        return false;
    }
    return true;
}

bool CConfigFile::LoadStoredFile(const char* pszPath, CApiError& error)
{
    return LoadStoredConfigFile(*this, pszPath, error);
}

bool CConfigFile::SaveStoredFile(const char* pszPath, CApiError& error) const
{
    return SaveStoredConfigFile(*this, pszPath, error);
}
