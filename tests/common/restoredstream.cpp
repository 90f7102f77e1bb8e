#include "common/restoredstream.h"

#include <gtest/gtest.h>

#include <vector>

#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"

Bytes RestoredClientStream(const StoredFileKey& key, int64_t nStoredFlags, size_t nPiece)
{
    CRestorerFactory factory;
    CGenericRestorer* pRestorer =
        factory.GetRestorer(static_cast<int>(nStoredFlags), &g_sPathManager, 0, 0, -1, 0, 0, 0);
    CApiError error;
    Bytes out;
    if (pRestorer == nullptr || !pRestorer->Open(key, kRestoreClientStream, error, nullptr, 0)) {
        ADD_FAILURE() << "the restorer cannot open file " << key.nFileId << "." << key.nGeneration << ": "
                      << error.m_sText;
        return out;
    }
    std::vector<unsigned char> piece(nPiece);
    bool bEof = false;
    while (!bEof) {
        const int n = pRestorer->Read(piece.data(), static_cast<int>(piece.size()), bEof, error);
        if (n <= 0)
            break;
        out.insert(out.end(), piece.begin(), piece.begin() + n);
    }
    pRestorer->Close();
    return out;
}
