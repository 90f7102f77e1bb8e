/*
 * Carries one stored disk file to the Hyper-V host over the machine's connection and records
 * whether the host's copy ended up complete. Run drives the whole sequence: open the stored
 * generation, read its header, ask the host whether its copy already matches, and otherwise open
 * the remote file and hand over to Transfer. Transfer pulls chunks from a restorer, numbers them
 * as blocks and groups the blocks into posted messages, while polls report how many are pending
 * and how many bytes are written. The remote handle from OpenRemoteFile goes into each later disk
 * request, so nothing may be queued, polled or closed before that open has succeeded. Progress
 * goes to the owner as differences against m_nBytesReported, which keeps repeated polls from
 * counting bytes twice.
 */
#include "activity/vdractivity/hyperv/vdrhypervdiskthread.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "activity/vdractivity/hyperv/vdrtransferslots.h"
#include "activity/vdractivity/vdrsecrets.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/operator/vuvinventorymessages.h"
#include "ombrixapi/vuv/vuvhypervmessages.h"
#include "qvlocale/keyerror.h"
#include "system/stores/filestore.h"
#include "system/stores/storedheaderreaders.h"
#include "vuv/vuvlink.h"

namespace vdrhypervdiskthread {
namespace {

constexpr short kErrorType = 0x301;
// This 5 is the operation number of the info request, while the 5 below is the kind of an item in
// its answer; the two are independent.
constexpr int32_t kInfoProperties = 5;
constexpr int64_t kKindSize = 5;
constexpr int64_t kKindTime6 = 6;
constexpr int64_t kKindTime7 = 7;
// Bytes of the host password the host's requests may carry.
constexpr size_t kMaxHostPassword = 127;
// Windows file times: 100-ns ticks since 1601-01-01.
constexpr int64_t kFileTimeTo1970 = 116444736000000000LL;
constexpr int64_t kFileTimeTicks = 10000000LL;

// Joins the two halves into one tick count and converts it to whole seconds since 1970, dropping
// the fraction. For example, 116444736015000000 ticks leave 15000000 after the subtraction and
// give 1. Times before 1970 come out negative.
int64_t FileTimeSeconds(uint32_t nLow, uint32_t nHigh)
{
    const auto nTicks = static_cast<int64_t>((static_cast<uint64_t>(nHigh) << 32) | nLow);
    return (nTicks - kFileTimeTo1970) / kFileTimeTicks;
}

// Deleter for the shared pointer made in OpenStored: the reader is reference counted, so it is
// released rather than deleted. A shared_ptr built with a deleter calls it for a null pointer too,
// hence the test.
void ReleaseReader(QvDataReaderRef* pRef)
{
    if (pRef != nullptr)
        pRef->Release();
}

}  // namespace
}  // namespace vdrhypervdiskthread

namespace hvd = vdrhypervdiskthread;

// The struct can be copied, and each copy holds its own strings, so each wipes its own when it
// goes. The address and user name are not wiped.
VDRHyperVHostLogin::~VDRHyperVHostLogin()
{
    WipeVDRSecret(sPassword);
    WipeVDRSecret(sAccountKey);
    WipeVDRSecret(sClientKey);
}

// The owner is kept by reference and must outlive this object. Without a path manager the stored
// path stays empty, and OpenStored then refuses the file before using it.
CVDRDiskThread_HyperV::CVDRDiskThread_HyperV(IVDRHyperVDiskOwner& owner, VDRHyperVDiskInput input)
    : m_Owner(owner), m_Input(std::move(input))
{
    const StoredFileKey& key = m_Input.file;
    if (m_Input.pPathManager != nullptr)
        m_Input.pPathManager->GetSetPath(m_sStoredPath, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId,
                                         key.nDirectoryId, key.nFileId, key.nGeneration);
}

CVDRDiskThread_HyperV::~CVDRDiskThread_HyperV() = default;

void CVDRDiskThread_HyperV::Wake()
{
    m_Wake.notify_all();
}

// Taking the mutex is the wait itself, since Run holds it for the whole transfer. The stop has to
// be requested before this call: a Run that has not reached the mutex yet takes it afterwards, and
// only its stop check then keeps it from transferring. Returning does not mean that Run has ended.
void CVDRDiskThread_HyperV::WakeAndWait()
{
    m_Wake.notify_all();
    std::lock_guard<std::mutex> wait(m_TransferMutex);
}

// The slot is declared before the stored reader, so it is destroyed after it and the reader is
// closed while the slot is still held. A stop that ends the wait for a slot does not end Run here;
// the check under the transfer mutex does that before the host is contacted.
void CVDRDiskThread_HyperV::Run()
{
    // The slot goes back when the object goes, and only when one was had.
    const CTransferSlot slot(m_Input.pSlots, [this] { return m_Owner.IsStopRequested(); });
    CApiError error;
    const std::shared_ptr<QvDataReaderRef> pStored = OpenStored(error);
    if (!pStored) {
        LogStoredError(error);
        return;
    }
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    if (!ReadFileHeaderFromSharedReader(*pStored, header, error)) {
        LogStoredError(error);
        return;
    }
    const std::string& sSource = m_Input.sSourcePath;
    // The last backslash splits the path: "C:\VMs\a.vhdx" gives the status text "C:\VMs" and the
    // log name "a.vhdx". Without a backslash the status text is empty and the whole path is the
    // name.
    const size_t nCut = sSource.rfind('\\');
    m_Owner.SetStatusText(kFolderStatusKind, nCut == std::string::npos ? std::string() : sSource.substr(0, nCut));
    CApiError info(0, "Restoring file.", 0x101);
    info.AddErrorText((nCut == std::string::npos ? sSource : sSource.substr(nCut + 1)).c_str());
    m_Owner.ReportInfo(info);

    std::lock_guard<std::mutex> transfer(m_TransferMutex);
    if (m_Owner.IsStopRequested())
        return;
    // Progress and counters use the stream size, whereas the comparison with the host uses the
    // header's file size.
    const auto nSize = static_cast<int64_t>(header.streamSize);
    if (IsRemoteFileCurrent(header)) {
        // A current file counts with its full size although nothing was read, so the progress
        // total still adds up; m_nBytesRead is still 0 here and shows that no data was restored.
        m_Owner.AddRestoredBytes(nSize);
        m_nBytesReported = nSize;
        m_Owner.CountRestoredFile(static_cast<int64_t>(header.fileFlags), nSize, m_nBytesRead);
        m_bDone = true;
        return;
    }
    if (!OpenRemoteFile())
        return;
    // The restorer reads the stored file through the reader already open.
    m_pStoredForTransfer = pStored.get();
    Transfer(header);
    // The pointer is only borrowed from pStored, which goes when Run returns, so it must not stay
    // behind in the member.
    m_pStoredForTransfer = nullptr;
}

// Tries the loose file first and the directory's file store second. The caller receives a counted
// reference that closes itself, or null with an error that names the generation and file id.
std::shared_ptr<QvDataReaderRef> CVDRDiskThread_HyperV::OpenStored(CApiError& error)
{
    CBasicPathManager* pPaths = m_Input.pPathManager;
    if (pPaths == nullptr || pPaths->GetExtendFS() == nullptr) {
        SetKeyError(error, hvd::kErrorType, "ERR_VUV_HYPERV_FILE_NOT_FOUND", m_Input.file.nGeneration,
                    m_Input.file.nFileId);
        return nullptr;
    }
    const StoredFileKey& key = m_Input.file;
    QvDataReader* pReader = pPaths->GetExtendFS()->OpenFile(
        m_sStoredPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error,
        extendfs::g_DefaultScanModeInfo);
    if (pReader == nullptr) {
        // The store reports into an error of its own; when both ways fail, the caller gets the
        // not-found error set below, not the store's.
        CFileStore store(pPaths);
        CApiError storeError;
        store.Open(key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId, storeError,
                   CFileStore::MODE_READ, 0);
        if (store.IsOpen() && store.HasEntry(key.nFileId, key.nGeneration))
            pReader = store.OpenEntry(key.nFileId, key.nGeneration, storeError).release();
    }
    if (pReader == nullptr) {
        SetKeyError(error, hvd::kErrorType, "ERR_VUV_HYPERV_FILE_NOT_FOUND", key.nGeneration, key.nFileId);
        return nullptr;
    }
    // A failed loose open may have left its error behind even though the store entry then opened.
    // Run passes the same object on to the header read, so it has to start empty.
    error.Clear();
    return std::shared_ptr<QvDataReaderRef>(QvDataReaderRef::Create(pReader), hvd::ReleaseReader);
}

// Takes the error by value because it adds the stored path to it. An error still numbered 0, from
// a step that failed without saying why, becomes the not-found error so that the log entry has a
// cause.
void CVDRDiskThread_HyperV::LogStoredError(CApiError error)
{
    if (error.m_nNumber == 0)
        SetKeyError(error, hvd::kErrorType, "ERR_VUV_HYPERV_FILE_NOT_FOUND", m_Input.file.nGeneration,
                    m_Input.file.nFileId);
    error.AddErrorText(m_sStoredPath.c_str());
    m_Owner.ReportError(error);
}

// The handle is 0 until OpenRemoteFile has stored the host's answer, so requests filled earlier
// would not refer to an open file.
void CVDRDiskThread_HyperV::FillHostRequest(VUVHyperVDisk_Request_Msg& request) const
{
    request.m_Header.m_lDiskHandle = m_nRemoteHandle;
}

// Each doubtful case answers false, which costs a transfer but does not leave an outdated file
// behind: no connection or login, a failed or empty answer, a missing value or a mismatch.
bool CVDRDiskThread_HyperV::IsRemoteFileCurrent(const extendfs::CDataHeader& header)
{
    if (!m_Input.pConnection || !m_Input.pHost)
        return false;
    const VDRHyperVHostLogin& host = *m_Input.pHost;
    VUVHyperVInfo_Request_Msg request;
    request.m_Header.m_sPath = m_Input.sTargetPath;
    request.m_Header.m_sAddr = host.sAddress;
    request.m_Header.m_sUsername = host.sUser;
    // A password the question cannot carry leaves the file to be sent.
    if (!request.m_Header.SetPswText(host.sPassword))
        return false;
    VUVHyperVInfo_Response_Msg response;
    if (!m_Input.pConnection->SendRequest(request, response, hvd::kInfoProperties) || response.m_Items.size() == 0)
        return false;
    // The flags tell a value that was missing from one that was sent as 0; without them an empty
    // file could match an answer that holds no size. If a kind comes twice, the later item counts.
    bool bSize = false, bTime6 = false, bTime7 = false;
    int64_t nSize = 0, nTime6 = 0, nTime7 = 0;
    for (const VUVHyperVInfoList& item : response.m_Items) {
        const auto nValue = static_cast<int64_t>(item.m_dValue);
        if (item.m_lKind == hvd::kKindSize)
            bSize = true, nSize = nValue;
        else if (item.m_lKind == hvd::kKindTime6)
            bTime6 = true, nTime6 = nValue;
        else if (item.m_lKind == hvd::kKindTime7)
            bTime7 = true, nTime7 = nValue;
    }
    // Every name, one ending in "." too, is compared by its values.
    return bSize && bTime6 && bTime7 && nTime6 == hvd::FileTimeSeconds(header.modifyTimeLow, header.modifyTimeHigh) &&
           nTime7 == hvd::FileTimeSeconds(header.fileTime1Low, header.fileTime1High) &&
           nSize == static_cast<int64_t>(header.fileSize);
}

// Logs its own failure, so Run just returns on false. On success the host has a file open, and
// each later way out of Transfer has to consider whether to close it.
bool CVDRDiskThread_HyperV::OpenRemoteFile()
{
    VUVHyperVDisk_Request_Msg request;
    VUVHyperVDisk_Response_Msg response;
    CApiError error;
    if (!m_Input.pConnection || !m_Input.pHost) {
        SetKeyError(error, hvd::kErrorType, "VUV_CONNECTION_NO_MANAGER", std::string(), 0);
        m_Owner.ReportMachineError(error);
        return false;
    }
    const VDRHyperVHostLogin& host = *m_Input.pHost;
    // Checked before the password is put into the request's field. IsRemoteFileCurrent merely
    // answers false for a password it cannot carry, so an overlong one is reported here.
    if (host.sPassword.size() > hvd::kMaxHostPassword) {
        SetKeyError(error, hvd::kErrorType, "QVERR_INVALID_DATA_LEN");
        m_Owner.ReportMachineError(error);
        return false;
    }
    request.m_Header.m_sHostAddress = host.sAddress;
    request.m_Header.m_sHostUser = host.sUser;
    SetVUVHostPassword(request.m_Header.m_szHostPassword, host.sPassword);
    request.m_Header.m_sDiskPath = m_Input.sTargetPath;
    request.m_Header.m_nAccountKeyType = host.nAccountKeyType;
    request.m_Header.m_sAccountKey = host.sAccountKey;
    request.m_Header.m_nClientKeyType = host.nClientKeyType;
    request.m_Header.m_sClientKey = host.sClientKey;
    if (!m_Input.pConnection->SendRequest(request, response, kVUVHyperVDiskOpOpen)) {
        m_Owner.ReportMachineError(response.m_Error);
        return false;
    }
    m_nRemoteHandle = response.m_Header.m_lDiskHandle;
    return true;
}

// Serves both flow control and progress. Errors of the link and errors in the host's answer both
// come back as -1, and logging them is left to the caller.
int64_t CVDRDiskThread_HyperV::PollRemoteFile(CApiError& error, bool bDuringTransfer)
{
    VUVHyperVDisk_Request_Msg request;
    FillHostRequest(request);
    VUVHyperVDisk_Response_Msg response;
    if (!m_Input.pConnection->SendRequestWithFlags(request, response, kVUVHyperVDiskOpQueue,
                                                   bDuringTransfer ? kUrgentPoll : 0)) {
        SetKeyError(error, hvd::kErrorType, "VUV_CONNECTION_NO_MANAGER", m_Input.pConnection->ServerAddress(),
                    m_Input.pConnection->ServerPort());
        return -1;
    }
    if (response.m_Error.m_nNumber != 0) {
        error = response.m_Error;
        return -1;
    }
    // The host's figure is a running total for the file, so only its growth is passed on: after
    // 1,000,000 reported bytes an answer of 1,500,000 adds 500,000, and a later 1,200,000 adds
    // nothing.
    if (response.m_Header.m_dBytesDone > static_cast<double>(m_nBytesReported)) {
        const auto nWritten = static_cast<int64_t>(response.m_Header.m_dBytesDone);
        m_Owner.AddRestoredBytes(nWritten - m_nBytesReported);
        m_nBytesReported = nWritten;
    }
    return response.m_Header.m_lQueued;
}

bool CVDRDiskThread_HyperV::CloseRemoteFile()
{
    VUVHyperVDisk_Request_Msg request;
    FillHostRequest(request);
    VUVHyperVDisk_Response_Msg response;
    if (!m_Input.pConnection->SendRequest(request, response, kVUVHyperVDiskOpClose)) {
        m_Owner.ReportMachineError(response.m_Error);
        return false;
    }
    return true;
}

void CVDRDiskThread_HyperV::AbortRemoteFile()
{
    // The cause is logged (and counted) once, by the caller.
    VUVHyperVDisk_Request_Msg request;
    FillHostRequest(request);
    VUVHyperVDisk_Response_Msg response;
    m_Input.pConnection->SendRequest(request, response, kVUVHyperVDiskOpClose);
}

// The restorer may return less than was asked for, so reading goes on until the buffer is full:
// reads of 40,000 and 26,560 bytes make one chunk of 66,560. A result shorter than that therefore
// means the stream has ended.
int64_t CVDRDiskThread_HyperV::ReadChunk(CGenericRestorer& restorer, bool& bEof, CApiError& error)
{
    size_t nFill = 0;
    while (nFill < kBlockBytes && !bEof) {
        const int nRead =
            restorer.Read(m_ReadBuffer.data() + nFill, static_cast<int>(kBlockBytes - nFill), bEof, error);
        if (nRead < 0)
            return -1;
        if (nRead == 0)
            bEof = true;
        nFill += static_cast<size_t>(nRead);
    }
    return static_cast<int64_t>(nFill);
}

// The message is created with its first block and gets the handle once. With 70 blocks, three
// messages of 32, 32 and 6 go out, the third because its last block is flagged.
void CVDRDiskThread_HyperV::QueueBlock(const VUVHyperVDiskList& block)
{
    if (!m_pMessage) {
        m_pMessage = std::make_unique<VUVHyperVDisk_Request_Msg>();
        FillHostRequest(*m_pMessage);
    }
    m_pMessage->m_Items.push_back(block);
    if (m_pMessage->m_Items.size() >= kBlocksPerMessage || block.m_nLastBlock == 1)
        PostMessage();
}

void CVDRDiskThread_HyperV::PostMessage()
{
    if (m_pMessage)
        m_Input.pConnection->PostRequest(std::move(m_pMessage), kVUVHyperVDiskOpData);
    // Leaves the member empty whatever the post did with the pointer, so the next block starts a
    // new message. With no message held the method does nothing, which lets callers use it on any
    // way out.
    m_pMessage.reset();
}

// The two limits keep the sender from stopping and starting at each poll: 2048 pending goes on,
// 2049 pauses until 511 or fewer. A stop also ends the pause and returns true; Transfer then sees
// the stop itself.
bool CVDRDiskThread_HyperV::FlowControl()
{
    CApiError error;
    int64_t nPending = PollRemoteFile(error, true);
    if (nPending > kPauseAbove) {
        while (nPending >= kResumeBelow && !m_Owner.IsStopRequested()) {
            m_Owner.SleepMilliseconds(kPollPauseMs);
            nPending = PollRemoteFile(error, true);
            if (nPending < 0)
                break;
        }
    }
    if (nPending < 0) {
        m_Owner.ReportError(error);
        return false;
    }
    return true;
}

// True does not prove that the host has written everything, because a stop ends the wait as well.
// The plain poll flag is used here since no more data follows.
bool CVDRDiskThread_HyperV::Drain()
{
    for (;;) {
        CApiError error;
        const int64_t nPending = PollRemoteFile(error, false);
        if (nPending < 0) {
            m_Owner.ReportError(error);
            return false;
        }
        if (nPending == 0 || m_Owner.IsStopRequested())
            return true;
        m_Owner.SleepMilliseconds(kPollPauseMs);
    }
}

// Runs with the remote file open and the transfer mutex held. Failures before or while reading
// close the remote file through AbortRemoteFile; a failed poll only closes the restorer and
// returns.
void CVDRDiskThread_HyperV::Transfer(const extendfs::CDataHeader& header)
{
    CApiError error;
    // 1. The read buffer and the block in hand.
    std::unique_ptr<VUVHyperVDiskList> pBlock;
    try {
        m_ReadBuffer.resize(kBlockBytes);
        pBlock = std::make_unique<VUVHyperVDiskList>();
    } catch (const std::bad_alloc&) {
        SetKeyError(error, hvd::kErrorType, "ALLOC_MEM_ERROR");
        LogStoredError(error);
        AbortRemoteFile();
        return;
    }
    // 2. The restorer.
    const auto nFlags = static_cast<int64_t>(header.fileFlags);
    // The restorer comes from m_Factory as a plain pointer and is not deleted here; once opened it
    // has to be closed on each way out.
    CGenericRestorer* pRestorer =
        m_Factory.GetRestorer(static_cast<int>(header.fileFlags), m_Input.pPathManager, 0, 0, -1, 0, 0, 0);
    if (pRestorer == nullptr) {
        error.SetError(-2, true, "QVERR_BINFILE_INCONSISTENT_FLAGS", hvd::kErrorType);
        LogStoredError(error);
        AbortRemoteFile();
        return;
    }
    if (!pRestorer->Open(m_Input.file, kRestoreClientStream, error, m_pStoredForTransfer, 0)) {
        LogStoredError(error);
        AbortRemoteFile();
        return;
    }
    const auto fail = [&](CApiError readError) {
        pRestorer->Close();
        LogStoredError(std::move(readError));
        AbortRemoteFile();
    };
    // 3. The first chunk.
    bool bEof = false;
    // An empty stream gives 0 bytes with bEof set, and the loop then sends a single block of
    // length 0 flagged as the last, so the host still learns where the file ends.
    int64_t nRead = ReadChunk(*pRestorer, bEof, error);
    if (nRead < 0)
        return fail(error);
    m_nBytesRead = nRead;
    m_nBlocks = 0;
    VUVHyperVDiskList& block = *pBlock;
    std::memcpy(block.m_bufData, m_ReadBuffer.data(), static_cast<size_t>(nRead));
    block.m_nDataLen = static_cast<int32_t>(nRead);
    // 4. Each block goes out once the next chunk (read ahead) tells whether
    // it is the last; a short last chunk joins the block before it.
    bool bStopped = false;
    for (;;) {
        int64_t nAhead = 0;
        if (!bEof) {
            nAhead = ReadChunk(*pRestorer, bEof, error);
            if (nAhead < 0) {
                // Blocks already queued are posted first, so that they precede the close sent by
                // fail; the block in hand is dropped.
                PostMessage();
                return fail(error);
            }
            m_nBytesRead += nAhead;
            if (bEof && nAhead > 0 && static_cast<size_t>(block.m_nDataLen + nAhead) <= kBlockBytes) {
                std::memcpy(block.m_bufData + block.m_nDataLen, m_ReadBuffer.data(), static_cast<size_t>(nAhead));
                block.m_nDataLen += static_cast<int32_t>(nAhead);
                nAhead = 0;
            }
        }
        block.m_lBlockNo = ++m_nBlocks;
        // A stream of 100,000 bytes goes out as block 1 with 66,560 bytes, unflagged because
        // 33,440 were read ahead, and block 2 with those bytes, flagged. At exactly 66,560 bytes
        // the read ahead finds the end, and block 1 is the last.
        block.m_nLastBlock = bEof && nAhead == 0 ? 1 : 0;
        QueueBlock(block);
        // 512 is a multiple of the 32 blocks in a message, so at this point the last full message
        // has just been posted and the poll finds no block held back.
        if (m_nBlocks % kPollEvery == 0 && !FlowControl()) {
            PostMessage();
            pRestorer->Close();
            return;
        }
        if (block.m_nLastBlock == 1)
            break;
        // On a stop no block is flagged as the last. The chunk read ahead is discarded, though
        // m_nBytesRead already includes it.
        if (m_Owner.IsStopRequested()) {
            bStopped = true;
            PostMessage();
            break;
        }
        std::memcpy(block.m_bufData, m_ReadBuffer.data(), static_cast<size_t>(nAhead));
        block.m_nDataLen = static_cast<int32_t>(nAhead);
    }
    // 5. Drain.
    if (!Drain()) {
        pRestorer->Close();
        return;
    }
    // 6. Count; 7. close.  A stream cut by a stop is closed and counted but
    // the file is not complete on the host: it is not done.
    pRestorer->Close();
    const auto nSize = static_cast<int64_t>(header.streamSize);
    m_Owner.CountRestoredFile(nFlags, nSize, m_nBytesRead);
    if (!CloseRemoteFile())
        return;
    // Polls may have stopped short of the full size, so the rest is added here: with 900,000 of
    // 1,000,000 bytes reported, 100,000 follow.
    m_Owner.AddRestoredBytes(nSize - m_nBytesReported);
    m_nBytesReported = nSize;
    m_bDone = !bStopped;
}
