// A scripted standby-VM server for the tests of the standby-VM link, of the
// senders of its messages and of the operator requests relayed through it:
// a listener on a loopback port of its own (the system picks it) that
// speaks the standby-VM message set (ombrixapi/vuv/vuvmessageset.h) over
// the encrypted channel keyed with the shared test key (common/testrsakey.h)
// and records every request it gets.
//
//   CTestVuvServer vuv;
//   ASSERT_TRUE(vuv.Start());
//   CTestVuvServer::InstallTestKey();           // the link's key setting
//   ... the code under test connects to 127.0.0.1:vuv.Port() ...
//   EXPECT_EQ(vuv.RequestCount(5566), 1u);
//
// Channel: the handshake takes the best cipher of SetCipherFlags that the
// link offers (MARC4 and Salsa20 by default; CHANNEL_ALLOW_NONE alone makes
// it choose the plain channel).
//
// Answers come from a table of handlers by message id (SetHandler replaces
// one or adds a message; a message without a handler is answered
// "QVERR_OPERATION_UNKNOWN").  The default handlers answer as below, and a
// scripted answer (SetAnswer, by message id and operation) runs after the
// default one and may change anything of the response:
//   KeepAlive         an empty answer
//   MessageStatus     found 1 for a message with a handler that DenyMessage
//                     did not take away
//   VUVVersion        SetVersion's items (one: 14, 1, 0, 0; a negative
//                     first number stands for a Windows server)
//   VUVMachine        status 0; Open, Create and ActivateIncremental answer
//                     kMachineHandle (or SetMachineHandles' handle of the
//                     standby name), Open with SetHostMachines' entries as
//                     its items (name, kind); Close and CloseIncremental one item per
//                     disk item of the machine's last Create or
//                     ActivateIncremental: change id "change-<key>", the key
//   VUVDisk           result 0; OpenProgress and RequestQueue state 1;
//                     bytes done: the file data received for the disk
//   VDRESXInfo        status SetESXLogin's for the login test (6), else 0;
//                     EsxInventory() as the items of operations 1 to 5, but
//                     for operation 5 on a folder given to SetFolderMachines
//                     that folder's machines
//   VUVPower          SetPowerAnswer's status and text for the machine's
//                     name and the operation, else status 0
//   VUVHyperVInfo,    a Hyper-V host of files (testvuvserverhyperv.cpp,
//   VUVHyperVDisk,    "Hyper-V host" below)
//   VUVHyperVMachine
//   VUVMachineConfig  an empty answer
// and take without answer, in the order posted (by connection, then by
// sequence number):
//   VUVFile           FileData chunks joined per (machine, disk key)
//                     (FileData); ChangedBlock headers (ChangedBlocks)
//   VUVUpgrade        the package joined (Upgrade)
//   VUVHyperVDisk 0   the blocks joined per handle (HyperVDiskData)
// VUVMachineConfig's chunks are joined in part-index order (MachineConfig).
// With a disk codec (SetDiskCodec) StandbyDisk replays what a disk got, in
// the order sent: a full write (VUVDisk 2, data, 6) decoded into the plain
// disk, and each incremental one (3, changed blocks, 7) applied to it.
//
// Hyper-V host: the server keeps the files of one Hyper-V host by path
// (SetHyperVHostFile puts one there; a VUVHyperVDisk transfer writes one).
//   VUVHyperVInfo     0 result kHyperVResult; 1 removes the folder m_sPath
//                     and what lies below it (HyperVRemovedFolders); 2 to 4
//                     the entries right below folder m_sPath (kind 17 a
//                     folder, 19 a file with its size), the fixed
//                     HyperVFolder() for a folder the host holds nothing
//                     in; 5 the properties of file m_sPath (kind 5 its size,
//                     6 and 7 its two times), HyperVFileProperties() for a
//                     file the host does not hold
//   VUVHyperVDisk     1 opens m_sDiskPath (a new handle, kFirstHyperVDiskHandle
//                     on; RefuseHyperVOpen refuses it); 0 takes blocks
//                     without answer; 2 the blocks pending (SetHyperVQueued,
//                     SetHyperVQueuedSequence) and the bytes received for the
//                     handle, the error of AbortHyperVTransfer once that many
//                     blocks arrived; 3 closes: the host's file at the path
//                     is the handle's blocks joined in the order posted, its
//                     times as they were (0 for a new file)
//   VUVHyperVMachine  0 takes a build job of the machine folder m_sMachineDir
//                     (its items the files); 2 starts it, answering its job
//                     number (kHyperVJobId, then on); 3 the job's progress
//                     items (SetHyperVJobProgress) on its first poll and its
//                     state, 1 from the poll SetHyperVJobProgress names on;
//                     4 starts a power-on job, 3 then answers 1 from the poll
//                     SetHyperVPowerPolls names on (never with -1); 1 the
//                     machine's disks: SetHyperVMachineDisks' for the folder,
//                     else the items of the folder's last build job, else the
//                     request's items
// The Hyper-V records: every path a VUVHyperVDisk open asked for
// (HyperVWrittenPaths), the most files open at once between their open and
// close (HyperVMostConcurrent), every block as it came (HyperVBlocks).
//
// Threads: the handlers run on the listener's processing threads; the
// table, the scripts and the records are guarded by one mutex (a leaf, not
// held while a handler runs).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/apimessagebase.h"
#include "common/bytes.h"
#include "common/loopbackapiserver.h"
#include "common/vuvserver/diskcodec.h"
#include "ombrixapi/vuv/vuvesxmessages.h"
#include "ombrixapi/vuv/vuvhypervmessages.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"

class Api_Manager;

class CTestVuvServer : public CLoopbackApiServer {
public:
    // The error number of a VUVHyperVInfo operation the server does not do.
    static constexpr int32_t kRefusedOperation = 4712;
    // The fixed answers of VUVHyperVInfo: operation 0's result number, and
    // for 2 to 4 the folder entries (kind 17 a folder, 19 a file; value the
    // size), for 5 the file's properties (kind 5 the size, 6 and 7 times).
    static constexpr int64_t kHyperVResult = 42;
    // The handle of every standby machine (unless SetMachineHandles says
    // otherwise); the first Hyper-V disk handle; the id of every Hyper-V
    // job.
    static constexpr int64_t kMachineHandle = 7001;
    static constexpr int64_t kFirstHyperVDiskHandle = 9001;
    static constexpr int64_t kHyperVJobId = 77;
    struct Entry {
        int64_t nKind;
        std::string sName;
        double dValue;
    };
    static const std::vector<Entry>& HyperVFolder();
    static const std::vector<Entry>& HyperVFileProperties();
    // The ESX inventory of VDRESXInfo operations 1 to 5.
    static const std::vector<Entry>& EsxInventory();

    // One request as it arrived.  The host's address, user and password
    // (the text before its first zero byte) of the messages that carry them;
    // the path, folder or file name in sPath; the machine's name in sName.
    struct Request {
        int32_t nId = 0;
        int32_t nVersion = 0;
        int32_t nOperation = 0;
        size_t nConnection = 0;  // the accepted connection, counted from 1
        uint64_t nSequence = 0;  // its sequence number on that connection
        int64_t nServerId = 0;
        int64_t nHostId = 0;
        std::string sPath;
        int64_t nArgument = 0;  // VUVHyperVInfo's argument, VDRESXInfo's number, VUVMachine's flags
        std::string sAddr;
        std::string sUsername;
        std::string sPassword;
        std::string sName;
        int64_t nMachineId = 0;
        int64_t nDiskKey = 0;
        // A copy of the message, except of those that carry file data
        // (VUVFile, VUVUpgrade, VUVHyperVDisk 0).
        std::shared_ptr<const Abstract_Api_Structure> pMessage;
    };
    // A handler: fills the response (or its error) and returns the dispatch
    // result (0: send the response; kNoAnswer: send none).
    using Handler = std::function<int(CTestVuvServer& server, Abstract_Api_Structure* pRequest,
                                      Abstract_Api_Structure* pResponse, int nOperation)>;
    static constexpr int kNoAnswer = 0x200;
    // A scripted answer: changes the default handler's response.
    using Script = std::function<void(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse)>;

    // A changed block as it arrived.
    struct ChangedBlock {
        int64_t nMachineId = 0;
        int64_t nDiskKey = 0;
        int64_t nBlockIndex = 0;
        bool bWellFormed = false;  // the header's length matches the bytes behind it
        VUVChangedBlockHeader header;
        Bytes data;
    };
    // The upgrade transfer as it arrived: the operations in order, the
    // package kind of operation 2, the chunks joined.
    struct UpgradeTransfer {
        std::vector<int32_t> operations;
        std::vector<size_t> chunkBytes;  // per request; 0 for one without an item
        std::vector<size_t> itemCounts;  // per request
        int32_t nPackageKind = -1;
        bool bEnded = false;
        Bytes package;
    };

    CTestVuvServer();
    // Stops the listener and waits for it.
    ~CTestVuvServer() override;

    // Listens on 127.0.0.1 and waits until it does; false when it could not.
    bool Start();

    // Replaces (or adds) the handler of a message.
    void SetHandler(int32_t nId, Handler handler);
    // Adds (or replaces) the scripted answer of a message's operation.
    void SetAnswer(int32_t nId, int32_t nOperation, Script script);
    // The response of a typed script: the callback gets the response as its
    // class (the test fails when it is another).
    template <class Response>
    void SetAnswerOf(int32_t nId, int32_t nOperation, std::function<void(Response& response)> fill)
    {
        SetAnswer(nId, nOperation, [fill](Abstract_Api_Structure*, Abstract_Api_Structure* pResponse) {
            if (auto* p = dynamic_cast<Response*>(pResponse))
                fill(*p);
            else
                pResponse->m_Error.SetError(-1, "the scripted answer is of another class", 0x301);
        });
    }
    // The items VUVVersion answers (none: an answer without items).
    void SetVersion(std::vector<VUVVersionList> items);
    void SetVersion(int32_t nMajor, int32_t nMinor, int32_t nRelease, int32_t nBuild);
    // Makes MessageStatus answer found 0 for the message.
    void DenyMessage(int32_t nId);
    // The result of VDRESXInfo's login test.
    void SetESXLogin(int64_t nStatus, std::string sMessage);
    // The answer of VUVPower operation nOperation (2 power on, 0 delete) for
    // the standby machine named sMachine.
    void SetPowerAnswer(const std::string& sMachine, int32_t nOperation, int64_t nStatus, std::string sMessage);
    // The machines of the host folder that VUVMachine Open lists (kind and
    // name as the items carry them; the value is not sent).
    void SetHostMachines(std::vector<Entry> machines);
    // The machines VDRESXInfo operation 5 lists for the folder (the request's
    // path, as sent); kind, name and value as the items carry them.
    void SetFolderMachines(const std::string& sFolder, std::vector<Entry> machines);
    // The machine names of the VUVPower requests of the operation, in the
    // order they arrived.
    std::vector<std::string> PowerRequests(int32_t nOperation);
    // The channel ciphers (CHANNEL_ALLOW_* of api/encryptionbuffer.h) of
    // connections accepted from now on.
    void SetCipherFlags(unsigned nFlags) { m_nCipherFlags = nFlags; }

    // Sends a request over the newest accepted connection to the link at its
    // other end and waits for the answer (either side may send KeepAlive and
    // MessageStatus); false without a connection or when the answer holds an
    // error.
    bool CallLink(Abstract_Api_Structure& request, Abstract_Api_Structure& response, int32_t nOperation);

    std::vector<Request> Requests();
    std::vector<Request> RequestsOf(int32_t nId);
    size_t RequestCount(int32_t nId);
    void ClearRequests();
    // Connections accepted so far (counted before their handshake).
    size_t AcceptedConnections() const { return m_nAccepted.load(); }

    // Whether the data of posted VUVFile and VUVHyperVDisk requests is kept
    // (true when made); without it only their number and bytes are counted
    // (the Hyper-V host's files get their sizes), so that a large transfer
    // costs no memory.
    void SetKeepFileData(bool bKeep);
    // Bytes of FileData, ChangedBlock and Hyper-V block data taken so far.
    uint64_t FileDataBytes();

    // What the posted messages carried, in the order posted.
    Bytes FileData(int64_t nMachineId, int64_t nDiskKey);
    size_t FileDataChunks(int64_t nMachineId, int64_t nDiskKey);
    std::vector<ChangedBlock> ChangedBlocks();
    UpgradeTransfer Upgrade();
    // The blocks of a VUVHyperVDisk handle joined in the order posted.
    Bytes HyperVDiskData(int64_t nHandle);
    // The configuration text of a machine, its chunks in part-index order.
    std::string MachineConfig(int64_t nMachineId);

    // The handle VUVMachine Open, Create and ActivateIncremental answer for the
    // request's standby name (none set, or 0 returned: kMachineHandle for
    // every machine), so that machines restored side by side keep their
    // disks apart.
    void SetMachineHandles(std::function<int64_t(const std::string& sStandbyName)> handleOf);
    // The decoder of what the disks get (none at first: StandbyDisk then
    // reports that it cannot decode).
    void SetDiskCodec(std::shared_ptr<IVuvDiskCodec> pCodec);
    // The standby disk of (machine, disk key) as the server holds it after
    // everything it got so far: the last full write's plain bytes with the
    // changed blocks of later incremental writes applied (block n at n
    // times the codec's block size).  bOk false with sWhy when the disk was
    // never written in full, a write was aborted (VUVDisk 6 during an
    // incremental write, or a full stream that does not decode), or a block
    // does not decode; a later full write makes it whole again.  The keys
    // are those of the last VUVMachine Create or ActivateIncremental on the
    // same connection.  Needs SetKeepFileData(true).
    struct StandbyDiskState {
        bool bOk = false;
        Bytes plain;
        std::string sWhy;
        int nFullWrites = 0;         // full writes decoded
        int nIncrementalWrites = 0;  // incremental writes closed (7)
        size_t nBlocksApplied = 0;
    };
    StandbyDiskState StandbyDisk(int64_t nMachineId, int64_t nDiskKey);
    // ---- Hyper-V host (testvuvserverhyperv.cpp) ----
    // One block of VUVHyperVDisk 0 as it came.
    struct HyperVBlock {
        int64_t nHandle = 0;
        int64_t nBlockNo = 0;
        int32_t nLength = 0;
        bool bLast = false;
        size_t nMessage = 0;  // the data message it came in, counted from 1 per handle
    };
    // A progress item of a build job's status answer.
    struct HyperVProgress {
        double dNumber = 0;
        std::string sText;
        int64_t nFlags = 0;  // 0x100 | 0x200 an error, 0x200 a warning
    };
    // The queued count of VUVHyperVDisk 2 (0 when made).
    void SetHyperVQueued(int64_t nQueued);
    // Queued counts the next polls answer, one each, before SetHyperVQueued's.
    void SetHyperVQueuedSequence(std::vector<int64_t> queued);
    // A file on the host with its size and times (kinds 6 and 7 of
    // VUVHyperVInfo 5), no data.
    void SetHyperVHostFile(const std::string& sPath, int64_t nSize, double dTime6, double dTime7);
    // VUVHyperVDisk 1 of this path answers the error.
    void RefuseHyperVOpen(const std::string& sPath, int32_t nError, std::string sText);
    // Once nBlocks blocks of a transfer to this path have arrived, its polls
    // answer the error (the host gave the file up).
    void AbortHyperVTransfer(const std::string& sPath, int64_t nBlocks, int32_t nError, std::string sText);
    // The progress items of the build jobs started from now on, and the
    // status poll (counted from 1) from which they answer state 1.
    void SetHyperVJobProgress(std::vector<HyperVProgress> progress, int nEndPoll);
    // The status poll (counted from 1) from which power-on jobs answer 1;
    // -1: never.
    void SetHyperVPowerPolls(int nOnPoll);
    // The disks VUVHyperVMachine 1 lists for the machine folder.
    void SetHyperVMachineDisks(const std::string& sMachineDir, std::vector<VUVHyperVMachineList> disks);

    // The host's file at the path: the joined blocks of its last transfer
    // (empty for none).  Whether that transfer was closed.
    Bytes HyperVFile(const std::string& sPath);
    bool HyperVFileClosed(const std::string& sPath);
    std::vector<std::string> HyperVWrittenPaths();
    size_t HyperVMostConcurrent();
    std::vector<HyperVBlock> HyperVBlocks(const std::string& sPath);
    std::vector<std::string> HyperVRemovedFolders();

    // The test key's public half as the link's setting (DER INTEGERs).
    static void InstallTestKey();
    // The link's version texts as the real server's table gives them: this
    // server kOwnVersion, the oldest accepted standby-VM server
    // kMinimumVersion.
    static constexpr const char* kOwnVersion = "14.1.0.2";
    static constexpr const char* kMinimumVersion = "13.2.0.0";
    static void InstallVersionTexts();
    // The lines of a server's configuration file that give it the test key
    // as the standby-VM servers' public key.
    static std::string ConfigFileLines();

    // CQvSApiServer
    std::shared_ptr<Api_Server_Manager> CreateServerManager(const std::shared_ptr<Api_Manager>& pManager) override;
    const unsigned char* GetPrivateKey() override;
    int GetPrivateKeyLength() override;
    bool AllowUnencrypted() override { return false; }
    unsigned ChannelCipherFlags() override { return m_nCipherFlags.load(); }

    // The dispatch of one request that arrived on the nConnection-th
    // accepted connection (the connection's dispatcher calls it).
    int Handle(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation,
               size_t nConnection = 0);

private:
    // Where a request stands among those posted: its connection, then its
    // sequence number there.
    using Order = std::pair<size_t, uint64_t>;
    // One chunk of posted data and its place.
    using Chunk = std::pair<Order, Bytes>;
    static Bytes Joined(std::vector<Chunk> chunks);
    // The place of a request that a handler on this thread works on.
    static Order OrderOf(const Abstract_Api_Structure* pRequest);

    void InstallDefaultHandlers();
    void InstallPostedHandlers();
    void InstallMachineHandlers();
    void InstallHyperVHandlers();

    std::atomic<size_t> m_nAccepted{0};
    std::atomic<unsigned> m_nCipherFlags;
    std::mutex m_Lock;
    std::vector<Request> m_Requests;
    std::map<int32_t, Handler> m_Handlers;
    std::map<std::pair<int32_t, int32_t>, Script> m_Scripts;
    std::vector<VUVVersionList> m_Version;
    std::vector<int32_t> m_Denied;
    int64_t m_nLoginStatus = 0;
    std::string m_sLoginMessage;
    bool m_bKeepFileData = true;
    uint64_t m_nFileDataBytes = 0;
    std::map<std::pair<int64_t, int64_t>, std::vector<Chunk>> m_FileData;
    std::vector<std::pair<Order, ChangedBlock>> m_ChangedBlocks;
    struct UpgradeRequest {
        int32_t nOperation = 0;
        int32_t nPackageKind = -1;  // operation 2's
        bool bItem = false;
        size_t nItems = 0;
        Bytes chunk;
    };
    std::vector<std::pair<Order, UpgradeRequest>> m_Upgrade;
    // The Hyper-V host's files, transfers and jobs (testvuvserverhyperv.cpp).
    struct HyperVHost;
    std::unique_ptr<HyperVHost> m_pHyperV;
    std::map<int64_t, std::map<int64_t, std::string>> m_Config;
    std::map<int64_t, std::vector<VUVMachineList>> m_MachineDisks;
    std::function<int64_t(const std::string&)> m_MachineHandleOf;
    // VUVDisk 2, 3, 6 and 7 per (machine, disk key): the operation, the
    // activation's data.
    std::map<std::pair<int64_t, int64_t>, std::vector<std::pair<Order, std::pair<int32_t, Bytes>>>> m_DiskSteps;
    // The keys of the last VUVMachine Create or ActivateIncremental by
    // connection, with its place.
    std::map<size_t, std::vector<std::pair<Order, SVuvMachineKeys>>> m_Keys;
    std::shared_ptr<IVuvDiskCodec> m_pDiskCodec;
    std::map<std::pair<std::string, int32_t>, std::pair<int64_t, std::string>> m_PowerAnswers;
    std::map<std::string, std::vector<Entry>> m_Folders;
    std::vector<Entry> m_HostMachines;
};
