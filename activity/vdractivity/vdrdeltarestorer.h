// Block access to the newest stored generation of a standby disk whose
// generations are a chain of delta files: for each block of the newest
// generation, which file of the chain holds its stored bytes and under
// which delta block number (the chain walk of qvdelta/deltachainwalk.h).
// Only output type 7 opens anything; Read yields no data.
//
//   CVDRDeltaRestorer restorer(accountKey, nKind, setKey, nExtra, &paths);
//   restorer.Open(key, kRestoreBlockAccess, error, nullptr, 0);
//   CVDRDeltaReader* p = restorer.LocateBlock(n, nOpen, nBlock, nIndex, error);
//   p->ReadBlock(nBlock, buffer, error, false);
//
// Chain: index 0 the newest generation, index i + 1 the generation index i
// was made against, opened the first time a lookup needs it (with the
// newest file's IV expected: an older file with another IV fails the
// lookup) and kept open until Close.  A generation named twice is
// "QVERR_DELTA_LINK_LOOP", a size-0 redirect cycle "QVERR_DELTA_BLOCK_LOOP".
// After a failed lookup only Close, Open and destruction are meant.
//
// Key records are copied and wiped when the restorer goes.  No locks: one
// thread; two restorers of one file share only the path manager.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "activity/common/filekeyslots.h"
#include "activity/vdractivity/vdrdeltareader.h"
#include "qvdelta/restorer.h"
#include "util/charbuffer.h"

class CVDRDeltaRestorer : public CGenericRestorer {
public:
    static constexpr int kClosed = 8;
    static constexpr int kOpened = 0;
    static constexpr size_t kKeyRecordSize = SFileKeySlots::kSlotSize;

    // Copies both 128-byte key records (null: zeros); nAccountKeyKind 1 to 8
    // makes the account key usable.  nBlockExtra is kept beside the keys
    // for the caller (the second byte of each block it ships).  Closed.
    CVDRDeltaRestorer(const unsigned char* pAccountKey, int32_t nAccountKeyKind, const unsigned char* pSetKey,
                      int32_t nBlockExtra, CBasicPathManager* pPathManager);
    ~CVDRDeltaRestorer() override;

    // Releases any chain, keeps the key and the type; type 7 opens the
    // newest file at once (a failure closes the restorer: false with the
    // error, "RODOZIRIZ_OPEN_FILE_ERR" with the path when the open left
    // none); every other type is true with nothing opened.  The holder and
    // nExtra are not used.
    bool Open(const StoredFileKey& key, int nOutputType, CApiError& error, QvDataReaderRef* pHolder,
              int64_t nExtra) override;
    // No stream: 0 bytes, the end flag set, no error.
    int Read(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error) override;
    // Deletes every reader: closed.
    void Close() override;

    // The newest generation's reader; null with
    // "QVERR_NOT_OPEN_FOR_BLOCK_ACCESS" without type 7 and an open chain.
    CVDRDeltaReader* GetTopDeltaReader(CApiError& error);
    // The reader holding block n of the newest generation: nDeltaBlock its
    // delta block number there, nReaderIndex its chain index, nChainLength
    // the readers now open.  Null with the error: not open for block access,
    // n outside a generation's entries ("QVERR_INVALID_REQUESTED_BLOCK_INDEX"),
    // an entry beyond the delta blocks ("QVERR_INVALID_NEW_DELTA_BLOCK_INDEX"),
    // the loops, an older file that does not open.
    CVDRDeltaReader* LocateBlock(int64_t n, int64_t& nChainLength, int64_t& nDeltaBlock, int32_t& nReaderIndex,
                                 CApiError& error);
    // A copy of the newest file's first 1024 bytes (capacity a multiple of
    // 1024); empty when no chain is open.
    std::unique_ptr<CCharBuffer> CopyHeadBytes() const;

    int GetState() const { return m_nState; }
    int32_t GetBlockExtra() const { return m_nBlockExtra; }
    const SFileKeySlots& Keys() const { return m_Keys; }
    const unsigned char* GetChainIv() const { return m_ChainIv; }

private:
    bool OpenChain(CApiError& error);
    void ReleaseChain();
    std::string PathOf(int64_t nGeneration) const;

    StoredFileKey m_Key;
    int m_nOutputType = 0;
    int m_nState = kClosed;
    SFileKeySlots m_Keys;
    int32_t m_nBlockExtra = 0;
    unsigned char m_ChainIv[16] = {};
    std::vector<std::unique_ptr<CVDRDeltaReader>> m_Chain;
    std::set<int64_t> m_Visited;
};
