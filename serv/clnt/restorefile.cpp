#include "serv/clnt/restorefile.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clientdownloadrecords.h"
#include "process/apiservermanager.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "qvlocale/keyerror.h"
#include "serv/clnt/clientsession.h"
#include "system/stores/filestore.h"
#include "system/stores/storedheaderreaders.h"

namespace {

constexpr int32_t kRestoreFileRefusal = 0x301;
// Read flags of a stored generation.
constexpr int kRestoreFileReadFlags = 12;
// The shortest data header; the decoder says how many more bytes it needs.
constexpr unsigned kRestoreFileShortestHeader = 56;
// The most pieces one response holds.
constexpr size_t kRestoreFilePiecesMax = static_cast<size_t>(kRestoreFileResponseBytes / kMaxFileBlock);

// Closes the restorer however the request ends.
class RestoreFileCloser {
public:
    explicit RestoreFileCloser(CGenericRestorer& restorer) : m_Restorer(restorer) {}
    ~RestoreFileCloser() { m_Restorer.Close(); }
    RestoreFileCloser(const RestoreFileCloser&) = delete;
    RestoreFileCloser& operator=(const RestoreFileCloser&) = delete;

private:
    CGenericRestorer& m_Restorer;
};

bool FitsRestoreFileStoreKey(int64_t nId)
{
    return nId >= INT32_MIN && nId <= INT32_MAX;
}

// The generation's stored file: its own file, else its entry in the
// directory's file store.  Null with the error of the open that was tried
// last.
QvDataReader* OpenGeneration(const StoredFileKey& key, const std::string& sPath, CApiError& error)
{
    CApiError fileError;
    extendfs::ExtendBinaryFile* pFile =
        g_sPathManager.GetExtendFS()->OpenFile(sPath.c_str(), kRestoreFileReadFlags, fileError);
    if (pFile != nullptr)
        return pFile;
    // The error of the last attempt stands: the file's own, unless the
    // store fails to open or to give the entry.
    error = fileError;
    if (!FitsRestoreFileStoreKey(key.nFileId) || !FitsRestoreFileStoreKey(key.nGeneration))
        return nullptr;
    CFileStore store(&g_sPathManager);
    CApiError storeError;
    if (!store.Open(key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId, storeError,
                    CFileStore::MODE_READ)) {
        error = storeError;
        return nullptr;
    }
    const auto nFile = static_cast<int32_t>(key.nFileId);
    const auto nGeneration = static_cast<int32_t>(key.nGeneration);
    if (!store.IsOpen() || !store.HasEntry(nFile, nGeneration))
        return nullptr;
    std::unique_ptr<QvBufferReader> pEntry = store.OpenEntry(nFile, nGeneration, storeError);
    if (!pEntry) {
        error = storeError;
        return nullptr;
    }
    error = CApiError();
    return pEntry.release();
}

// Reads exactly nCount bytes of the stream into pOut; false on a read error
// (error set) or when the stream ends first (bEnded).
bool ReadStreamBytes(CGenericRestorer& restorer, unsigned char* pOut, unsigned nCount, bool& bEnded,
                     CApiError& error)
{
    unsigned nHave = 0;
    bEnded = false;
    while (nHave < nCount) {
        bool bEof = false;
        const int n = restorer.Read(pOut + nHave, static_cast<int>(nCount - nHave), bEof, error);
        if (n < 0)
            return false;
        nHave += static_cast<unsigned>(n);
        if (nHave < nCount && (bEof || n == 0)) {
            bEnded = true;
            return false;
        }
    }
    return true;
}

// The data header at the head of the client stream, read and decoded; the
// stream stands just behind it afterwards.
bool ReadStreamHeader(CGenericRestorer& restorer, extendfs::CDataHeader& header, bool& bEnded, CApiError& error)
{
    unsigned char bytes[128] = {};
    unsigned nHave = kRestoreFileShortestHeader;
    if (!ReadStreamBytes(restorer, bytes, nHave, bEnded, error))
        return false;
    for (;;) {
        const int n = extendfs::DecodeDataHeader(header, bytes, nHave, error);
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        const unsigned nMore = static_cast<unsigned>(-n);
        if (nHave + nMore > sizeof(bytes)) {
            SetKeyError(error, kRestoreFileRefusal, "QVERR_INVALID_BUFFER_SIZE", static_cast<int64_t>(nHave + nMore));
            return false;
        }
        if (!ReadStreamBytes(restorer, bytes + nHave, nMore, bEnded, error))
            return false;
        nHave += nMore;
    }
}

}  // namespace

int64_t RestoreFileSkipOf(double dOffset)
{
    constexpr double kLimit = 4611686018427387904.0;  // 2^62
    if (std::isnan(dOffset) || dOffset <= 0)
        return 0;
    if (dOffset >= kLimit)
        return static_cast<int64_t>(kLimit);
    return static_cast<int64_t>(dOffset);
}

int SysOnRestoreFile(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const RestoreFileReq* pHeader = MessageHeader<RestoreFileReq>(pRequest);
    RestoreFileResp* pAnswer = MessageHeader<RestoreFileResp>(pResponse);
    ApiItems<RestoreFileList>* pItems = MessageItems<RestoreFileList>(pResponse);
    IClientSession* pSession = ClientSessionOf(pDispatcher);
    if (nOperation != 0 || pHeader == nullptr || pAnswer == nullptr || pItems == nullptr || pSession == nullptr) {
        SetKeyError(error, kRestoreFileRefusal, "QVERR_INVALID_OPERATION");
        return 0;
    }
    // No id below 1 names a stored generation of the client's sets; such an
    // id would end the path at a level above or reach the client's own files.
    if (pHeader->m_nBackupSet < 1 || pHeader->m_nAppId < 1 || pHeader->m_nDirId < 1 || pHeader->m_nFileId < 1 ||
        pHeader->m_nGeneration < 1) {
        SetKeyError(error, kRestoreFileRefusal, "QVERR_INVALID_DIR_LOCATION");
        return 0;
    }
    const ClientSessionIds ids = pSession->SessionIds();
    StoredFileKey key;
    key.nAccountId = ids.nAccountId;
    key.nBoxId = ids.nClientId;
    key.nSetId = pHeader->m_nBackupSet;
    key.nApplicationId = pHeader->m_nAppId;
    key.nDirectoryId = pHeader->m_nDirId;
    key.nFileId = pHeader->m_nFileId;
    key.nGeneration = pHeader->m_nGeneration;
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId,
                              key.nFileId, key.nGeneration);
    auto fail = [&]() {
        if (error.m_nNumber == 0)
            SetKeyError(error, kRestoreFileRefusal, "QVERR_STORED_GENERATION_NOT_OPENED");
        extendfs::AddPathText(error, sPath.c_str());
    };

    const std::shared_ptr<Api_Manager> pConnection = pDispatcher->GetConnection();
    auto connected = [&]() { return pConnection && pConnection->IsConnected(); };

    QvDataReaderHold reader;
    reader.Reset(OpenGeneration(key, sPath, error));
    if (reader.Get() == nullptr) {
        fail();
        return 0;
    }
    extendfs::CDataHeader stored;
    if (!ReadFileHeaderFromSharedReader(*reader.Get(), stored, error)) {
        fail();
        return 0;
    }
    CRestorerFactory factory;
    CGenericRestorer* pRestorer =
        factory.GetRestorer(static_cast<int>(stored.fileFlags), &g_sPathManager, 0, 0, -1, 0, 0, 0);
    if (pRestorer == nullptr) {
        SetKeyError(error, kRestoreFileRefusal, "QVERR_BINFILE_INCONSISTENT_FLAGS");
        fail();
        return 0;
    }
    RestoreFileCloser closer(*pRestorer);
    if (!pRestorer->Open(key, kRestoreClientStream, error, reader.Get(), 0)) {
        fail();
        return 0;
    }
    reader.Reset(nullptr);

    // The head of the stream as the restorer writes it: its header tells the
    // client how the data is coded, and how long the signature and ACL are
    // that are passed over with the offset.
    extendfs::CDataHeader streamHeader;
    bool bEnded = false;
    if (!ReadStreamHeader(*pRestorer, streamHeader, bEnded, error)) {
        if (!bEnded)
            fail();
        return 0;
    }
    pAnswer->m_nCompression = streamHeader.compressionType;
    pAnswer->m_nFileFlags = static_cast<int64_t>(streamHeader.fileFlags);
    pAnswer->m_nEncryption = streamHeader.encryptionType;
    std::memcpy(pAnswer->m_Iv, streamHeader.encryptIv, sizeof(pAnswer->m_Iv));
    const int64_t nHead = static_cast<int64_t>(streamHeader.aclLength) +
                          ((streamHeader.fileFlags & kRestoreSignatureFlag) != 0 ? kRestoreSignatureSize : 0);
    pRestorer->SetSkipBytes(nHead + RestoreFileSkipOf(pHeader->m_dOffset));

    // Each piece is read straight into its record, made behind the list
    // and joined to it once it fits the response (a piece that would pass
    // the bound is dropped and read again by the next request).  Room for
    // the most pieces a response holds and the one staged behind them is
    // taken at once, so the records are never moved.
    pItems->reserve(kRestoreFilePiecesMax + 1);
    int64_t nTotal = 0;
    bool bEof = false;
    bool bFirst = true;
    while (!bEof && connected()) {
        auto& item = *static_cast<RestoreFileList*>(pItems->Stage());
        const int n = pRestorer->Read(reinterpret_cast<unsigned char*>(item.m_Data), kMaxFileBlock, bEof, error);
        if (n < 0) {
            pItems->Unstage();
            fail();
            return 0;
        }
        // Nothing behind the skip: the offset is at or past the end.
        if (bFirst && n == 0) {
            pItems->Unstage();
            break;
        }
        bFirst = false;
        nTotal += n;
        if (nTotal > kRestoreFileResponseBytes) {
            pItems->Unstage();
            pAnswer->m_nMoreData = 1;
            break;
        }
        // The record's bytes behind the piece are zero, as in a new record.
        std::memset(item.m_Data + n, 0, static_cast<size_t>(kMaxFileBlock - n));
        item.m_nPiece = static_cast<int64_t>(pItems->size());
        item.m_nLength = n;
        item.m_nDataLength = n;
        pItems->Commit();
    }
    return 0;
}
