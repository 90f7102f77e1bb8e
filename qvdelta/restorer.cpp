#include "qvdelta/restorer.h"

#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "qvdelta/readahead.h"
#include "extendfs/readerref.h"
#include "qvlocale/keyerror.h"

QvDataReaderRef* CGenericRestorer::OpenStoredFile(const StoredFileKey& key, CApiError& error)
{
    std::string sPath;
    m_pPathManager->GetSetPath(sPath, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId,
                               key.nFileId, key.nGeneration);
    extendfs::ScanModeInfo scan;
    scan.m_pPathCache = m_pScanHint;
    extendfs::ExtendBinaryFile* pFile = m_pPathManager->GetExtendFS()->OpenFile(
        sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error, scan);
    if (pFile == nullptr) {
        extendfs::AddPathText(error, sPath.c_str());
        return nullptr;
    }
    return QvDataReaderRef::Create(new QvReadAheadReader(pFile));
}
