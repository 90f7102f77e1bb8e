/*
 * Answers a server under test as the other member of its replication group and sends stored files
 * back to it. The message table routes a request to a static handler, which finds its partner
 * through the listener and, where it records something, does so under m_Mutex for the test's
 * thread to copy out. A healing request leaves its connection behind in m_pHealingConnection, and
 * the Ask methods later use that connection for questions in the other direction. A check-file ask
 * starts a thread in StreamFile, which sends over the connection the ask came on. Bytes to serve
 * must be set before the ask that wants them, since a stream looks them up once, at its start.
 */
#include "healingpartner.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "api/apimanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grploginrecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "process/apimessagetable.h"
#include "util/configids.h"
#include "util/md5.h"
#include "util/settings.h"
#include "common/filetree.h"

namespace {

constexpr int kPartnerRqH = API_FLAG_REQ_HEADER;
constexpr int kPartnerRqL = API_FLAG_REQ_LIST;
constexpr int kPartnerRsH = API_FLAG_RESP_HEADER;
constexpr int kPartnerRsL = API_FLAG_RESP_LIST;
// Upper limit of one question to the checker, 20 seconds, so that a checker that does not answer
// fails the test instead of hanging it.
constexpr int64_t kPartnerAskMs = 20000;
// A version above any minimum the server asks of a group peer.
constexpr int64_t kPartnerVersionMajor = 999;

// The handlers are static and get only the listener, so the partner is recovered by an unchecked
// cast. It holds because Table() is private to CHealingPartner and is handed to the listener only
// in its constructor.
CHealingPartner& PartnerOf(CApiServer* pListener)
{
    return *static_cast<CHealingPartner*>(pListener);
}

}  // namespace

CApiMessageTable& CHealingPartner::Table()
{
    // A row gives the message, its operations with the parts that request and response carry, the
    // access needed and the handler. An operation whose flags name no response part, such as
    // GrpCheckFile 0, has no response record to fill. A handler that starts to read or fill
    // another part needs its flag here as well.
    static const ApiMessageEntry kRows[] = {
        QV_MESSAGE_ROW(KeepAlive, {{0, 0}}, ApiAccess::kAny, &Api_Server_Manager::OnKeepAlive),
        QV_MESSAGE_ROW(MessageStatus, {{0, kPartnerRqH | kPartnerRsH}}, ApiAccess::kAny,
                       &Api_Server_Manager::OnMessageStatus),
        QV_MESSAGE_ROW(GrpVersion, {{0, kPartnerRqH | kPartnerRsH}}, ApiAccess::kAny, &CHealingPartner::OnVersion),
        QV_MESSAGE_ROW(GrpSequence, {{0, kPartnerRqL | kPartnerRsL}}, ApiAccess::kAny, &CHealingPartner::OnSequence),
        QV_MESSAGE_ROW(GrpLogin, {{0, kPartnerRqH | kPartnerRsH}}, ApiAccess::kAny, &CHealingPartner::OnLogin),
        QV_MESSAGE_ROW(GrpReplication,
                       {{0, kPartnerRqH | kPartnerRsH}, {1, kPartnerRqH | kPartnerRsH}, {2, kPartnerRqH | kPartnerRsH},
                        {3, kPartnerRqH | kPartnerRsH}},
                       ApiAccess::kAny, &CHealingPartner::OnReplication),
        QV_MESSAGE_ROW(GrpCheckFile, {{0, kPartnerRqH}, {1, kPartnerRqH | kPartnerRsH}}, ApiAccess::kAny,
                       &CHealingPartner::OnCheckFile),
        QV_MESSAGE_ROW(GrpComplete, {{0, kPartnerRqH | kPartnerRsH}}, ApiAccess::kAny, &CHealingPartner::OnComplete),
        QV_MESSAGE_ROW(FileQueue, {{0, kPartnerRqH}}, ApiAccess::kAny, &CHealingPartner::OnFileQueue),
        QV_MESSAGE_ROW(GrpBackupSet, {{0, kPartnerRqH | kPartnerRsL}}, ApiAccess::kAny, &CHealingPartner::OnBackupSet),
        QV_MESSAGE_ROW(GrpSetNativeSize, {{0, kPartnerRqL | kPartnerRsL}}, ApiAccess::kAny,
                       &CHealingPartner::OnSetNativeSize),
        // Only sent from here.
        QV_MESSAGE_ROW(GrpFileData, {{0, kPartnerRqH}, {1, kPartnerRqH | kPartnerRsH}, {2, kPartnerRqH | kPartnerRsH}},
                       ApiAccess::kAny, nullptr),
        QV_MESSAGE_ROW(GrpCheckLib, {{0, kPartnerRqH | kPartnerRsH}}, ApiAccess::kAny, nullptr),
        QV_MESSAGE_ROW(GrpHealingFileCheck, {{0, kPartnerRqH | kPartnerRsL}}, ApiAccess::kAny, nullptr),
    };
    // Built at the first call and shared by the partners of the process, so nothing that belongs
    // to one partner may be kept in it.
    static CApiMessageTable s_Table({kRows});
    return s_Table;
}

CHealingPartner::CHealingPartner(int nLastByte) : CListenerTestServer(Table()), m_nLastByte(nLastByte)
{
    // The address as a number with the first byte highest: for 2 it is 0x7F000002, which is
    // 127.0.0.2.
    SetBindAddress((uint32_t{127} << 24) | static_cast<uint32_t>(nLastByte));
}

CHealingPartner::~CHealingPartner()
{
    // Set before the lock is taken: an OnCheckFile that gets the mutex after the swap sees the
    // flag and starts no thread, and one that had it earlier has its thread in the list taken
    // here. So no stream is left unjoined.
    m_bEnding = true;
    std::vector<std::thread> streams;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        streams.swap(m_Streams);
    }
    // Joined without the mutex, because StreamFile takes it and would otherwise wait for this
    // thread while this thread waits for it.
    for (std::thread& stream : streams)
        stream.join();
    // Comes after the joins, so the listener is still up while the last streams post their chunks.
    Finish();
}

bool CHealingPartner::Start(int nPort)
{
    return CListenerTestServer::Start({nPort});
}

bool StartPartnersAtOnePort(std::vector<std::unique_ptr<CHealingPartner>>& partners,
                            const std::vector<int>& lastBytes, int& nPort)
{
    // The first partner starts with port 0 and gets a free one; the others must then get that same
    // port on their own addresses. If one cannot, the next try begins with clear(), which ends the
    // partners already started and gives up their port. The value nPort has on entry is not used,
    // and after a failure it does not name a usable port.
    for (int nTry = 0; nTry < 10; ++nTry) {
        partners.clear();
        nPort = 0;
        bool bAll = true;
        for (int nByte : lastBytes) {
            partners.push_back(std::make_unique<CHealingPartner>(nByte));
            if (!partners.back()->Start(nPort)) {
                bAll = false;
                break;
            }
            nPort = partners.back()->Port();
        }
        if (bAll)
            return true;
    }
    partners.clear();
    return false;
}

std::string CHealingPartner::Address() const
{
    return "127.0.0." + std::to_string(m_nLastByte);
}

void CHealingPartner::Serve(const FileKey& key, std::string sBytes)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Files[key] = std::move(sBytes);
}

bool CHealingPartner::ServeStored(const std::string& sRoot, CBasicPathManager& paths, int64_t nAccountId,
                                  int64_t nClientId, int64_t nSetId, const FileKey& key)
{
    std::string sPath;
    paths.GetSetPath(sPath, nAccountId, nClientId, nSetId, std::get<0>(key), std::get<1>(key), std::get<2>(key),
                     std::get<3>(key));
    // The path from GetSetPath is taken as relative to sRoot. The file is read before Serve takes
    // the mutex, so a large one does not hold up the handlers.
    std::ifstream in(sRoot + "/" + sPath, std::ios::binary);
    if (!in)
        return false;
    Serve(key, ReadRestText(in));
    return true;
}

std::vector<GrpReplicationReq> CHealingPartner::HealingRequests()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Healings;
}

std::vector<CHealingPartner::FileKey> CHealingPartner::CheckFileAsks()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Asks;
}

std::vector<CHealingPartner::Completion> CHealingPartner::Completions()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Completions;
}

std::vector<int64_t> CHealingPartner::FileQueues()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_FileQueues;
}

std::shared_ptr<Api_Manager> CHealingPartner::HealingConnection()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Null before the first accepted healing request and once the connection is gone. The weak
    // pointer keeps the partner from holding a closed connection alive.
    return m_pHealingConnection.lock();
}

// ---- the server's requests ----

int CHealingPartner::OnVersion(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*,
                               Abstract_Api_Structure* pResponse, int)
{
    auto& answer = static_cast<GrpVersion_Response_Msg*>(pResponse)->m_Header;
    // Only the major number is set; the other fields of the answer keep their initial values.
    answer.m_nVersionMajor = kPartnerVersionMajor;
    return 0;
}

int CHealingPartner::OnSequence(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*,
                                int)
{
    return 0;   // no sequence of this partner is ahead
}

int CHealingPartner::OnLogin(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure*,
                             Abstract_Api_Structure* pResponse, int)
{
    // The same group-list version as the server's: no lists to exchange.
    static_cast<GrpLogin_Response_Msg*>(pResponse)->m_Header.m_nGrpListVersion =
        Settings().GetLong(configid::kServerGroupLoginId);
    pDispatcher->SetLoginEx("GROUP", "", "");
    PartnerOf(pListener).m_nLogins.fetch_add(1);
    return 0;
}

int CHealingPartner::OnReplication(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                   Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CHealingPartner& partner = PartnerOf(pListener);
    // A refusal travels as an error inside the response, while the handler itself returns 0 so
    // that the response is sent. Operations 0 to 2 are in the table but are refused here too, and
    // a refused request is not recorded.
    if (nOperation != 3 || partner.m_bRefuse) {
        pResponse->m_Error.SetError(1, "QVERR_INVALID_OPERATION", 0x301);
        return 0;
    }
    std::lock_guard<std::mutex> lock(partner.m_Mutex);
    partner.m_Healings.push_back(static_cast<GrpReplication_Request_Msg*>(pRequest)->m_Header);
    // Each accepted request replaces the connection, so later questions go to the newest healing
    // session. It is set under the same lock as the record: a test that sees the request in
    // HealingRequests() can already ask on its connection.
    partner.m_pHealingConnection = pDispatcher->GetConnection();
    return 0;
}

int CHealingPartner::OnCheckFile(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                 Abstract_Api_Structure* pRequest, Abstract_Api_Structure*, int nOperation)
{
    CHealingPartner& partner = PartnerOf(pListener);
    if (nOperation != 1)
        return 0;
    const GrpCheckFileReq& ask = static_cast<GrpCheckFile_Request_Msg*>(pRequest)->m_Header;
    const FileKey key{ask.m_nAppId, ask.m_nDirId, ask.m_nFileId, ask.m_nGenId};
    std::lock_guard<std::mutex> lock(partner.m_Mutex);
    // Recorded before the stream mode is looked at, so an ask that is left unanswered or gets no
    // stream still shows in CheckFileAsks().
    partner.m_Asks.push_back(key);
    const Stream eStream = partner.m_eStream.load();
    if (eStream == Stream::kUnanswered)
        return Api_Server_Manager::kResultNoSend;
    // A thread of its own lets the handler return and the ask be answered without waiting for the
    // whole file. It first waits for the mutex held here; after that nothing orders its first
    // chunk against the answer.
    if (eStream != Stream::kNever && !partner.m_bEnding)
        partner.m_Streams.emplace_back(&CHealingPartner::StreamFile, &partner, pDispatcher->GetConnection(), key);
    return 0;
}

int CHealingPartner::OnComplete(CApiServer* pListener, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                                Abstract_Api_Structure*, int)
{
    CHealingPartner& partner = PartnerOf(pListener);
    const GrpCompleteReq& told = static_cast<GrpComplete_Request_Msg*>(pRequest)->m_Header;
    std::lock_guard<std::mutex> lock(partner.m_Mutex);
    partner.m_Completions.push_back({told.m_nStopped, told.m_nErrorCount});
    return 0;
}

int CHealingPartner::OnFileQueue(CApiServer* pListener, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                                 Abstract_Api_Structure*, int)
{
    CHealingPartner& partner = PartnerOf(pListener);
    std::lock_guard<std::mutex> lock(partner.m_Mutex);
    partner.m_FileQueues.push_back(static_cast<FileQueue_Request_Msg*>(pRequest)->m_Header.m_nFileQueue);
    // The row of this message has no response part, so nothing is sent back.
    return Api_Server_Manager::kResultNoSend;
}

void CHealingPartner::SetBackupSets(std::vector<GrpBackupSetList> records, int64_t nErrorNumber)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Sets = std::move(records);
    m_nSetsError = nErrorNumber;
}

std::vector<GrpBackupSetReq> CHealingPartner::BackupSetAsks()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_SetAsks;
}

int CHealingPartner::OnBackupSet(CApiServer* pListener, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                                 Abstract_Api_Structure* pResponse, int)
{
    CHealingPartner& partner = PartnerOf(pListener);
    const GrpBackupSetReq& ask = static_cast<GrpBackupSet_Request_Msg*>(pRequest)->m_Header;
    auto& response = static_cast<GrpBackupSet_Response_Msg&>(*pResponse);
    std::lock_guard<std::mutex> lock(partner.m_Mutex);
    // Kept even when the answer is an error, so a test can count the asks that were refused.
    partner.m_SetAsks.push_back(ask);
    if (partner.m_nSetsError != 0) {
        response.m_Error.SetError(partner.m_nSetsError, "refused by the stand-in member", 0x301);
        return 0;
    }
    // An ask for set 0 gets every record. With records for sets 5 and 6, an ask for 5 gets one and
    // an ask for 7 an empty list without an error.
    for (const GrpBackupSetList& record : partner.m_Sets)
        if (ask.m_nReqId == 0 || record.m_nReqId == ask.m_nReqId)
            response.m_Items.push_back(record);
    return 0;
}

void CHealingPartner::SetNativeSizes(std::vector<GrpSetNativeSizeList> items)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_NativeSizes = std::move(items);
}

std::vector<GrpSetNativeSizeList> CHealingPartner::NativeSizesSent()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_NativeSizesSent;
}

int CHealingPartner::OnSetNativeSize(CApiServer* pListener, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                                     Abstract_Api_Structure* pResponse, int)
{
    CHealingPartner& partner = PartnerOf(pListener);
    const auto& request = static_cast<GrpSetNativeSize_Request_Msg&>(*pRequest);
    auto& response = static_cast<GrpSetNativeSize_Response_Msg&>(*pResponse);
    std::lock_guard<std::mutex> lock(partner.m_Mutex);
    // Appended across requests, so NativeSizesSent() gives the items of all of them in order of
    // arrival, without the borders between requests.
    partner.m_NativeSizesSent.insert(partner.m_NativeSizesSent.end(), request.m_Items.begin(), request.m_Items.end());
    for (const GrpSetNativeSizeList& item : partner.m_NativeSizes)
        response.m_Items.push_back(item);
    return 0;
}

// ---- the stream ----

void CHealingPartner::StreamFile(std::shared_ptr<Api_Manager> pConnection, FileKey key)
{
    // Without a connection nothing is sent and the stream is not counted in m_nStreamsDone.
    if (!pConnection)
        return;
    std::string sBytes;
    bool bHeld = false;
    {
        // The bytes are copied so that the mutex is free during the sending; a Serve for the same
        // key meanwhile affects only later streams. bHeld tells a generation held with no bytes
        // from one not held.
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto found = m_Files.find(key);
        if (found != m_Files.end()) {
            sBytes = found->second;
            bHeld = true;
        }
    }
    // Mode and foreign ids are read once, so a change by the test does not alter a stream
    // half-way. The kind, in contrast, is read anew for each chunk.
    const Stream eStream = m_eStream.load();
    FileKey named = key;
    int64_t nForeignFrom = -1;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_nForeignFrom >= 0) {
            named = m_ForeignKey;
            nForeignFrom = m_nForeignFrom;
        }
    }
    // The running MD5 of the stream as a sender keeps it: over every chunk's
    // data in order, this chunk included.
    Md5Context digest;
    Md5ContextStart(digest);
    // Rounded up, and at least 1, so that an empty generation still sends one chunk of length 0
    // marked as the last. Two and a half times kGrpFileDataMax gives 3 chunks, the third half
    // full.
    const size_t nChunks = std::max<size_t>(1, (sBytes.size() + kGrpFileDataMax - 1) / kGrpFileDataMax);
    // The second chunk is the one to corrupt, or chunk 0 when there is no other.
    const int64_t nCorrupted = nChunks > 1 ? 1 : 0;
    auto chunk = [&](int64_t nSeq, size_t nOffset, size_t nLength, int nOperation, bool bSend = true) {
        // Comes before the bSend test: the bytes of a chunk left out still count in the digest, so
        // the signatures of the chunks after it are those of the complete file.
        Md5ContextAdd(digest, sBytes.data() + nOffset, static_cast<uint32_t>(nLength));
        if (!bSend)
            return;
        auto* pChunk = new GrpFileData_Request_Msg();
        GrpFileDataReq& data = pChunk->m_Header;
        // With nForeignFrom 1, chunk 0 names the file asked for and the chunks after it name the
        // foreign one; with -1 they keep the key asked for.
        std::tie(data.m_nAppId, data.m_nDirId, data.m_nFileId, data.m_nGenId) =
            nForeignFrom >= 0 && nSeq >= nForeignFrom ? named : key;
        data.m_nFileType = m_nKind.load();
        data.m_nSeqId = nSeq;
        data.m_nDataLength = static_cast<int32_t>(nLength);
        if (nLength > 0)
            std::memcpy(data.m_Data, sBytes.data() + nOffset, nLength);
        // Finishing uses up a context, so a copy is finished and the running digest goes on to the
        // next chunk.
        Md5Context copy = digest;
        Md5ContextFinish(reinterpret_cast<unsigned char*>(data.m_Signature), copy);
        // A byte changed in flight, after the sender's digest.
        if (eStream == Stream::kCorrupted && nLength > 0 && nSeq == nCorrupted)
            data.m_Data[nLength / 2] = static_cast<char>(data.m_Data[nLength / 2] ^ 0x20);
        pConnection->PostRequest(pChunk, nOperation, 0);
    };
    // A generation not held sends only a cancel, with sequence 0. An aborted one sends its first
    // block as sequence 0, then the cancel as sequence 1. The cancel carries no data, so its
    // signature equals that of the chunk before it.
    if (!bHeld || eStream == Stream::kAborted) {
        if (bHeld)
            chunk(0, 0, std::min<size_t>(sBytes.size(), kGrpFileDataMax), kGrpFileDataBlock);
        chunk(bHeld ? 1 : 0, 0, 0, kGrpFileDataCancel);
        m_nStreamsDone.fetch_add(1);
        return;
    }
    // m_bEnding is checked before each chunk, so the destructor waits for one chunk at most and
    // not for the rest of a large file.
    for (size_t i = 0; i < nChunks && !m_bEnding; ++i) {
        // Of 5 chunks, 0 and 1 are posted and the connection is closed in place of chunk 2. A
        // single chunk is never cut, as i > 0 does not hold for it, so a test of this mode needs
        // at least two chunks.
        if (eStream == Stream::kCut && i >= nChunks / 2 && i > 0) {
            pConnection->Close(false);
            break;
        }
        const size_t nOffset = i * kGrpFileDataMax;
        const size_t nLength = std::min<size_t>(kGrpFileDataMax, sBytes.size() - nOffset);
        // Out of order means that chunk 2 is hashed but not sent, which needs more than two chunks
        // to show. With exactly 3 the one left out is the last, so no kGrpFileDataLast arrives.
        chunk(static_cast<int64_t>(i), nOffset, nLength, i + 1 == nChunks ? kGrpFileDataLast : kGrpFileDataBlock,
              !(eStream == Stream::kOutOfOrder && i == 2));
    }
    // One count for a stream, however many chunks it sent; a stream that was cut counts too.
    m_nStreamsDone.fetch_add(1);
}

// ---- questions to the checker ----

bool CHealingPartner::AskCheckFile(const FileKey& key, GrpCheckFile_Response_Msg& answer)
{
    // HealingConnection() has released the mutex by the time the call waits, so the handlers can
    // go on recording requests that arrive before the answer.
    std::shared_ptr<Api_Manager> pConnection = HealingConnection();
    if (!pConnection)
        return false;
    GrpCheckFile_Request_Msg ask;
    std::tie(ask.m_Header.m_nAppId, ask.m_Header.m_nDirId, ask.m_Header.m_nFileId, ask.m_Header.m_nGenId) = key;
    return pConnection->CallOperationWithin(&ask, &answer, 1, 0, kPartnerAskMs);
}

bool CHealingPartner::AskCheckLib(const char (&fullSig)[16], double dSize, GrpCheckLib_Response_Msg& answer)
{
    std::shared_ptr<Api_Manager> pConnection = HealingConnection();
    if (!pConnection)
        return false;
    GrpCheckLib_Request_Msg ask;
    // The parameter is a reference to an array, so sizeof gives 16; with a plain pointer it would
    // give the size of the pointer.
    std::memcpy(ask.m_Header.m_FullSig, fullSig, sizeof fullSig);
    ask.m_Header.m_dFileSize = dSize;
    return pConnection->CallOperationWithin(&ask, &answer, 0, 0, kPartnerAskMs);
}

bool CHealingPartner::AskHealingFileCheck(int64_t nVersionRef, const char (&signature)[16],
                                          GrpHealingFileCheck_Response_Msg& answer)
{
    std::shared_ptr<Api_Manager> pConnection = HealingConnection();
    if (!pConnection)
        return false;
    GrpHealingFileCheck_Request_Msg ask;
    ask.m_Header.m_nVersionRef = nVersionRef;
    std::memcpy(ask.m_Header.m_Signature, signature, sizeof signature);
    return pConnection->CallOperationWithin(&ask, &answer, 0, 0, kPartnerAskMs);
}

void CHealingPartner::SetForeignIds(const FileKey& key, int64_t nFromChunk)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Key and first chunk change under one lock, so a stream never pairs the new key with the old
    // chunk number.
    m_ForeignKey = key;
    m_nForeignFrom = nFromChunk;
}

void UsePartnerGroup(COverrideSettings& settings, int nGroupPort)
{
    // These values must agree with those in PartnerGroupStatements. OnLogin answers the login id
    // set here, 100, as its list version; if the server's database held another, the two would
    // differ at login.
    settings.SetLong(configid::kGroupReplication, 1);
    settings.SetLong(configid::kReplicationServerId, 1);
    settings.SetLong(configid::kServerGroupLoginId, 100);
    settings.SetLong(configid::kGroupRefusesPlain, 0);
    settings.SetLong(configid::kAllowUnencrypted, 1);
    settings.SetLong(configid::kGroupPort, nGroupPort);
}

std::vector<std::string> PartnerGroupStatements(int nGroupPort, int64_t nAccountId, int64_t nClientId)
{
    return {"DELETE FROM qv_config WHERE cfg_id IN (55, 56, 57, -19, -20, 14)",
            "INSERT INTO qv_config (cfg_id, cfg_value) VALUES (55, '1'), (56, '" + std::to_string(nGroupPort) +
                "'), (57, '0'), (14, '1'), (-19, '1'), (-20, '100')",
            "DELETE FROM qvsys_group",
            "INSERT INTO qvsys_group (grp_id, ip_addr) VALUES (1, '127.0.0.1'), (2, '127.0.0.2')",
            "UPDATE customer SET flag = 32 WHERE account_id = " + std::to_string(nAccountId),
            "UPDATE qvbox SET flags = flags | 32 WHERE box_id = " + std::to_string(nClientId)};
}
