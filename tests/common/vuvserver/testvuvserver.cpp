/*
 * Plays the VUV server for tests on the loopback: it answers API requests from a table of
 * handlers, records what it got and lets a test change the answers. Each connection gets a number
 * and a dispatcher, which passes its requests to Handle; that records the request, runs the
 * handler and then the test's script, if there is one. Handlers and the test's accessors meet in
 * maps and lists guarded by m_Lock, a plain mutex that handlers take themselves. Stored items
 * carry their connection and sequence number, by which accessors sort them, and StandbyDisk
 * replays them to work out a disk's contents.
 */
#include "common/vuvserver/testvuvserver.h"
#include "common/vuvserver/testvuvserverhyperv.h"

#include <netinet/in.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "api/managercleanup.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/vuvinventorymessages.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/vuv/vuvconfigmessages.h"
#include "ombrixapi/vuv/vuvhypervmessages.h"
#include "ombrixapi/vuv/vuvmessageset.h"
#include "process/apiservermanager.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvupgrade.h"
#include "program/qvversion.h"

namespace testvuvserver {
namespace {

using namespace vuvmessageset;

// VDRESXInfo's listing of the machines of a host folder.
constexpr int32_t kFolderListing = 5;

// The connection whose request this thread dispatches (Handle sets it).
thread_local size_t t_nConnection = 0;

// Ties one connection to its number, which Handle could not learn from the request alone.
class CVuvDispatcher : public Api_Server_Manager {
public:
    CVuvDispatcher(const std::shared_ptr<Api_Manager>& pManager, CTestVuvServer& server, size_t nConnection)
        : Api_Server_Manager(pManager), m_Server(server), m_nConnection(nConnection)
    {
    }
    // The wait belongs in this destructor: Dispatch uses the members below, which are gone by the
    // time the base class's destructor runs.
    ~CVuvDispatcher() override { WaitForActiveCalls(); }
    int Dispatch(CApiServer*, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        // Marks the call as active until EndCall, the pair that the destructor's wait relies on.
        // Handle must therefore return normally.
        BeginCall();
        const int nResult = m_Server.Handle(pRequest, pResponse, nOperation, m_nConnection);
        EndCall();
        return nResult;
    }

private:
    // Not owned; the server must outlive its dispatchers.
    CTestVuvServer& m_Server;
    const size_t m_nConnection;
};

// Works for a list record with the fields m_lKind, m_sName and m_dValue. Entries are added behind
// those already in the response, and a response without such a list is left alone.
template <class List>
void AppendEntries(Abstract_Api_Structure* pResponse, const std::vector<CTestVuvServer::Entry>& entries)
{
    auto* pItems = MessageItems<List>(pResponse);
    if (pItems == nullptr)
        return;
    for (const CTestVuvServer::Entry& entry : entries) {
        List& item = pItems->emplace_back();
        item.m_lKind = entry.nKind;
        item.m_sName = entry.sName;
        item.m_dValue = entry.dValue;
    }
}

std::string TextOf(const char* p, size_t nMax)
{
    // The field need not end in a zero byte: strnlen stops at nMax, so a full field of 64 bytes
    // gives 64 characters.
    return std::string(p, strnlen(p, nMax));
}

Bytes BytesOf(const char* p, int32_t nLength, size_t nCapacity)
{
    // The length comes from the message, so it is held between 0 and the field's size. With a
    // capacity of 100, -1 gives 0 and 500 gives 100. The negative case must go before the cast,
    // which would turn -1 into a huge size.
    const size_t n = std::min(static_cast<size_t>(std::max(nLength, 0)), nCapacity);
    return Bytes(p, p + n);
}

// Whether the request carries file data (no copy of it is kept).
bool CarriesData(int32_t nId, int nOperation)
{
    // Requests for which Handle leaves pMessage empty. Of the Hyper-V disk operations just the
    // data one counts; the others are copied.
    return nId == kFile || nId == kUpgrade || (nId == kHyperVDisk && nOperation == kVUVHyperVDiskOpData);
}

// The fields of the request that the record names.
void Describe(Abstract_Api_Structure* pRequest, CTestVuvServer::Request& seen)
{
    // The first header type that fits the message decides, and a message of another type leaves
    // the fields as they were. Request has one set of fields for all types, so nArgument and sPath
    // mean something different per message.
    if (const auto* p = MessageHeader<VUVHyperVInfoReq>(pRequest)) {
        seen.nServerId = p->m_lServerID;
        seen.nHostId = p->m_lEsxID;
        seen.sPath = p->m_sPath;
        seen.nArgument = p->m_lArgument;
        seen.sAddr = p->m_sAddr;
        seen.sUsername = p->m_sUsername;
        seen.sPassword = std::string(p->PswText());
    } else if (const auto* p = MessageHeader<VDRESXInfoReq>(pRequest)) {
        seen.sAddr = p->m_sEsxAddress;
        seen.sUsername = p->m_sEsxUser;
        seen.sPassword = TextOf(p->m_szEsxPassword, sizeof p->m_szEsxPassword);
        seen.sPath = p->m_sPath;
        // Here the general argument is the request's number; for a machine request it is the
        // flags, for a Hyper-V machine the options.
        seen.nArgument = p->m_lNumber;
    } else if (const auto* p = MessageHeader<VUVPowerReq>(pRequest)) {
        seen.sAddr = p->m_sEsxAddress;
        seen.sUsername = p->m_sEsxUser;
        seen.sPassword = TextOf(p->m_szEsxPassword, sizeof p->m_szEsxPassword);
        seen.sPath = p->m_sFolder;
        seen.sName = p->m_sMachineName;
    } else if (const auto* p = MessageHeader<VUVMachineReq>(pRequest)) {
        seen.nMachineId = p->m_lMachineId;
        seen.sAddr = p->m_sEsxAddress;
        seen.sUsername = p->m_sEsxUser;
        seen.sPassword = TextOf(p->m_szEsxPassword, sizeof p->m_szEsxPassword);
        seen.sPath = p->m_sFolder;
        seen.sName = p->m_sMachineName;
        seen.nArgument = p->m_lFlags;
    } else if (const auto* p = MessageHeader<VUVDiskReq>(pRequest)) {
        seen.nMachineId = p->m_lMachineId;
        seen.sPath = p->m_sFileName;
        seen.nDiskKey = p->m_lDiskKey;
    } else if (const auto* p = MessageHeader<VUVFileReq>(pRequest)) {
        seen.nMachineId = p->m_lMachineId;
        seen.nDiskKey = p->m_lDiskKey;
    } else if (const auto* p = MessageHeader<VUVHyperVDiskReq>(pRequest)) {
        seen.sAddr = p->m_sHostAddress;
        seen.sUsername = p->m_sHostUser;
        seen.sPassword = std::string(VUVHostPasswordText(p->m_szHostPassword));
        seen.sPath = p->m_sDiskPath;
        // For a Hyper-V disk nMachineId holds the disk handle, not a machine's id.
        seen.nMachineId = p->m_lDiskHandle;
    } else if (const auto* p = MessageHeader<VUVHyperVMachineReq>(pRequest)) {
        seen.sAddr = p->m_sHostAddress;
        seen.sUsername = p->m_sHostUser;
        seen.sPassword = std::string(VUVHostPasswordText(p->m_szHostPassword));
        seen.sPath = p->m_sMachineDir;
        seen.sName = p->m_sMachineKey;
        seen.nArgument = p->m_lOptions;
    } else if (const auto* p = MessageHeader<VUVMachineConfigReq>(pRequest)) {
        seen.nMachineId = p->m_lMachineId;
    }
}

}  // namespace
}  // namespace testvuvserver

using namespace testvuvserver;

const std::vector<CTestVuvServer::Entry>& CTestVuvServer::EsxInventory()
{
    // One list for the whole process, which the info handler copies before it may replace it with
    // a folder's machines. The third value is 2 to the power of 41, which a double holds exactly.
    static const std::vector<Entry> entries = {
        {1, "Datacenter-A", 0}, {2, "esx-host-1", 0}, {3, "datastore1", 2199023255552.0}, {6, "VM-Folder", 0}};
    return entries;
}

CTestVuvServer::CTestVuvServer()
    : CLoopbackApiServer(&g_VUVCreator, &g_VUVOperationManager),
      m_nCipherFlags(CHANNEL_ALLOW_MARC4 | CHANNEL_ALLOW_SALSA20)
{
    // The version reported until a test calls SetVersion: one item, 14.1.0.0.
    m_Version = {VUVVersionList{14, 1, 0, 0}};
    // The install methods fill m_Handlers without taking m_Lock, which is right only because
    // nothing is served before Start.
    InstallDefaultHandlers();
    InstallPostedHandlers();
    InstallMachineHandlers();
    InstallHyperVHandlers();
}

CTestVuvServer::~CTestVuvServer()
{
    // Handlers running on connection threads use this class's members, so serving must end before
    // those are destroyed.
    Stop();
}

bool CTestVuvServer::Start()
{
    return StartOnLoopback("TestVuvServer", "VUV");
}

// Replaces the handler for all operations of the message. It also makes the id count as known in
// the status answer, unless DenyMessage names it. A call already running keeps the old handler, of
// which Handle took a copy.
void CTestVuvServer::SetHandler(int32_t nId, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Handlers[nId] = std::move(handler);
}

// The script runs after the handler, on the same response, so it can overwrite single fields and
// keep the rest. It is tied to one operation, and is not run for messages without a handler or
// without an answer.
void CTestVuvServer::SetAnswer(int32_t nId, int32_t nOperation, Script script)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Scripts[{nId, nOperation}] = std::move(script);
}

// Replaces the whole list; an empty one makes the version answer carry no items.
void CTestVuvServer::SetVersion(std::vector<VUVVersionList> items)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Version = std::move(items);
}

void CTestVuvServer::SetVersion(int32_t nMajor, int32_t nMinor, int32_t nRelease, int32_t nBuild)
{
    SetVersion(std::vector<VUVVersionList>{VUVVersionList{nMajor, nMinor, nRelease, nBuild}});
}

// Changes just the status answer: a request with this id that is sent all the same still reaches
// its handler. There is no call to take it back.
void CTestVuvServer::DenyMessage(int32_t nId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Denied.push_back(nId);
}

void CTestVuvServer::SetESXLogin(int64_t nStatus, std::string sMessage)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_nLoginStatus = nStatus;
    m_sLoginMessage = std::move(sMessage);
}

// Sends a request the other way, from the server to a client, on the last connection in the list.
// False means either no connection, with the response untouched, or an error number in the
// response.
bool CTestVuvServer::CallLink(Abstract_Api_Structure& request, Abstract_Api_Structure& response, int32_t nOperation)
{
    const std::vector<std::shared_ptr<Api_Manager>> connections = GetConnections();
    if (connections.empty())
        return false;
    connections.back()->CallOperation(&request, &response, nOperation, 0);
    return response.m_Error.m_nNumber == 0;
}

std::vector<CTestVuvServer::Request> CTestVuvServer::Requests()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<Request> requests = m_Requests;
    // Sorts the copy by connection, then by sequence number: connection 1 with sequence 7 comes
    // before connection 2 with sequence 3. Between connections this is therefore not the order in
    // time.
    std::stable_sort(requests.begin(), requests.end(),
                     [](const Request& a, const Request& b) {
                         return Order(a.nConnection, a.nSequence) < Order(b.nConnection, b.nSequence);
                     });
    return requests;
}

std::vector<CTestVuvServer::Request> CTestVuvServer::RequestsOf(int32_t nId)
{
    // Requests takes m_Lock itself, so it must not be held here; a second lock on the same thread
    // would hang.
    std::vector<Request> requests = Requests();
    std::erase_if(requests, [nId](const Request& request) { return request.nId != nId; });
    return requests;
}

size_t CTestVuvServer::RequestCount(int32_t nId)
{
    // Counts in place without copying or sorting, which suits a test that asks repeatedly while it
    // waits.
    std::lock_guard<std::mutex> lock(m_Lock);
    size_t nCount = 0;
    for (const Request& request : m_Requests)
        nCount += request.nId == nId ? 1 : 0;
    return nCount;
}

void CTestVuvServer::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Forgets the request records alone; file data, changed blocks, disk steps, keys and upgrade
    // chunks stay.
    m_Requests.clear();
}

CTestVuvServer::Order CTestVuvServer::OrderOf(const Abstract_Api_Structure* pRequest)
{
    // Valid only on a thread that is inside Handle, which sets t_nConnection; elsewhere the number
    // would be 0 or that of an earlier call.
    return {t_nConnection, pRequest->m_nSequence};
}

// Takes the chunks by value because it sorts them. Chunks with sequence 5 "b" and 4 "a" on one
// connection give "ab"; just the order is compared, not the bytes.
Bytes CTestVuvServer::Joined(std::vector<Chunk> chunks)
{
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const Chunk& a, const Chunk& b) { return a.first < b.first; });
    Bytes all;
    for (const Chunk& chunk : chunks)
        all.insert(all.end(), chunk.second.begin(), chunk.second.end());
    return all;
}

// With false, later chunks are still listed and counted but hold no bytes, so FileData and the
// disk's progress stay at what was kept before, and StandbyDisk has nothing to decode. Set it
// before the transfer starts.
void CTestVuvServer::SetKeepFileData(bool bKeep)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bKeepFileData = bKeep;
}

// The sum of the lengths the file requests state, changed blocks with their headers included,
// whether or not the bytes were kept.
uint64_t CTestVuvServer::FileDataBytes()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nFileDataBytes;
}

Bytes CTestVuvServer::FileData(int64_t nMachineId, int64_t nDiskKey)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto found = m_FileData.find({nMachineId, nDiskKey});
    // Chunks of full writes alone, as they were sent. Nothing removes earlier ones, so two full
    // writes of a disk give both streams, one after the other; StandbyDisk is the one that keeps
    // them apart.
    return found != m_FileData.end() ? Joined(found->second) : Bytes();
}

size_t CTestVuvServer::FileDataChunks(int64_t nMachineId, int64_t nDiskKey)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto found = m_FileData.find({nMachineId, nDiskKey});
    return found != m_FileData.end() ? found->second.size() : 0;
}

std::vector<CTestVuvServer::ChangedBlock> CTestVuvServer::ChangedBlocks()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A copy, so that moving the blocks out below leaves the server's own records whole.
    auto blocks = m_ChangedBlocks;
    std::stable_sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ChangedBlock> out;
    for (auto& block : blocks)
        out.push_back(std::move(block.second));
    return out;
}

CTestVuvServer::UpgradeTransfer CTestVuvServer::Upgrade()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto requests = m_Upgrade;
    std::stable_sort(requests.begin(), requests.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    UpgradeTransfer transfer;
    // operations, chunkBytes and itemCounts get one element per request and so share an index.
    // Requests with 10 and 4 bytes and an end without data give chunkBytes 10, 4, 0 and a package
    // of 14 bytes.
    for (const auto& [nSequence, request] : requests) {
        transfer.operations.push_back(request.nOperation);
        transfer.chunkBytes.push_back(request.bItem ? request.chunk.size() : 0);
        transfer.itemCounts.push_back(request.nItems);
        transfer.package.insert(transfer.package.end(), request.chunk.begin(), request.chunk.end());
        // The end request alone carries the package kind, so nPackageKind means something only
        // when bEnded is set.
        if (request.nOperation == kVUVUpgradeOpEnd) {
            transfer.nPackageKind = request.nPackageKind;
            transfer.bEnded = true;
        }
    }
    return transfer;
}

std::string CTestVuvServer::MachineConfig(int64_t nMachineId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::string sText;
    const auto found = m_Config.find(nMachineId);
    // The map is ordered by part index, so the text comes out right whatever order the parts had
    // in the request. An unknown machine gives an empty text.
    if (found != m_Config.end())
        for (const auto& [nIndex, sChunk] : found->second)
            sText += sChunk;
    return sText;
}

void CTestVuvServer::SetMachineHandles(std::function<int64_t(const std::string& sStandbyName)> handleOf)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The machine handler calls this function with m_Lock held, so it must not call a method of
    // this server that locks. If it gives 0, or none is set, the answer carries kMachineHandle.
    m_MachineHandleOf = std::move(handleOf);
}

void CTestVuvServer::SetDiskCodec(std::shared_ptr<IVuvDiskCodec> pCodec)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pDiskCodec = std::move(pCodec);
}

// Works the disk out anew on each call by replaying its recorded steps: a full write replaces the
// contents, an incremental one lays its blocks over them. bOk is set only by a full write that
// decodes, and a bad step clears it until the next such write.
CTestVuvServer::StandbyDiskState CTestVuvServer::StandbyDisk(int64_t nMachineId, int64_t nDiskKey)
{
    // What the disk got, in the order sent: control steps (operation,
    // activation data), full-write chunks (-1) and changed blocks (-2, with
    // the index of their record).
    struct Step {
        Order order;
        int32_t nKind = 0;
        Bytes data;
        size_t nBlock = 0;
    };
    std::vector<Step> steps;
    std::vector<ChangedBlock> blocks;
    std::map<size_t, std::vector<std::pair<Order, SVuvMachineKeys>>> keys;
    std::shared_ptr<IVuvDiskCodec> pCodec;
    {
        // Everything needed is copied under the lock and decoded after it is released, so slow
        // decoding does not hold up requests. The copied pointer keeps the codec alive even if a
        // test sets another meanwhile.
        std::lock_guard<std::mutex> lock(m_Lock);
        pCodec = m_pDiskCodec;
        keys = m_Keys;
        const std::pair<int64_t, int64_t> disk{nMachineId, nDiskKey};
        // The index operator adds an empty list for an unknown disk, which is a write and needs
        // the lock too.
        for (const auto& [order, step] : m_DiskSteps[disk])
            steps.push_back(Step{order, step.first, step.second, 0});
        for (const Chunk& chunk : m_FileData[disk])
            steps.push_back(Step{chunk.first, -1, chunk.second, 0});
        for (const auto& [order, block] : m_ChangedBlocks) {
            if (block.nMachineId != nMachineId || block.nDiskKey != nDiskKey)
                continue;
            steps.push_back(Step{order, -2, Bytes(), blocks.size()});
            blocks.push_back(block);
        }
    }
    // The three sources were gathered one after the other; only this sort puts chunks and blocks
    // between the open and close steps they belong to.
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.order < b.order; });
    StandbyDiskState state;
    // Stays as the reason until a full write closes or a step fails.
    state.sWhy = "the disk was never written in full";
    if (!pCodec) {
        state.sWhy = "no disk codec";
        return state;
    }
    // The keys in force at a step: the last machine request before it on
    // its connection.
    const auto keysAt = [&keys](const Order& at) {
        SVuvMachineKeys found;
        // With keys sent at sequence 3 and 9, a step at 7 gets those of 3. If none came before the
        // step, or they came on another connection, the result is empty keys. It works on the
        // copied map, so adding an empty entry there is harmless to the server.
        for (const auto& [order, k] : keys[at.first])
            if (order < at)
                found = k;
        return found;
    };
    enum class Mode { kNone, kFull, kIncremental } mode = Mode::kNone;
    Bytes stream;
    Bytes head;
    // Drops the contents as well, so a caller cannot take a half-changed disk for a good one. The
    // counts of writes and blocks stay.
    const auto broken = [&state](std::string sWhy) {
        state.bOk = false;
        state.plain.clear();
        state.sWhy = std::move(sWhy);
    };
    for (const Step& step : steps) {
        switch (step.nKind) {
        case kVUVDiskOpOpen:
            mode = Mode::kFull;
            // Starts the stream afresh, so data of an earlier full write is not decoded with this
            // one. The old contents stay until the close.
            stream.clear();
            break;
        case -1:
            if (mode == Mode::kFull)
                stream.insert(stream.end(), step.data.begin(), step.data.end());
            else
                broken("file data outside a full write");
            break;
        case kVUVDiskOpClose:
            if (mode == Mode::kFull) {
                Bytes plain;
                std::string sWhy;
                // Decoding waits for the close because the chunks are pieces of one stream and
                // need not be decodable one by one.
                if (pCodec->DecodeStream(keysAt(step.order), stream, plain, sWhy)) {
                    state.bOk = true;
                    state.plain = std::move(plain);
                    state.sWhy.clear();
                    ++state.nFullWrites;
                } else {
                    broken("the full write does not decode: " + sWhy);
                }
            } else if (mode == Mode::kIncremental) {
                // A plain close during an incremental write counts as giving up. Blocks are
                // applied as they come, so the contents may already be part new and part old.
                broken("an incremental write was aborted");
            }
            mode = Mode::kNone;
            break;
        case kVUVDiskOpActivateIncremental:
            mode = Mode::kIncremental;
            // The codec needs the data sent with the activation for each block that follows, so it
            // is kept until the next activation.
            head = step.data;
            break;
        case kVUVDiskOpCloseIncremental:
            // Not counted when a block of this write failed, since that cleared bOk.
            if (mode == Mode::kIncremental && state.bOk)
                ++state.nIncrementalWrites;
            mode = Mode::kNone;
            break;
        case -2: {
            // Without good contents there is nothing to lay a block over. Skipping it also keeps
            // the first reason in sWhy instead of a later one.
            if (!state.bOk)
                break;
            const ChangedBlock& block = blocks[step.nBlock];
            // The index must be checked for a negative value here, before it is cast to an
            // unsigned size below.
            if (mode != Mode::kIncremental || !block.bWellFormed || block.nBlockIndex < 0) {
                broken("a changed block outside an incremental write, or malformed");
                break;
            }
            Bytes plain;
            std::string sWhy;
            if (!pCodec->DecodeBlock(keysAt(step.order), head, block.header.nKind, block.header.nKeyType, block.data,
                                     plain, sWhy)) {
                broken("changed block " + std::to_string(block.nBlockIndex) + " does not decode: " + sWhy);
                break;
            }
            // With a block size of 4096, index 3 lands at byte 12288. If the contents were 8192
            // bytes long, they grow to the block's end and bytes 8192 to 12287 become zeros. A
            // block never shortens the contents.
            const size_t nAt = static_cast<size_t>(block.nBlockIndex) * pCodec->BlockSize();
            if (state.plain.size() < nAt + plain.size())
                state.plain.resize(nAt + plain.size(), 0);
            std::copy(plain.begin(), plain.end(), state.plain.begin() + static_cast<std::ptrdiff_t>(nAt));
            ++state.nBlocksApplied;
            break;
        }
        default:
            break;
        }
    }
    return state;
}

void CTestVuvServer::InstallTestKey()
{
    // The public half of the key whose private half GetPrivateKey returns; the two must come from
    // the same TestRsaKey. The setter belongs to no server object, so the key is set for the
    // process.
    const CTestRsaKey& key = TestRsaKey();
    SetVuvServerPublicKey(CTestZekArchiver::DerInteger(Bytes(key.m_Modulus.begin(), key.m_Modulus.end())),
                          CTestZekArchiver::DerInteger(Bytes(key.m_Exponent.begin(), key.m_Exponent.end())));
}

void CTestVuvServer::InstallVersionTexts()
{
    SetVUVVersionTextSource([](int32_t nProduct) -> std::string {
        if (nProduct == qvproduct::kServer)
            return kOwnVersion;
        return nProduct == qvproduct::kStandbyServer ? kMinimumVersion : "0.0.0.0";
    });
}

std::string CTestVuvServer::ConfigFileLines()
{
    const CTestRsaKey& key = TestRsaKey();
    const Bytes modulus = CTestZekArchiver::DerInteger(Bytes(key.m_Modulus.begin(), key.m_Modulus.end()));
    const Bytes exponent = CTestZekArchiver::DerInteger(Bytes(key.m_Exponent.begin(), key.m_Exponent.end()));
    // The same two DER integers that InstallTestKey sets, as hex text, for a reader that takes the
    // key from configuration lines.
    return "VUV RSA Public Key Modulus : " + ToHex(modulus) + "\nVUV RSA Public Key Exponent : " + ToHex(exponent) +
           "\n";
}

std::shared_ptr<Api_Server_Manager> CTestVuvServer::CreateServerManager(const std::shared_ptr<Api_Manager>& pManager)
{
    // Raised before use, so a later connection has a higher number. That number is the first part
    // of each Order.
    const size_t nConnection = ++m_nAccepted;
    return std::make_shared<CVuvDispatcher>(pManager, *this, nConnection);
}

const unsigned char* CTestVuvServer::GetPrivateKey()
{
    // Points into the shared test key, so the caller must not free it; GetPrivateKeyLength gives
    // the length of the same buffer.
    return TestRsaKey().m_PrivateKeyDer.data();
}

int CTestVuvServer::GetPrivateKeyLength()
{
    return static_cast<int>(TestRsaKey().m_PrivateKeyDer.size());
}

// Takes a request through recording, handler and script, and returns the handler's result, where
// kNoAnswer marks a message that gets no response.
int CTestVuvServer::Handle(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation,
                           size_t nConnection)
{
    Request seen;
    seen.nId = pRequest->m_nMessageId;
    seen.nVersion = pRequest->m_nVersion;
    seen.nOperation = nOperation;
    seen.nConnection = nConnection;
    // Must be set before the handler runs, which stamps what it stores by way of OrderOf.
    t_nConnection = nConnection;
    seen.nSequence = pRequest->m_nSequence;
    Describe(pRequest, seen);
    if (!CarriesData(seen.nId, nOperation))
        seen.pMessage.reset(pRequest->Clone());
    Handler handler;
    Script script;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Recorded before the handler is looked up, so a test also sees requests that nobody
        // answers.
        m_Requests.push_back(seen);
        const auto found = m_Handlers.find(seen.nId);
        if (found != m_Handlers.end())
            handler = found->second;
        const auto scripted = m_Scripts.find({seen.nId, nOperation});
        if (scripted != m_Scripts.end())
            script = scripted->second;
    }
    if (!handler) {
        // No handler, or an empty one: the error goes into the response while the call itself
        // returns 0.
        pResponse->m_Error.SetError(-1, "QVERR_OPERATION_UNKNOWN", 0x301);
        return 0;
    }
    const int nResult = handler(*this, pRequest, pResponse, nOperation);
    if (script && nResult != kNoAnswer)
        script(pRequest, pResponse);
    return nResult;
}

void CTestVuvServer::InstallDefaultHandlers()
{
    m_Handlers[kKeepAlive] = [](CTestVuvServer&, Abstract_Api_Structure*, Abstract_Api_Structure*, int) {
        return 0;
    };
    m_Handlers[kMessageStatus] = [](CTestVuvServer& self, Abstract_Api_Structure* pRequest,
                                    Abstract_Api_Structure* pResponse, int) {
        const auto* pQuestion = MessageHeader<MessageStatusReq>(pRequest);
        auto* pAnswer = MessageHeader<MessageStatusResp>(pResponse);
        if (pQuestion != nullptr && pAnswer != nullptr) {
            std::lock_guard<std::mutex> lock(self.m_Lock);
            const bool bDenied = std::find(self.m_Denied.begin(), self.m_Denied.end(), pQuestion->m_nMessageId) !=
                                 self.m_Denied.end();
            // Known means that a handler is listed and the id was not denied, so installing a
            // handler is enough to announce a message.
            pAnswer->m_nKnown = !bDenied && self.m_Handlers.count(pQuestion->m_nMessageId) != 0 ? 1 : 0;
        }
        return 0;
    };
    m_Handlers[kVersion] = [](CTestVuvServer& self, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse,
                              int) {
        auto* pItems = MessageItems<VUVVersionList>(pResponse);
        std::lock_guard<std::mutex> lock(self.m_Lock);
        if (pItems != nullptr)
            for (const VUVVersionList& item : self.m_Version)
                pItems->push_back(item);
        return 0;
    };
    m_Handlers[kESXInfo] = [](CTestVuvServer& self, Abstract_Api_Structure* pRequest,
                              Abstract_Api_Structure* pResponse, int nOperation) {
        // The login test fills in status and message and gives no list; the listings leave the
        // status alone.
        if (nOperation == kVDRESXInfoOpLoginTest) {
            std::lock_guard<std::mutex> lock(self.m_Lock);
            if (auto* pAnswer = MessageHeader<VDRESXInfoResp>(pResponse)) {
                pAnswer->m_lStatus = self.m_nLoginStatus;
                pAnswer->m_sMessage = self.m_sLoginMessage;
            }
        } else if (nOperation >= 1 && nOperation <= 5) {
            std::vector<Entry> entries = EsxInventory();
            const auto* pQuestion = MessageHeader<VDRESXInfoReq>(pRequest);
            std::lock_guard<std::mutex> lock(self.m_Lock);
            // A folder set by SetFolderMachines replaces the standard list, even with an empty
            // one. A folder nobody set falls back to the standard inventory.
            if (nOperation == kFolderListing && pQuestion != nullptr) {
                const auto found = self.m_Folders.find(pQuestion->m_sPath);
                if (found != self.m_Folders.end())
                    entries = found->second;
            }
            AppendEntries<VDRESXInfoList>(pResponse, entries);
        }
        return 0;
    };
    m_Handlers[kPower] = [](CTestVuvServer& self, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                            int nOperation) {
        const auto* pQuestion = MessageHeader<VUVPowerReq>(pRequest);
        auto* pAnswer = MessageHeader<VUVPowerResp>(pResponse);
        if (pQuestion == nullptr || pAnswer == nullptr)
            return 0;
        std::lock_guard<std::mutex> lock(self.m_Lock);
        const auto found = self.m_PowerAnswers.find({pQuestion->m_sMachineName, nOperation});
        // Without an answer set for this machine and operation, the response keeps its initial
        // values.
        if (found != self.m_PowerAnswers.end()) {
            pAnswer->m_lStatus = found->second.first;
            pAnswer->m_sMessage = found->second.second;
        }
        return 0;
    };
    m_Handlers[kMachineConfig] = [](CTestVuvServer& self, Abstract_Api_Structure* pRequest, Abstract_Api_Structure*,
                                    int) {
        const auto* pHeader = MessageHeader<VUVMachineConfigReq>(pRequest);
        const auto* pItems = MessageItems<VUVMachineConfigList>(pRequest);
        if (pHeader == nullptr || pItems == nullptr)
            return 0;
        std::lock_guard<std::mutex> lock(self.m_Lock);
        std::map<int64_t, std::string>& chunks = self.m_Config[pHeader->m_lMachineId];
        // Each request carries the whole configuration, so parts of an earlier one must go: three
        // parts followed by two would otherwise leave the old third. If an index comes twice, the
        // later part stays.
        chunks.clear();
        for (const VUVMachineConfigList& chunk : *pItems)
            chunks[chunk.m_lPartIndex] = chunk.m_sText;
        return 0;
    };
}

void CTestVuvServer::InstallPostedHandlers()
{
    // File requests are posted, so each path returns kNoAnswer, even the one for a message of the
    // wrong type.
    m_Handlers[kFile] = [](CTestVuvServer& self, Abstract_Api_Structure* pRequest, Abstract_Api_Structure*,
                           int nOperation) {
        const auto* p = MessageHeader<VUVFileReq>(pRequest);
        if (p == nullptr)
            return kNoAnswer;
        std::lock_guard<std::mutex> lock(self.m_Lock);
        // Counted before the choice to keep the bytes, so the total is right either way. A
        // negative length adds nothing.
        self.m_nFileDataBytes += static_cast<uint64_t>(std::max(p->m_nDataLen, 0));
        const Bytes data =
            self.m_bKeepFileData ? BytesOf(p->m_bufData, p->m_nDataLen, sizeof p->m_bufData) : Bytes();
        if (nOperation == kVUVFileOpChangedBlock) {
            ChangedBlock block;
            block.nMachineId = p->m_lMachineId;
            block.nDiskKey = p->m_lDiskKey;
            block.nBlockIndex = p->m_lBlockIndex;
            // Reads the header from the message itself, not from the kept copy, so it is filled in
            // even when file data is not kept.
            block.bWellFormed = ReadVUVChangedBlock(*p, block.header);
            // The block's header comes first in the data and is cut off here. Data no longer than
            // the header, or not kept, leaves the block empty.
            if (data.size() > kVUVChangedBlockHeaderBytes)
                block.data.assign(data.begin() + kVUVChangedBlockHeaderBytes, data.end());
            self.m_ChangedBlocks.emplace_back(self.OrderOf(pRequest), std::move(block));
        } else {
            self.m_FileData[{p->m_lMachineId, p->m_lDiskKey}].emplace_back(self.OrderOf(pRequest), data);
        }
        return kNoAnswer;
    };
    m_Handlers[kUpgrade] = [](CTestVuvServer& self, Abstract_Api_Structure* pRequest, Abstract_Api_Structure*,
                              int nOperation) {
        // Built from the message without the lock, since it belongs to this call alone; just
        // adding it to the shared list needs the lock.
        UpgradeRequest request;
        request.nOperation = nOperation;
        if (nOperation == kVUVUpgradeOpEnd)
            if (const auto* pHeader = MessageHeader<VUVUpgradeReq>(pRequest))
                request.nPackageKind = pHeader->m_nPackageKind;
        if (const auto* pItems = MessageItems<VUVUpgradeList>(pRequest))
            for (const VUVUpgradeList& chunk : *pItems) {
                request.bItem = true;
                ++request.nItems;
                const Bytes bytes = BytesOf(chunk.m_bufData, chunk.m_nDataLen, sizeof chunk.m_bufData);
                request.chunk.insert(request.chunk.end(), bytes.begin(), bytes.end());
            }
        std::lock_guard<std::mutex> lock(self.m_Lock);
        self.m_Upgrade.emplace_back(self.OrderOf(pRequest), std::move(request));
        return kNoAnswer;
    };
}

void CTestVuvServer::InstallMachineHandlers()
{
    m_Handlers[kMachine] = [](CTestVuvServer& self, Abstract_Api_Structure* pRequest,
                              Abstract_Api_Structure* pResponse, int nOperation) {
        const auto* pHeader = MessageHeader<VUVMachineReq>(pRequest);
        auto* pAnswer = MessageHeader<VUVMachineResp>(pResponse);
        auto* pAnswerItems = MessageItems<VUVMachineList>(pResponse);
        if (pHeader == nullptr || pAnswer == nullptr || pAnswerItems == nullptr)
            return 0;
        std::lock_guard<std::mutex> lock(self.m_Lock);
        switch (nOperation) {
        case kVUVMachineOpOpen: {
            const int64_t nHandle = self.m_MachineHandleOf ? self.m_MachineHandleOf(pHeader->m_sMachineName) : 0;
            // Zero stands for "no handle given", so the standard one takes its place and the
            // client gets a handle in each case.
            pAnswer->m_lMachineId = nHandle != 0 ? nHandle : kMachineHandle;
            for (const Entry& entry : self.m_HostMachines) {
                VUVMachineList& item = pAnswerItems->emplace_back();
                item.m_sName = entry.sName;
                // The entry's nKind travels as the key, so a test gives the machine's key there.
                item.m_lKey = entry.nKind;
            }
            break;
        }
        case kVUVMachineOpCreate:
        case kVUVMachineOpActivateIncremental: {
            const int64_t nHandle = self.m_MachineHandleOf ? self.m_MachineHandleOf(pHeader->m_sMachineName) : 0;
            pAnswer->m_lMachineId = nHandle != 0 ? nHandle : kMachineHandle;
            SVuvMachineKeys keys;
            keys.nClientType = pHeader->m_nClientKeyType;
            // Takes the whole fixed field, not just the bytes the key type uses; the codec gets it
            // that way.
            keys.client = Bytes(pHeader->m_szClientKey, pHeader->m_szClientKey + sizeof pHeader->m_szClientKey);
            keys.nAccountType = pHeader->m_nAccountKeyType;
            keys.account = Bytes(pHeader->m_szAccountKey, pHeader->m_szAccountKey + sizeof pHeader->m_szAccountKey);
            // Filed under the connection with its order, since StandbyDisk looks for the last keys
            // sent before a step on the same connection.
            self.m_Keys[t_nConnection].emplace_back(self.OrderOf(pRequest), std::move(keys));
            std::vector<VUVMachineList>& disks = self.m_MachineDisks[pAnswer->m_lMachineId];
            // The request's disk list replaces the one remembered for this handle, and the close
            // answers from it.
            disks.clear();
            if (const auto* pItems = MessageItems<VUVMachineList>(pRequest))
                for (const VUVMachineList& item : *pItems)
                    disks.push_back(item);
            break;
        }
        case kVUVMachineOpClose:
        case kVUVMachineOpCloseIncremental:
            pAnswer->m_lMachineId = pHeader->m_lMachineId;
            // Gives one item for each disk remembered at the create or activate: key 2000 comes
            // back as "change-2000". The list is kept, so a second close gives the same items.
            for (const VUVMachineList& disk : self.m_MachineDisks[pHeader->m_lMachineId]) {
                VUVMachineList& item = pAnswerItems->emplace_back();
                item.m_sName = "change-" + std::to_string(disk.m_lKey);
                item.m_lKey = disk.m_lKey;
            }
            break;
        default:
            pAnswer->m_lMachineId = pHeader->m_lMachineId;
            break;
        }
        return 0;
    };
    m_Handlers[kDisk] = [](CTestVuvServer& self, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                           int nOperation) {
        const auto* pHeader = MessageHeader<VUVDiskReq>(pRequest);
        auto* pAnswer = MessageHeader<VUVDiskResp>(pResponse);
        if (pHeader == nullptr || pAnswer == nullptr)
            return 0;
        if (nOperation == kVUVDiskOpOpenProgress || nOperation == kVUVDiskOpRequestQueue)
            pAnswer->m_lState = 1;
        std::lock_guard<std::mutex> lock(self.m_Lock);
        // These four operations mark where a write begins and ends, which is what StandbyDisk
        // replays; others leave no step. The activation alone has its data kept, as the head for
        // decoding blocks.
        if (nOperation == kVUVDiskOpOpen || nOperation == kVUVDiskOpActivateIncremental ||
            nOperation == kVUVDiskOpClose || nOperation == kVUVDiskOpCloseIncremental) {
            Bytes data;
            if (nOperation == kVUVDiskOpActivateIncremental)
                data = BytesOf(pHeader->m_bufData, pHeader->m_nDataLen, sizeof pHeader->m_bufData);
            self.m_DiskSteps[{pHeader->m_lMachineId, pHeader->m_lDiskKey}].emplace_back(
                self.OrderOf(pRequest), std::make_pair(static_cast<int32_t>(nOperation), std::move(data)));
        }
        double dBytes = 0;
        // Adds up the kept chunks of full writes, so changed blocks do not count, and neither do
        // chunks whose bytes were not kept.
        for (const Chunk& chunk : self.m_FileData[{pHeader->m_lMachineId, pHeader->m_lDiskKey}])
            dBytes += static_cast<double>(chunk.second.size());
        pAnswer->m_dBytesDone = dBytes;
        return 0;
    };
}

void CTestVuvServer::SetPowerAnswer(const std::string& sMachine, int32_t nOperation, int64_t nStatus,
                                    std::string sMessage)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A second call for the same machine and operation replaces the first; other operations on
    // that machine are not affected.
    m_PowerAnswers[{sMachine, nOperation}] = {nStatus, std::move(sMessage)};
}

void CTestVuvServer::SetHostMachines(std::vector<Entry> machines)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Shown in the answer to a machine open; each entry's name and nKind are used, its dValue is
    // not.
    m_HostMachines = std::move(machines);
}

void CTestVuvServer::SetFolderMachines(const std::string& sFolder, std::vector<Entry> machines)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The key must equal the path in the request exactly.
    m_Folders[sFolder] = std::move(machines);
}

std::vector<std::string> CTestVuvServer::PowerRequests(int32_t nOperation)
{
    std::vector<std::string> names;
    // The names come in the sorted order of Requests, and a machine asked for twice is listed
    // twice.
    for (const Request& request : RequestsOf(kPower)) {
        if (request.nOperation == nOperation)
            names.push_back(request.sName);
    }
    return names;
}
