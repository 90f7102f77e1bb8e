/*
 * Restores one stored generation to a file by passing a restorer's client stream through the
 * client's decoder. Both public overloads reduce their arguments to header flags and a key or key
 * pair, then share ReadGeneration. That picks the restorer, opens it over a file-store entry or by
 * the generation's key, and lets Pump move the data until the end of the stream. Errors come back
 * as text in sWhy, mostly with the generation's path.
 */
#include "generationreader.h"

#include <filesystem>
#include <fstream>

#include "clientstream.h"
#include "extendfs/binaryfile.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/restorerfactory.h"
#include "system/stores/filestore.h"

namespace backupclient {

namespace {

// The stream of an open restorer into the decoder and the file.
bool Pump(CGenericRestorer& restorer, CClientStreamDecoder& decoder, std::ofstream& out, SReadBack& result,
          std::string& sWhy)
{
    using Clock = std::chrono::steady_clock;
    // The decoder's time is that of Feed and Finish less that of the writes.
    Clock::duration written{0};
    // The decoder calls this from inside Feed and Finish, so write time is also counted as
    // decoding and has to be taken off: 50 ms in Feed with 20 ms of writes leaves 30 ms.
    const PlainSink sink = [&](const unsigned char* p, size_t n) {
        const Clock::time_point t0 = Clock::now();
        out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
        written += Clock::now() - t0;
        return static_cast<bool>(out);
    };
    Clock::duration decoding{0};
    std::vector<unsigned char> buffer(kRestoreChunk * 4);
    CApiError error;
    bool bEof = false;
    while (!bEof) {
        // A read may return bytes and set bEof together, so the bytes are fed before the loop
        // tests the flag. A read of 0 bytes without bEof just leads to another read.
        const int n = restorer.Read(buffer.data(), static_cast<int>(buffer.size()), bEof, error);
        if (n < 0) {
            sWhy = "restorer: " + error.m_sText;
            return false;
        }
        result.nStreamBytes += static_cast<uint64_t>(n);
        const Clock::time_point t0 = Clock::now();
        const bool bFed = n <= 0 || decoder.Feed(buffer.data(), static_cast<size_t>(n), sink, sWhy);
        decoding += Clock::now() - t0;
        if (!bFed)
            return false;
    }
    // Finish gets the sink as well, so output may still be written here, and its time counts like
    // that of Feed.
    const Clock::time_point t0 = Clock::now();
    const bool bFinished = decoder.Finish(sink, sWhy);
    decoding += Clock::now() - t0;
    if (!bFinished)
        return false;
    // Set on success only; nStreamBytes grows with each read and so also tells how far a failed
    // restore got.
    result.nPlainBytes = decoder.PlainBytes();
    result.decode = std::chrono::duration_cast<std::chrono::nanoseconds>(decoding - written);
    return true;
}

}  // namespace

// Keys: the client's key alone (every file deciphered with it) or both of
// its keys (the header's flags pick one).
template <class Keys>
bool ReadGeneration(CBasicPathManager& pathManager, CRestorerFactory& factory, CClientCompressors& codecs,
                    const Keys& keys, const StoredFileKey& id, int nHeaderFlags, const std::string& sOutPath,
                    SReadBack& result, std::string& sWhy)
{
    // Clears what an earlier restore left in a reused result.
    result = SReadBack{};
    CGenericRestorer* pRestorer =
        factory.GetRestorer(nHeaderFlags, &pathManager, 0, 0, -1, 0, 0, 0);
    if (pRestorer == nullptr) {
        sWhy = "no restorer";
        return false;
    }
    // Opened after the restorer is found, so that failure leaves an existing file alone; any later
    // one leaves it emptied or partly written. The path is taken as UTF-8 whatever the locale.
    std::ofstream out(std::filesystem::u8path(sOutPath), std::ios::binary | std::ios::trunc);
    if (!out) {
        sWhy = "cannot write " + sOutPath;
        return false;
    }
    CClientStreamDecoder decoder(codecs, keys);
    CApiError error;
    std::string sPath;
    // The path serves the error messages only; the restorer is opened with id.
    pathManager.GetSetPath(sPath, id.nAccountId, id.nBoxId, id.nSetId, id.nApplicationId, id.nDirectoryId,
                           id.nFileId, id.nGeneration);
    QvDataReaderRef* pHolder = nullptr;
    // Either of bits 14 and 15 rules the store out: 0x8000 and 0x4000 skip it, 0x0005 does not.
    if ((nHeaderFlags & 0xC000) == 0) {
        // A small file may live in its directory's file store.
        CFileStore store(&pathManager);
        CApiError storeError;
        // A store that does not open or lacks the entry is no error: pHolder stays null and the
        // restorer opens the generation itself. Only an entry that is listed but cannot be opened
        // ends the restore.
        if (store.Open(id.nAccountId, id.nBoxId, id.nSetId, id.nApplicationId, id.nDirectoryId, storeError,
                       CFileStore::MODE_READ) &&
            store.IsOpen() &&
            store.HasEntry(static_cast<int32_t>(id.nFileId), static_cast<int32_t>(id.nGeneration))) {
            std::unique_ptr<QvBufferReader> pEntry =
                store.OpenEntry(static_cast<int32_t>(id.nFileId), static_cast<int32_t>(id.nGeneration), storeError);
            if (!pEntry) {
                sWhy = "file store entry of " + sPath + ": " + storeError.m_sText;
                return false;
            }
            // The reader's ownership moves from the unique_ptr to the holder.
            pHolder = QvDataReaderRef::Create(pEntry.release());
            result.bFromFileStore = true;
        }
    }
    const bool bOpened = pRestorer->Open(id, kRestoreClientStream, error, pHolder, 0);
    // This function's reference is dropped before bOpened is tested, so a failed open gives it up
    // too.
    if (pHolder != nullptr)
        pHolder->Release();
    if (!bOpened) {
        sWhy = "open " + sPath + ": " + error.m_sText;
        return false;
    }
    const bool bOk = Pump(*pRestorer, decoder, out, result, sWhy);
    pRestorer->Close();
    if (!bOk)
        sWhy = sPath + ": " + sWhy;
    return bOk;
}

// Accepts "12" and "_file_store", refuses "_other" and the empty name.
bool IsStoredFileName(const std::string& sName)
{
    return !sName.empty() && (sName[0] != '_' || sName == "_file_store");
}

bool ReadGenerationToFile(CBasicPathManager& pathManager, CRestorerFactory& factory, CClientCompressors& codecs,
                          const std::array<unsigned char, 32>& key, const StoredFileKey& id, bool bDelta,
                          const std::string& sOutPath, SReadBack& result, std::string& sWhy)
{
    // Only the delta bit is ever passed, so a delta restore (0x8000) never looks in the file store
    // and a plain one (0) does.
    return ReadGeneration(pathManager, factory, codecs, key, id, bDelta ? 0x8000 : 0, sOutPath, result, sWhy);
}

bool ReadGenerationToFile(CBasicPathManager& pathManager, CRestorerFactory& factory, CClientCompressors& codecs,
                          const SClientKeys& keys, const StoredFileKey& id, uint64_t nStoredFlags,
                          const std::string& sOutPath, SReadBack& result, std::string& sWhy)
{
    // The cast keeps the low 32 bits of the stored flags, which include the two that decide on the
    // file store.
    return ReadGeneration(pathManager, factory, codecs, keys, id, static_cast<int>(nStoredFlags), sOutPath, result,
                          sWhy);
}

}  // namespace backupclient
