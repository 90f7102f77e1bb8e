#include "qvdelta/restorerscan.h"

#include "qvdelta/restorer.h"

bool ScanRestorerStream(CGenericRestorer& restorer, const StoredFileKey& key, CApiError& error,
                        QvDataReaderRef* pHolder)
{
    if (!restorer.Open(key, kRestoreCounting, error, pHolder, 0))
        return false;
    int nRead = 0;
    do {
        bool bEof = false;
        nRead = restorer.Read(nullptr, kRestoreChunk, bEof, error);
    } while (nRead > 0);
    return nRead == 0;
}
