// The Hyper-V disk thread against the test standby-VM server on loopback:
// stored files written through the stored-file writer onto a storage
// location in a temporary directory, sent to the server's Hyper-V host and
// compared there with the restorer's output of the same stored files; the
// block layout, the comparison with the host's copy, flow control, the
// transfer slots shared by twelve threads, and every failure logged once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "activity/vdractivity/hyperv/vdrhypervdiskthread.h"
#include "activity/vdractivity/hyperv/vdrtransferslots.h"
#include "common/bytes.h"
#include "common/restoredstream.h"
#include "common/keynumber.h"
#include "common/storedfile.h"
#include "common/vuvserver/testvuvserver.h"
#include "common/waituntil.h"
#include "extendfs/extfsfixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/vuvinventorymessages.h"
#include "ombrixapi/vuv/vuvhypervmessages.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "vuv/vuvlink.h"

namespace vdrhypervdiskthread_test {
namespace {

constexpr int64_t kAccount = 5;
constexpr int64_t kClient = 12;
constexpr int64_t kRequest = 3;
constexpr int64_t kAppl = 1;
constexpr int64_t kDir = 10;
constexpr int64_t kGen = 1700000000;
constexpr int32_t kDiskMsg = 5578;
constexpr int32_t kInfoMsg = 5566;
constexpr size_t kBlock = CVDRDiskThread_HyperV::kBlockBytes;
// The stored file's two times, seconds since 1970.
constexpr int64_t kCreated = 1690000000;
constexpr int64_t kModified = 1695000000;
const char* const kHostPassword = "host-secret-pw";

// Seconds since 1970 as a Windows file time.
uint64_t FileTime(int64_t nSeconds)
{
    return static_cast<uint64_t>(nSeconds) * 10000000ULL + 116444736000000000ULL;
}

std::string Pattern(size_t nBytes, uint32_t nSeed)
{
    std::string s(nBytes, '\0');
    uint32_t x = nSeed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

// The restore and machine as the thread sees them, recorded.
class CRecordingOwner : public IVDRHyperVDiskOwner {
public:
    bool IsStopRequested() override { return m_bStop.load(); }
    void AddRestoredBytes(int64_t nBytes) override { m_nRestored += nBytes; }
    void CountRestoredFile(int64_t nFlags, int64_t nSize, int64_t nBytes) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Counted.push_back({nFlags, nSize, nBytes});
    }
    void SetStatusText(int nKind, const std::string& sText) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Status.push_back(std::to_string(nKind) + ":" + sText);
    }
    void ReportInfo(const CApiError& info) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Infos.push_back(info);
    }
    void ReportError(const CApiError& error) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Errors.push_back(error);
    }
    void ReportMachineError(const CApiError& error) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Errors.push_back(error);
        ++m_nMachineErrors;
    }
    void SleepMilliseconds(int nMilliseconds) override
    {
        EXPECT_EQ(nMilliseconds, 250);
        ++m_nSleeps;
    }

    struct Counted {
        int64_t nFlags, nSize, nBytes;
    };
    std::atomic<bool> m_bStop{false};
    std::atomic<int64_t> m_nRestored{0};
    std::atomic<int> m_nSleeps{0};
    std::mutex m_Lock;
    std::vector<Counted> m_Counted;
    std::vector<std::string> m_Status;
    std::vector<CApiError> m_Infos;
    std::vector<CApiError> m_Errors;
    int m_nMachineErrors = 0;
};

class VDRHyperVDiskThreadTest : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        UseLocations({1});
        std::vector<extendfs::CStorageLocation*> none;
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Root(1), 1000000, 1LL << 40, 0, 0, 0, 0, 0), none);
        ASSERT_TRUE(m_Vuv.Start());
        CTestVuvServer::InstallTestKey();
        CTestVuvServer::InstallVersionTexts();
        m_pConnection = std::make_shared<VUVConnection>();
        CApiError error;
        ASSERT_TRUE(m_pConnection->Connect("127.0.0.1", m_Vuv.Port(), error)) << error.m_sText;
        auto pHost = std::make_shared<VDRHyperVHostLogin>();
        pHost->sAddress = "hv01.test";
        pHost->sUser = "hvadmin";
        pHost->sPassword = kHostPassword;
        pHost->nAccountKeyType = 8;
        pHost->sAccountKey = std::string(32, 'a');
        pHost->nClientKeyType = 8;
        pHost->sClientKey = std::string(32, 'c');
        m_pHost = pHost;
    }
    void TearDown() override
    {
        m_pConnection.reset();
        SetVUVVersionTextSource(nullptr);
        SetVuvServerPublicKey({}, {});
        g_sPathManager.GetExtendFS()->ClearLocations();
    }

    static std::string StoredName(int64_t nFileId, int64_t nGen)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kRequest, kAppl, kDir, nFileId, nGen);
        return sPath;
    }
    // A plain stored file of the data with the test's times (both sizes the
    // data's).
    void PutStored(int64_t nFileId, const std::string& sData, uint32_t nFlags = 0)
    {
        extendfs::CDataHeader h = NoCipherHeader(sData.size());
        h.fileFlags = nFlags;
        const uint64_t nCreated = FileTime(kCreated);
        const uint64_t nModified = FileTime(kModified);
        h.fileTime1Low = static_cast<uint32_t>(nCreated);
        h.fileTime1High = static_cast<uint32_t>(nCreated >> 32);
        h.modifyTimeLow = static_cast<uint32_t>(nModified);
        h.modifyTimeHigh = static_cast<uint32_t>(nModified >> 32);
        const std::string sName = "disk" + std::to_string(nFileId) + ".vhdx";
        PutFile(1, StoredName(nFileId, kGen), StoredFileOf(h, sName, sData, false));
    }
    // What the restorer makes of a stored file: what the host is to get.
    Bytes Restored(int64_t nFileId)
    {
        const StoredFileKey key{kAccount, kClient, kRequest, kAppl, kDir, nFileId, kGen};
        Bytes out = RestoredClientStream(key);
        return out;
    }
    // Bytes the restored stream holds beyond the data of a plain file.
    size_t StreamOverhead()
    {
        PutStored(999, "x");
        return Restored(999).size() - 1;
    }
    static std::string TargetOf(int64_t nFileId)
    {
        return "D:\\Standby\\web\\Virtual Hard Disks\\disk" + std::to_string(nFileId) + ".vhdx";
    }
    VDRHyperVDiskInput Input(int64_t nFileId)
    {
        VDRHyperVDiskInput input;
        input.file = StoredFileKey{kAccount, kClient, kRequest, kAppl, kDir, nFileId, kGen};
        input.pPathManager = &g_sPathManager;
        input.sSourcePath = "C:\\ProgramData\\VMs\\web\\disk" + std::to_string(nFileId) + ".vhdx";
        input.sTargetPath = TargetOf(nFileId);
        input.pConnection = m_pConnection;
        input.pSlots = m_pSlots;
        input.pHost = m_pHost;
        return input;
    }
    // Runs one thread for the file; whether it is done.
    bool RunFile(int64_t nFileId, CRecordingOwner& owner)
    {
        CVDRDiskThread_HyperV thread(owner, Input(nFileId));
        thread.Run();
        return thread.IsDone();
    }
    std::vector<int32_t> DiskOps()
    {
        std::vector<int32_t> ops;
        for (const CTestVuvServer::Request& request : m_Vuv.RequestsOf(kDiskMsg))
            ops.push_back(request.nOperation);
        return ops;
    }

    CTestVuvServer m_Vuv;
    std::shared_ptr<VUVConnection> m_pConnection;
    std::shared_ptr<CVDRTransferSlots> m_pSlots = std::make_shared<CVDRTransferSlots>();
    std::shared_ptr<const VDRHyperVHostLogin> m_pHost;
};

}  // namespace

TEST_F(VDRHyperVDiskThreadTest, FilesOfEverySizeReachTheHostAsTheRestorerRebuildsThem)
{
    const size_t nOverhead = StreamOverhead();
    ASSERT_GT(nOverhead, 0u);
    ASSERT_LT(nOverhead, 1000u);
    struct Case {
        const char* pszName;
        size_t nStream;                       // bytes of the restored stream
        std::vector<size_t> blockLengths;     // as sent, in order
        std::vector<size_t> messageBlocks;    // blocks per data message
    };
    const Case cases[] = {
        {"nothing but the header", nOverhead, {nOverhead}, {1}},
        {"exactly one block", kBlock, {kBlock}, {1}},
        {"a block and a short tail", kBlock + 1000, {kBlock, 1000}, {2}},
        {"33 blocks", 33 * kBlock, std::vector<size_t>(33, kBlock), {32, 1}},
        {"not a multiple", 40 * kBlock + 12345, [] {
             std::vector<size_t> v(40, kBlock);
             v.push_back(12345);
             return v;
         }(), {32, 9}},
    };
    int64_t nFileId = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        PutStored(nFileId, Pattern(c.nStream - nOverhead, static_cast<uint32_t>(nFileId)));
        const Bytes expected = Restored(nFileId);
        ASSERT_EQ(expected.size(), c.nStream);
        CRecordingOwner owner;
        EXPECT_TRUE(RunFile(nFileId, owner));
        const std::string sTarget = TargetOf(nFileId);
        EXPECT_TRUE(m_Vuv.HyperVFileClosed(sTarget));
        EXPECT_EQ(m_Vuv.HyperVFile(sTarget), expected);
        const std::vector<CTestVuvServer::HyperVBlock> blocks = m_Vuv.HyperVBlocks(sTarget);
        ASSERT_EQ(blocks.size(), c.blockLengths.size());
        std::vector<size_t> messageBlocks;
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].nBlockNo, static_cast<int64_t>(i + 1));
            EXPECT_EQ(static_cast<size_t>(blocks[i].nLength), c.blockLengths[i]) << "block " << i + 1;
            EXPECT_EQ(blocks[i].bLast, i + 1 == blocks.size()) << "block " << i + 1;
            if (messageBlocks.size() < blocks[i].nMessage)
                messageBlocks.resize(blocks[i].nMessage);
            ++messageBlocks[blocks[i].nMessage - 1];
        }
        EXPECT_EQ(messageBlocks, c.messageBlocks);
        // Asked about the host's copy, opened, the blocks, drained, closed.
        EXPECT_EQ(m_Vuv.RequestsOf(kInfoMsg).size(), 1u);
        std::vector<int32_t> ops = DiskOps();
        ASSERT_GE(ops.size(), 3u);
        EXPECT_EQ(ops.front(), kVUVHyperVDiskOpOpen);
        EXPECT_EQ(ops[ops.size() - 2], kVUVHyperVDiskOpQueue);
        EXPECT_EQ(ops.back(), kVUVHyperVDiskOpClose);
        // Counted once with the header's flags and second size; the restored
        // bytes add up to that size.
        ASSERT_EQ(owner.m_Counted.size(), 1u);
        EXPECT_EQ(owner.m_Counted[0].nFlags, 0);
        EXPECT_EQ(owner.m_Counted[0].nSize, static_cast<int64_t>(c.nStream - nOverhead));
        EXPECT_EQ(owner.m_Counted[0].nBytes, static_cast<int64_t>(c.nStream));
        EXPECT_EQ(owner.m_nRestored.load(), static_cast<int64_t>(c.nStream - nOverhead));
        EXPECT_TRUE(owner.m_Errors.empty()) << owner.m_Errors[0].m_sText;
        ASSERT_EQ(owner.m_Infos.size(), 1u);
        EXPECT_NE(owner.m_Infos[0].m_sText.find("Restoring file."), std::string::npos);
        EXPECT_NE(owner.m_Infos[0].m_sText.find("disk" + std::to_string(nFileId) + ".vhdx"), std::string::npos);
        EXPECT_EQ(owner.m_Status, std::vector<std::string>{"4:C:\\ProgramData\\VMs\\web"});
        EXPECT_EQ(m_pSlots->InUse(), 0u);
        m_Vuv.ClearRequests();
        ++nFileId;
    }
    // One open per file, each to its own path.
    EXPECT_EQ(m_Vuv.HyperVWrittenPaths().size(), std::size(cases));
}

TEST_F(VDRHyperVDiskThreadTest, AHostCopyWithTheSameSizeAndTimesIsNotSent)
{
    const std::string sData = Pattern(3 * kBlock, 7);
    struct Case {
        const char* pszName;
        std::string sTarget;
        int64_t nSize;
        double dTime6;  // the header's second time
        double dTime7;  // its first
        bool bNoEntries;
        bool bSent;
    };
    const double dModified = static_cast<double>(kModified);
    const double dCreated = static_cast<double>(kCreated);
    const int64_t nSize = static_cast<int64_t>(sData.size());
    const Case cases[] = {
        {"same size and times", "D:\\VMs\\a.vhdx", nSize, dModified, dCreated, false, false},
        {"times with a fraction", "D:\\VMs\\b.vhdx", nSize, dModified + 0.75, dCreated + 0.25, false, false},
        {"another size", "D:\\VMs\\c.vhdx", nSize + 1, dModified, dCreated, false, true},
        {"another second time", "D:\\VMs\\d.vhdx", nSize, dModified + 1, dCreated, false, true},
        {"another first time", "D:\\VMs\\e.vhdx", nSize, dModified, dCreated - 1, false, true},
        {"times swapped", "D:\\VMs\\f.vhdx", nSize, dCreated, dModified, false, true},
        {"a name ending in a full stop, same values", "D:\\VMs\\g.", nSize, dModified, dCreated, false, false},
        {"a name ending in a full stop, other values", "D:\\VMs\\h.", nSize + 5, 1, 2, false, true},
        {"no answer entries", "D:\\VMs\\i.vhdx", nSize, dModified, dCreated, true, true},
        {"a file the host does not hold", "D:\\VMs\\j.vhdx", -1, 0, 0, false, true},
    };
    PutStored(1, sData);
    const Bytes expected = Restored(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_Vuv.ClearRequests();
        if (c.nSize >= 0)
            m_Vuv.SetHyperVHostFile(c.sTarget, c.nSize, c.dTime6, c.dTime7);
        m_Vuv.SetAnswerOf<VUVHyperVInfo_Response_Msg>(kInfoMsg, 5, [&c](VUVHyperVInfo_Response_Msg& response) {
            if (c.bNoEntries)
                response.m_Items.clear();
        });
        CRecordingOwner owner;
        VDRHyperVDiskInput input = Input(1);
        input.sTargetPath = c.sTarget;
        CVDRDiskThread_HyperV thread(owner, input);
        thread.Run();
        EXPECT_TRUE(thread.IsDone());
        // The question carried the host's login.
        const std::vector<CTestVuvServer::Request> asked = m_Vuv.RequestsOf(kInfoMsg);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].nOperation, 5);
        EXPECT_EQ(asked[0].sPath, c.sTarget);
        EXPECT_EQ(asked[0].sAddr, "hv01.test");
        EXPECT_EQ(asked[0].sUsername, "hvadmin");
        EXPECT_EQ(asked[0].sPassword, kHostPassword);
        ASSERT_EQ(owner.m_Counted.size(), 1u);
        EXPECT_EQ(owner.m_nRestored.load(), nSize);
        if (c.bSent) {
            EXPECT_EQ(m_Vuv.HyperVFile(c.sTarget), expected);
            EXPECT_EQ(owner.m_Counted[0].nBytes, static_cast<int64_t>(expected.size()));
        } else {
            EXPECT_TRUE(DiskOps().empty());
            EXPECT_EQ(owner.m_Counted[0].nBytes, 0);
        }
        EXPECT_TRUE(owner.m_Errors.empty());
    }
    // Opens carried the login, both keys and the path.
    const std::vector<CTestVuvServer::Request> opens = m_Vuv.RequestsOf(kDiskMsg);
    ASSERT_FALSE(opens.empty());
    const auto* pOpen = dynamic_cast<const VUVHyperVDisk_Request_Msg*>(opens[0].pMessage.get());
    ASSERT_NE(pOpen, nullptr);
    EXPECT_EQ(opens[0].sPassword, kHostPassword);
    EXPECT_EQ(pOpen->m_Header.m_sAccountKey, std::string(32, 'a'));
    EXPECT_EQ(pOpen->m_Header.m_sClientKey, std::string(32, 'c'));
    EXPECT_EQ(pOpen->m_Header.m_nAccountKeyType, 8);
}

TEST_F(VDRHyperVDiskThreadTest, TwelveThreadsSharingTheSlotsNeverTransferMoreThanFiveAtOnce)
{
    constexpr int kThreads = 12;
    std::vector<Bytes> expected;
    for (int i = 1; i <= kThreads; ++i) {
        PutStored(i, Pattern(static_cast<size_t>(i) * kBlock + 977 * static_cast<size_t>(i), static_cast<uint32_t>(i)));
        expected.push_back(Restored(i));
    }
    CRecordingOwner owner;
    std::vector<std::unique_ptr<CVDRDiskThread_HyperV>> threads;
    for (int i = 1; i <= kThreads; ++i)
        threads.push_back(std::make_unique<CVDRDiskThread_HyperV>(owner, Input(i)));
    std::vector<std::thread> running;
    for (auto& pThread : threads)
        running.emplace_back([&pThread] { pThread->Run(); });
    for (std::thread& t : running)
        t.join();
    for (int i = 1; i <= kThreads; ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        EXPECT_TRUE(threads[static_cast<size_t>(i - 1)]->IsDone());
        EXPECT_EQ(m_Vuv.HyperVFile(TargetOf(i)), expected[static_cast<size_t>(i - 1)]);
    }
    EXPECT_LE(m_Vuv.HyperVMostConcurrent(), CVDRTransferSlots::kMaxTransfers);
    EXPECT_EQ(m_pSlots->InUse(), 0u);
    EXPECT_EQ(owner.m_Counted.size(), static_cast<size_t>(kThreads));
    EXPECT_TRUE(owner.m_Errors.empty());
}

TEST_F(VDRHyperVDiskThreadTest, ASlotIsGivenBackOnlyWhenOneWasHeld)
{
    PutStored(1, Pattern(1000, 1));
    // All five slots taken elsewhere; a stop ends the wait without a slot.
    for (uint32_t i = 0; i < CVDRTransferSlots::kMaxTransfers; ++i)
        ASSERT_TRUE(m_pSlots->AcquireTransferSlot({}));
    CRecordingOwner owner;
    owner.m_bStop = true;
    EXPECT_FALSE(RunFile(1, owner));
    EXPECT_EQ(m_pSlots->InUse(), CVDRTransferSlots::kMaxTransfers);
    // A stop before the comparison skips the file silently.
    EXPECT_TRUE(m_Vuv.RequestsOf(kInfoMsg).empty());
    EXPECT_TRUE(DiskOps().empty());
    EXPECT_TRUE(owner.m_Errors.empty());
    // A sixth thread waits until a slot is given back.
    CRecordingOwner waiting;
    CVDRDiskThread_HyperV sixth(waiting, Input(1));
    std::thread runner([&sixth] { sixth.Run(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(DiskOps().empty());
    m_pSlots->ReleaseTransferSlot();
    runner.join();
    EXPECT_TRUE(sixth.IsDone());
    EXPECT_EQ(m_pSlots->InUse(), CVDRTransferSlots::kMaxTransfers - 1);
}

TEST_F(VDRHyperVDiskThreadTest, FlowControlPausesWhileTheHostHasTooManyBlocksPending)
{
    // 513 blocks: a poll after the 512th, then the drain.
    PutStored(1, Pattern(513 * kBlock - StreamOverhead(), 3));
    const Bytes expected = Restored(1);
    struct Case {
        const char* pszName;
        std::vector<int64_t> queued;  // the polls' answers, then 0
        int nSleeps;
        size_t nPolls;
    };
    const Case cases[] = {
        {"2048 pending: no pause; the drain waits for 7", {2048, 7}, 1, 3},
        {"above 2048: paused until below 512", {3000, 2500, 512, 511}, 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_Vuv.ClearRequests();
        m_Vuv.SetHyperVQueuedSequence(c.queued);
        CRecordingOwner owner;
        VDRHyperVDiskInput input = Input(1);
        input.sTargetPath += c.nSleeps == 1 ? ".a" : ".b";
        CVDRDiskThread_HyperV thread(owner, input);
        thread.Run();
        EXPECT_TRUE(thread.IsDone());
        EXPECT_EQ(owner.m_nSleeps.load(), c.nSleeps);
        size_t nPolls = 0;
        for (int32_t nOp : DiskOps())
            nPolls += nOp == kVUVHyperVDiskOpQueue ? 1 : 0;
        EXPECT_EQ(nPolls, c.nPolls);
        EXPECT_EQ(m_Vuv.HyperVFile(input.sTargetPath), expected);
    }
    // The host gives the file up before the poll after the 512th block: the
    // stream ends there, once logged, the host's file left open.
    m_Vuv.ClearRequests();
    CRecordingOwner owner;
    VDRHyperVDiskInput input = Input(1);
    input.sTargetPath += ".c";
    m_Vuv.AbortHyperVTransfer(input.sTargetPath, 100, 6102, "disk full");
    CVDRDiskThread_HyperV thread(owner, input);
    thread.Run();
    EXPECT_FALSE(thread.IsDone());
    ASSERT_EQ(owner.m_Errors.size(), 1u);
    EXPECT_EQ(owner.m_Errors[0].m_nNumber, 6102);
    // Messages queued before the failed poll still arrive.
    EXPECT_TRUE(WaitUntil([&] { return m_Vuv.HyperVBlocks(input.sTargetPath).size() >= 512u; }));
    EXPECT_EQ(m_Vuv.HyperVBlocks(input.sTargetPath).size(), 512u);
    EXPECT_FALSE(m_Vuv.HyperVFileClosed(input.sTargetPath));
    EXPECT_TRUE(owner.m_Counted.empty());
    EXPECT_EQ(m_pSlots->InUse(), 0u);
}

TEST_F(VDRHyperVDiskThreadTest, EveryFailureIsLoggedOnceAndLeavesTheFileNotDone)
{
    PutStored(1, Pattern(5 * kBlock, 1));
    // A library link whose library is not there: the restorer cannot open.
    PutStored(2, Pattern(1000, 2), 0x20000);
    struct Case {
        const char* pszName;
        int64_t nFileId;
        std::function<void(CTestVuvServer&, const std::string&)> script;
        const char* pszKey;       // the error's key, or null for the server's number
        int32_t nServerError;
        bool bMachineError;       // a refused request to the host
        bool bOpened;
        bool bClosed;   // the host's transfer ended by a close request
        bool bCounted;
    };
    const Case cases[] = {
        {"nothing stored", 77, nullptr, "ERR_VUV_HYPERV_FILE_NOT_FOUND", 0, false, false, false, false},
        {"the host refuses the open", 1,
         [](CTestVuvServer& vuv, const std::string& sPath) { vuv.RefuseHyperVOpen(sPath, 6101, "access denied"); },
         nullptr, 6101, true, false, false, false},
        {"the restorer cannot open: the transfer is aborted", 2, nullptr, "", 0, false, true, true, false},
        {"the host gives the file up", 1,
         [](CTestVuvServer& vuv, const std::string& sPath) { vuv.AbortHyperVTransfer(sPath, 1, 6102, "disk full"); },
         nullptr, 6102, false, true, false, false},
        {"the host refuses the close", 1,
         [](CTestVuvServer& vuv, const std::string&) {
             vuv.SetAnswer(kDiskMsg, kVUVHyperVDiskOpClose, [](Abstract_Api_Structure*, Abstract_Api_Structure* p) {
                 p->m_Error.SetError(6103, "close refused", 0x301);
             });
         },
         nullptr, 6103, true, true, true, true},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_Vuv.ClearRequests();
        const std::string sTarget = "D:\\VMs\\failure" + std::to_string(++nCase) + ".vhdx";
        if (c.script)
            c.script(m_Vuv, sTarget);
        CRecordingOwner owner;
        VDRHyperVDiskInput input = Input(c.nFileId);
        input.sTargetPath = sTarget;
        CVDRDiskThread_HyperV thread(owner, input);
        thread.Run();
        EXPECT_FALSE(thread.IsDone());
        ASSERT_EQ(owner.m_Errors.size(), 1u);
        const CApiError& error = owner.m_Errors[0];
        if (c.pszKey == nullptr)
            EXPECT_EQ(error.m_nNumber, c.nServerError) << error.m_sText;
        else if (*c.pszKey != '\0')
            EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_nNumber << " " << error.m_sText;
        else
            EXPECT_NE(error.m_nNumber, 0);
        EXPECT_EQ(owner.m_nMachineErrors, c.bMachineError ? 1 : 0);
        // Errors of the stored side name the stored file.
        if (!c.bMachineError && c.nServerError == 0) {
            EXPECT_NE(error.m_sText.find(StoredName(c.nFileId, kGen)), std::string::npos) << error.m_sText;
        }
        EXPECT_EQ(error.m_sText.find(kHostPassword), std::string::npos);
        const std::vector<int32_t> ops = DiskOps();
        EXPECT_EQ(!ops.empty() && ops.front() == kVUVHyperVDiskOpOpen && c.bOpened, c.bOpened);
        EXPECT_EQ(m_Vuv.HyperVFileClosed(sTarget), c.bClosed);
        EXPECT_EQ(owner.m_Counted.size(), c.bCounted ? 1u : 0u);
        EXPECT_EQ(m_pSlots->InUse(), 0u);
        m_Vuv.SetAnswer(kDiskMsg, kVUVHyperVDiskOpClose, [](Abstract_Api_Structure*, Abstract_Api_Structure*) {});
    }
    // A host password longer than the 127 bytes the open may carry fails
    // the file before anything is opened, and is not told.
    m_Vuv.ClearRequests();
    auto pLong = std::make_shared<VDRHyperVHostLogin>(*m_pHost);
    pLong->sPassword = std::string(128, 'p');
    CRecordingOwner owner;
    VDRHyperVDiskInput input = Input(1);
    input.pHost = pLong;
    CVDRDiskThread_HyperV thread(owner, input);
    thread.Run();
    EXPECT_FALSE(thread.IsDone());
    ASSERT_EQ(owner.m_Errors.size(), 1u);
    EXPECT_TRUE(HasKey(owner.m_Errors[0], "QVERR_INVALID_DATA_LEN")) << owner.m_Errors[0].m_sText;
    EXPECT_EQ(owner.m_Errors[0].m_sText.find(pLong->sPassword), std::string::npos);
    EXPECT_TRUE(DiskOps().empty());
}

TEST_F(VDRHyperVDiskThreadTest, AStopDuringTheStreamClosesWhatWasSentButLeavesTheFileNotDone)
{
    PutStored(1, Pattern(600 * kBlock, 5));
    CRecordingOwner owner;
    // The stop comes with the first poll, after the 512th block.
    m_Vuv.SetAnswer(kDiskMsg, kVUVHyperVDiskOpQueue,
                    [&owner](Abstract_Api_Structure*, Abstract_Api_Structure*) { owner.m_bStop = true; });
    CVDRDiskThread_HyperV thread(owner, Input(1));
    thread.Run();
    EXPECT_FALSE(thread.IsDone());
    const std::string sTarget = TargetOf(1);
    EXPECT_TRUE(m_Vuv.HyperVFileClosed(sTarget));
    const std::vector<CTestVuvServer::HyperVBlock> blocks = m_Vuv.HyperVBlocks(sTarget);
    ASSERT_FALSE(blocks.empty());
    EXPECT_LT(blocks.size(), 600u);
    EXPECT_EQ(blocks.back().nBlockNo, static_cast<int64_t>(blocks.size()));
    EXPECT_FALSE(blocks.back().bLast);
    EXPECT_EQ(owner.m_Counted.size(), 1u);
    EXPECT_TRUE(owner.m_Errors.empty());
}

}  // namespace vdrhypervdiskthread_test
