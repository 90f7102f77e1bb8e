// The send caches of the group protocol: one file cut into GrpFileData
// blocks (4428, version 2) of at most kGrpFileDataMax bytes, each carrying
// its block number and the running MD5 digest of the file's bytes up to and
// including the block.
//
// Per file: BeginFile -> AddData ... -> Flush(kGrpFileDataLast), or
// Flush(kGrpFileDataCancel) to give the file up.  A transfer that resumes
// names the number of leading blocks the receiver holds and the receiver's
// digest of them: those blocks are hashed but not sent; at the first block
// past them the digests are compared ("QVERR_GROUP_REPLICATE_MISMATCH_SIGNATURE"
// when they differ: nothing of the file is sent) and the block goes out
// flagged kGrpFileDataResumed.  A file with FileID 0 sends nothing.
//
// Two kinds differ only in where the finished messages go:
// - CFileSendCacheReplic posts on an outgoing group link (CGroupConnection),
//   honouring the partner's hold (PostWhenReady);
// - CFileSendCacheHealing posts on the link of an incoming group connection
//   and keeps the partner's hold itself (SetSendState, from FileQueue).
// A message that cannot be posted (link down) is deleted at once; the user
// learns of the lost link from the link's state.
//
// Thread safety: one thread uses a cache at a time; only the healing kind's
// SetSendState may be called from another thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ombrixapi/records/grpdatarecords.h"
#include "util/md5.h"

class Api_Manager;
class CApiError;
class CGroupConnection;

class CFileSendCache {
public:
    CFileSendCache();
    CFileSendCache(const CFileSendCache&) = delete;
    CFileSendCache& operator=(const CFileSendCache&) = delete;

    // Starts a file: the ids and the kind into the template, flags, digest,
    // block number and buffered count 0, the resume point (blocks the
    // receiver holds, 0: none) and the receiver's 16-byte digest of them
    // (null: zeros).
    void BeginFile(int64_t nAppId, int64_t nDirId, int64_t nFileId, int64_t nGenId, int64_t nFileType,
                   int64_t nResumeBlocks = 0, const unsigned char* pResumeSignature = nullptr);
    // Appends bytes; every full block goes out with kGrpFileDataBlock.
    // False with the error ("QVERR_GROUP_REPLICATE_TOO_MUCH_DATA",
    // "QVERR_GROUP_REPLICATE_MISMATCH_SIGNATURE").
    bool AddData(const void* pData, uint32_t nLength, CApiError& error);
    // Ends the current block and sends it with the operation
    // (kGrpFileDataBlock, kGrpFileDataCancel, kGrpFileDataLast); an empty
    // block too.  False with the error as AddData.
    bool Flush(int nOperation, CApiError& error);

    // The current file's template (ids, kind, next block number).
    const GrpFileDataReq& Template() const;
    int64_t ResumeBlocks() const { return m_nResumeBlocks; }
    // Bytes of the current file taken so far (sent or skipped).
    int64_t BytesTaken() const { return m_nBytesTaken; }
    // Bytes of the current file in blocks the receiver held, which were
    // hashed but not sent.
    int64_t BytesSkipped() const { return m_nBytesSkipped; }

protected:
    // Hands one finished message (owned by the callee) to the link.
    virtual void SendFileData(GrpFileData_Request_Msg* pMessage, int nOperation) = 0;
    ~CFileSendCache();

private:
    std::unique_ptr<GrpFileData_Request_Msg> m_pTemplate;
    uint32_t m_nBuffered = 0;
    Md5Context m_Digest{};
    bool m_bDigestUsed = false;
    int64_t m_nResumeBlocks = 0;
    unsigned char m_ResumeSignature[16] = {};
    int64_t m_nBytesTaken = 0;
    int64_t m_nBytesSkipped = 0;
};

class CFileSendCacheReplic final : public CFileSendCache {
public:
    explicit CFileSendCacheReplic(std::shared_ptr<CGroupConnection> pConnection);
    ~CFileSendCacheReplic();

protected:
    void SendFileData(GrpFileData_Request_Msg* pMessage, int nOperation) override;

private:
    std::shared_ptr<CGroupConnection> m_pConnection;
};

class CFileSendCacheHealing final : public CFileSendCache {
public:
    // pLink: the incoming connection's transport, on which the partner asked
    // for the data.  Send state 1 (the partner accepts data).
    explicit CFileSendCacheHealing(std::shared_ptr<Api_Manager> pLink);
    ~CFileSendCacheHealing();

    // The value of a FileQueue request of the partner: non-zero 1 (go on),
    // zero 0 (hold); wakes a waiting sender.
    void SetSendState(int nValue);
    int SendState();
    bool IsConnected() const;

    // How long a block waits for a held partner (120 s; tests shorten it).
    // The hold is measured on CGroupConnection::HoldClock (tests move it);
    // a block also goes at once when the link is down (it is then deleted)
    // or the sender lets go (SetSendState(1) at a stop).
    static void SetHoldLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds HoldLimit();

protected:
    void SendFileData(GrpFileData_Request_Msg* pMessage, int nOperation) override;

private:
    std::shared_ptr<Api_Manager> m_pLink;
    // Guards the send state (the partner's FileQueue hold); a leaf, and a
    // block waits on it with nothing sent under it.
    std::mutex m_StateLock;
    std::condition_variable m_SendCondition;
    int m_nSendState = 1;
};
