#include "group/grouphealingrecv.h"

#include <chrono>
#include <cstring>
#include <exception>

#include "api/apimanager.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "group/groupconnection.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grpwireids.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"

using extendfs::CStoredFileWriter;

namespace {

constexpr int32_t kHealingKeyType = 0x301;
constexpr int kHealChunkId = 4428;
constexpr int kHealAskFileId = 4432;
constexpr int kHealQueuedResult = 0x600;
constexpr const char* kHealTimePushName = "_zek_timepush";

// The kinds whose chunks this receiver writes: a stored file sent as it is
// and a rebuilt master, neither with a prefix.
bool IsReceivedKind(int64_t nKind)
{
    return nKind == 0 || nKind == 1;
}

std::string StoredPathOf(const int64_t (&ids)[7])
{
    std::string sPath;
    if (ids[5] == kGrpTimePushFileId) {
        g_sPathManager.GetSetPath(sPath, ids[0], ids[1], ids[2], ids[3], ids[4]);
        if (sPath.empty() || sPath.back() != '/')
            sPath += '/';
        sPath += kHealTimePushName;
    } else {
        g_sPathManager.GetSetPath(sPath, ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], ids[6]);
    }
    return sPath;
}

// Errors of the writer's close: the first one counts.
class CFirstErrorHolder : public CApiErrorHolder {
public:
    void AddError(const CApiError& error) override
    {
        if (!m_bHas) {
            m_First = error;
            m_bHas = true;
        }
    }
    bool m_bHas = false;
    CApiError m_First;
};

}  // namespace

GroupHealingRecvDataFile::GroupHealingRecvDataFile(Clock clock) : m_Clock(std::move(clock))
{
    extendfs::InitDataHeader(m_Header);
}

GroupHealingRecvDataFile::~GroupHealingRecvDataFile()
{
    Reset();
}

int64_t GroupHealingRecvDataFile::Now() const
{
    if (m_Clock)
        return m_Clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int GroupHealingRecvDataFile::Enqueue(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                      int nOperation)
{
    const int nId = pRequest->m_nMessageId;
    if (nId != kHealChunkId && nId != kHealAskFileId)
        return -1;
    AdjustFlow(+1);
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_Queue.push_back(Entry{std::unique_ptr<Abstract_Api_Structure>(pRequest),
                            std::unique_ptr<Abstract_Api_Structure>(pResponse), nOperation});
    return kHealQueuedResult;
}

bool GroupHealingRecvDataFile::HasWork()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return !m_Queue.empty();
}

bool GroupHealingRecvDataFile::TakeHead(Entry& entry)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    if (m_Queue.empty())
        return false;
    entry = std::move(m_Queue.front());
    m_Queue.pop_front();
    return true;
}

void GroupHealingRecvDataFile::SetConnection(std::shared_ptr<CGroupConnection> pConnection)
{
    std::lock_guard<std::mutex> lock(m_FlowMutex);
    m_pConnection = std::move(pConnection);
}

int64_t GroupHealingRecvDataFile::QueuedCount()
{
    std::lock_guard<std::mutex> lock(m_FlowMutex);
    return m_nQueued;
}

void GroupHealingRecvDataFile::AdjustFlow(int nDelta)
{
    int64_t nSend = -1;
    std::shared_ptr<CGroupConnection> pConnection;
    {
        std::lock_guard<std::mutex> lock(m_FlowMutex);
        const int64_t nBefore = m_nQueued;
        m_nQueued += nDelta;
        const int64_t tNow = Now();
        bool bPause = false;
        bool bResume = false;
        if (nDelta > 0)
            bPause = nBefore >= kPauseAbove && tNow > m_tPauseUntil;
        else if (nDelta < 0)
            bResume = nBefore <= kResumeAtOrBelow && tNow > m_tResumeUntil;
        else {
            bPause = m_nQueued > kPauseAbove && tNow > m_tPauseUntil;
            bResume = !bPause && m_nQueued < kResumeAtOrBelow && tNow > m_tResumeUntil;
        }
        if (bPause) {
            m_tPauseUntil = tNow + kFlowSeconds;
            m_tResumeUntil = 0;
            nSend = 0;
        } else if (bResume) {
            m_tResumeUntil = tNow + kFlowSeconds;
            m_tPauseUntil = 0;
            nSend = 1;
        }
        pConnection = m_pConnection;
    }
    if (nSend >= 0 && pConnection)
        SendFileQueue(nSend);
}

void GroupHealingRecvDataFile::SendFileQueue(int64_t nValue)
{
    std::shared_ptr<CGroupConnection> pConnection;
    {
        std::lock_guard<std::mutex> lock(m_FlowMutex);
        pConnection = m_pConnection;
    }
    if (!pConnection || !pConnection->IsConnected())
        return;
    auto* pRequest = new FileQueue_Request_Msg();
    pRequest->m_Header.m_nFileQueue = nValue;
    pConnection->Link()->PostRequest(pRequest, 0, API_FLAG_REQ_HEADER);
}

void GroupHealingRecvDataFile::Reset()
{
    if (m_pWriter) {
        CApiError ignored;
        AbortFile(ignored);
    }
    std::deque<Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        dropped.swap(m_Queue);
    }
    {
        std::lock_guard<std::mutex> lock(m_FlowMutex);
        m_nQueued = 0;
    }
    m_nFailures = 0;
    m_nKind = 0;
    m_nExpectedChunk = 0;
    m_nBytesWritten = 0;
}

void GroupHealingRecvDataFile::ProcessQueue(IGroupHealingTarget& target, bool& bWrittenToStore)
{
    Entry entry;
    while (TakeHead(entry)) {
        AdjustFlow(-1);
        try {
            if (entry.pRequest->m_nMessageId == kHealChunkId)
                ProcessChunk(entry, target, bWrittenToStore);
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
            entry = Entry();
            return;
        }
        entry = Entry();   // no response is sent for a chunk
    }
}

bool GroupHealingRecvDataFile::WriteIntoStore(const Entry& entry, IGroupHealingTarget& target)
{
    const GrpFileDataReq& chunk = static_cast<const GrpFileData_Request_Msg&>(*entry.pRequest).m_Header;
    FileStoreCache* pStores = target.HealingStores();
    if (pStores == nullptr)
        return false;
    // The entry must open with a stored-file header as any other copy does;
    // one that does not is left to the ordinary path, which refuses it.
    {
        extendfs::CDataHeader header{};
        CApiError ignored;
        if (chunk.m_nDataLength <= 0 ||
            extendfs::DecodeDataHeader(header, reinterpret_cast<const unsigned char*>(chunk.m_Data),
                                       static_cast<unsigned>(chunk.m_nDataLength), ignored) <= 0)
            return false;
    }
    std::shared_ptr<CFileStore> pStore = pStores->Get(chunk.m_nAppId, chunk.m_nDirId, CFileStore::MODE_READ_WRITE);
    if (!pStore || !pStore->IsOpen())
        return false;
    CApiError error;
    // What the copy adds to the set's stored size, as the store counts it
    // (an entry it replaced no longer counts).
    int64_t nStoredChange = 0;
    if (!pStore->WriteEntry(chunk.m_nFileId, chunk.m_nGenId, chunk.m_Data,
                            chunk.m_nDataLength, error, &nStoredChange))
        return false;
    m_nBytesWritten = nStoredChange;
    return true;
}

void GroupHealingRecvDataFile::ProcessChunk(Entry& entry, IGroupHealingTarget& target, bool& bWrittenToStore)
{
    const GrpFileDataReq& chunk = static_cast<const GrpFileData_Request_Msg&>(*entry.pRequest).m_Header;
    const int nOperation = entry.nOperation;
    if (chunk.m_nSeqId == 0) {
        // The partner names the file: no level above the set's files and no
        // hidden generation.
        CApiError refused;
        if (!CheckGrpFileIds(chunk, refused)) {
            if (m_pWriter) {
                CApiError ignored;
                AbortFile(ignored);
            }
            target.HealingError(refused);
            ++m_nFailures;
            if (nOperation != kGrpFileDataBlock)
                target.HealingEnded(false);
            return;
        }
    }
    if (chunk.m_nFileType == 0 && chunk.m_nSeqId == 0 && nOperation == kGrpFileDataLast &&
        chunk.m_nFileId != kGrpTimePushFileId) {
        if (WriteIntoStore(entry, target)) {
            bWrittenToStore = true;
            target.HealingEnded(true);
            return;
        }
    }
    if (chunk.m_nSeqId == 0) {
        m_nFailures = 0;
        if (!IsReceivedKind(chunk.m_nFileType)) {
            // Nothing can be done with this kind here: the copy is dropped
            // and its later chunks find no open file.
            if (m_pWriter) {
                CApiError ignored;
                AbortFile(ignored);
            }
            CApiError error;
            SetKeyError(error, kHealingKeyType, "QVERR_HEALING_KIND_NOT_RECEIVED", chunk.m_nFileType);
            target.HealingError(error);
            ++m_nFailures;
            if (nOperation != kGrpFileDataBlock)
                target.HealingEnded(false);
            return;
        }
        int64_t ids[7] = {};
        target.HealingSet(ids[0], ids[1], ids[2]);
        ids[3] = chunk.m_nAppId;
        ids[4] = chunk.m_nDirId;
        ids[5] = chunk.m_nFileId;
        ids[6] = chunk.m_nGenId;
        CApiError error;
        if (nOperation != kGrpFileDataCancel && !OpenFile(ids, error, chunk.m_nFileType, nOperation == kGrpFileDataLast)) {
            target.HealingError(error);
            ++m_nFailures;
            if (nOperation == kGrpFileDataLast)
                target.HealingEnded(false);
            return;
        }
    }
    const auto* pData = reinterpret_cast<const unsigned char*>(chunk.m_Data);
    switch (nOperation) {
    case kGrpFileDataLast: {
        CApiError error;
        const bool bWritten = WriteBlock(pData, chunk.m_nDataLength, chunk.m_nSeqId, chunk.m_Signature, error) &&
                              CloseFile(error);
        if (!bWritten) {
            target.HealingError(error);
            ++m_nFailures;
        }
        target.HealingEnded(bWritten);
        break;
    }
    case kGrpFileDataCancel: {
        CApiError error;
        if (!AbortFile(error))
            target.HealingError(error);
        target.HealingEnded(false);
        break;
    }
    default: {
        CApiError error;
        if (!WriteBlock(pData, chunk.m_nDataLength, chunk.m_nSeqId, chunk.m_Signature, error)) {
            if (m_nFailures == 0)
                target.HealingError(error);
            ++m_nFailures;
        }
        break;
    }
    }
}

bool GroupHealingRecvDataFile::Fail(CApiError& error) const
{
    error.AddErrorText(m_sPath.c_str());
    return false;
}

bool GroupHealingRecvDataFile::OpenFile(const int64_t (&ids)[7], CApiError& error, int64_t nKind, bool bCreate)
{
    if (m_pWriter) {
        CApiError ignored;
        CloseWriter(CStoredFileWriter::CLOSE_DISCARD, ignored);
    }
    std::memcpy(m_Ids, ids, sizeof m_Ids);
    m_nKind = nKind;
    m_nExpectedChunk = 0;
    m_nBytesWritten = 0;
    std::memset(m_LastCheck, 0, sizeof m_LastCheck);
    extendfs::InitDataHeader(m_Header);
    m_sPath = StoredPathOf(ids);
    long nGroup = static_cast<long>(m_nStorageGroup.load());
    std::string sTempPath;
    CStoredFileWriter* pWriter = g_sPathManager.GetExtendFS()->CreateFile(m_sPath.c_str(), true, error, nGroup,
                                                                          sTempPath, nullptr, bCreate);
    if (pWriter == nullptr)
        return Fail(error);
    m_pWriter.reset(pWriter);
    return true;
}

bool GroupHealingRecvDataFile::WriteBlock(const unsigned char* pData, int32_t nLength, int64_t nChunk,
                                          const char* pCheck, CApiError& error)
{
    if (!m_pWriter) {
        SetKeyError(error, kHealingKeyType, "QVERR_BUFFER_WITHOUT_OPEN_FILE");
        return Fail(error);
    }
    if (nChunk != m_nExpectedChunk) {
        SetKeyError(error, kHealingKeyType, "QVERR_GROUP_REPLICATION_SEQUENCE_MISMATCH", nChunk, m_nExpectedChunk);
        return Fail(error);
    }
    if (nChunk == 0 && m_Ids[5] != kGrpTimePushFileId) {
        // Kinds 0 and 1 carry no prefix: the stored-file header opens the data.
        const int nHeader = extendfs::DecodeDataHeader(m_Header, pData, static_cast<unsigned>(nLength), error);
        if (nHeader < 0)
            SetKeyError(error, kHealingKeyType, "QVERR_NOT_ENOUGH_DATA", -nHeader + nLength, nLength);
        if (nHeader <= 0)
            return Fail(error);
    }
    if (nLength > 0) {
        if (!m_pWriter->Write(pData, nLength, error))
            return Fail(error);
        m_nBytesWritten += nLength;
    }
    std::memcpy(m_LastCheck, pCheck, sizeof m_LastCheck);
    ++m_nExpectedChunk;
    return true;
}

bool GroupHealingRecvDataFile::CloseWriter(int nMode, CApiError& error)
{
    if (!m_pWriter)
        return true;
    CFirstErrorHolder errors;
    const bool bClosed = m_pWriter->Close(nMode, &errors);
    m_pWriter.reset();
    if (bClosed)
        return true;
    if (errors.m_bHas)
        error = errors.m_First;
    else
        SetKeyError(error, kHealingKeyType, "QVERR_FILE_CLOSE_FAILED");
    return Fail(error);
}

bool GroupHealingRecvDataFile::CloseFile(CApiError& error)
{
    return CloseWriter(CStoredFileWriter::CLOSE_COMMIT, error);
}

bool GroupHealingRecvDataFile::AbortFile(CApiError& error)
{
    return CloseWriter(CStoredFileWriter::CLOSE_DISCARD, error);
}
