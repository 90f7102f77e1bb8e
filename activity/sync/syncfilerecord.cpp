#include "activity/sync/syncfilerecord.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "system/chain/clientfilequeue.h"
#include "util/unicodeconv.h"

namespace {

constexpr size_t kBlockAllocation = 33792;

void PutLe(std::string& out, uint64_t nValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        out.push_back(static_cast<char>((nValue >> (8 * i)) & 0xFF));
}

}  // namespace

void AppendSyncInt32(std::string& out, int32_t nValue)
{
    PutLe(out, static_cast<uint32_t>(nValue), 4);
}

size_t AppendSyncFileRecord(std::string& out, const SyncFileRecordFields& fields)
{
    const size_t nStart = out.size();
    PutLe(out, static_cast<uint64_t>(fields.nFileId), 4);
    PutLe(out, fields.nAttributes, 4);
    PutLe(out, static_cast<uint64_t>(fields.nBackupTime), 4);
    PutLe(out, fields.nFlags, 4);
    PutLe(out, fields.nFileSize, 8);
    PutLe(out, fields.nStreamSize, 8);
    PutLe(out, fields.nWord3, 4);
    PutLe(out, fields.nWord4, 4);
    PutLe(out, static_cast<uint64_t>(fields.nGeneration), 4);
    PutLe(out, static_cast<uint64_t>(fields.nArchiveValue2), 4);
    PutLe(out, static_cast<uint64_t>(fields.nArchiveValue1), 4);
    PutLe(out, fields.nExtraFlags, 4);
    out.append(reinterpret_cast<const char*>(fields.iv), sizeof(fields.iv));

    // str2unicode writes the units and a 0 unit behind them.
    std::vector<char> units(2 * static_cast<size_t>(kSyncRecordNameUnits) + 2, 0);
    const int nUnits = str2unicode(fields.sName, units.data(), 2 * kSyncRecordNameUnits, true);
    out.append(units.data(), 2 * static_cast<size_t>(nUnits) + 2);
    return out.size() - nStart;
}

SyncRecordTail SyncRecordTailOf(int64_t nDirectoryType, uint64_t nHeaderFlags)
{
    switch (nDirectoryType) {
    case 13: case 14: case 15: case 17:
        return SyncRecordTail::kMailInfo;
    case 16:
        return SyncRecordTail::kAs400;
    case 21: case 22: case 23: case 24:
        return (nHeaderFlags & kSyncFlagCarriesContent) != 0 ? SyncRecordTail::kContent : SyncRecordTail::kNone;
    case 27: case 30: case 31: case 32: case 40:
        return SyncRecordTail::kAcl;
    default:
        break;
    }
    if (nDirectoryType >= 50 && nDirectoryType <= 68)
        return SyncRecordTail::kAcl;
    return SyncRecordTail::kNone;
}

size_t SyncRecordBufferSize(uint64_t nExtraBytes, size_t nRecordBytes, uint64_t& nUnrounded)
{
    const uint64_t nSum = nExtraBytes + nRecordBytes;
    nUnrounded = nSum >= 40001 ? nSum + 64 : 40000;
    return static_cast<size_t>((nUnrounded + 1023) / 1024 * 1024);
}

CFileRecordSender::CFileRecordSender(std::shared_ptr<IClientFileQueue> pQueue, int64_t nDirectoryId, bool bLast,
                                     int64_t nSetTime, ErrorSink onAnswerError)
    : m_pQueue(std::move(pQueue)),
      m_nDirectoryId(nDirectoryId),
      m_bLast(bLast),
      m_nSetTime(nSetTime),
      m_OnAnswerError(std::move(onAnswerError))
{
    // A block that cannot be had leaves the sender able to close only: Write
    // then drops its bytes instead of looping on a block of no room.
    try {
        m_Block.resize(kBlockAllocation);
    } catch (const std::bad_alloc&) {
        m_Block.clear();
    }
}

CFileRecordSender::~CFileRecordSender()
{
    if (m_nUsed > 0) {
        m_bIncomplete = true;
        Flush(true);
    }
}

bool CFileRecordSender::Write(const void* pBytes, size_t nLength)
{
    m_bIncomplete = false;
    const char* p = static_cast<const char*>(pBytes);
    bool bPosted = true;
    if (m_Block.empty()) {
        m_bIncomplete = true;
        bPosted = false;
        nLength = 0;
    }
    while (nLength > 0) {
        const size_t nRoom = static_cast<size_t>(kSyncStreamBlock - m_nUsed);
        const size_t nTake = std::min(nRoom, nLength);
        std::memcpy(m_Block.data() + m_nUsed, p, nTake);
        m_nUsed += static_cast<int32_t>(nTake);
        p += nTake;
        nLength -= nTake;
        if (nLength > 0 && !Flush(false)) {
            bPosted = false;
            break;
        }
    }
    ++m_nRecordCount;
    return bPosted;
}

void CFileRecordSender::Finish(bool bIncomplete)
{
    m_bIncomplete = bIncomplete;
    Flush(true);
}

bool CFileRecordSender::Flush(bool bClosing)
{
    BackupFileW_Request_Msg request;
    BackupFileWReq& header = request.m_Header;
    uint32_t nFlags = m_bLast ? kSyncStreamLastDirectory : 0;
    if (bClosing) {
        nFlags |= kSyncStreamClosing;
        if (m_bIncomplete)
            nFlags |= kSyncStreamIncomplete;
        header.m_dField4 = static_cast<double>(m_nRecordCount);
    }
    header.m_nFlagWord = static_cast<int32_t>(nFlags);
    header.m_nField7 = m_nDirectoryId;
    header.m_nField12 = m_nSetTime;
    BackupFileWList item;
    item.m_nDataLength = m_nUsed;
    if (m_nUsed > 0)
        std::memcpy(item.m_Data, m_Block.data(), static_cast<size_t>(m_nUsed));
    request.m_Items.push_back(item);

    bool bPosted = true;
    if (!bClosing) {
        bPosted = m_pQueue && m_pQueue->QueueFileRequest(request, m_bFirst ? kSyncStreamOpFirst : kSyncStreamOpNext);
    } else if (m_pQueue) {
        BackupFileW_Response_Msg answer;
        m_pQueue->CallFileRequest(request, answer, m_bFirst ? kSyncStreamOpFirstClosing : kSyncStreamOpClosing);
        if (answer.m_Error.m_nNumber != 0 && m_OnAnswerError)
            m_OnAnswerError(answer.m_Error);
    }
    m_bFirst = false;
    m_nUsed = 0;
    if (bClosing) {
        m_nRecordCount = 0;
        m_bFinished = true;
    }
    return bPosted;
}
