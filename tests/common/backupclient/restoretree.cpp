/*
 * Turns what a restore session received into files on disk, either after the fact from the
 * receiver's map or while blocks still arrive, and compares two trees. Both ways join the
 * catalogue and the received streams by directory id, file id and generation, and give the same
 * reasons for a file that fails. In the streaming way the receiving thread copies blocks into
 * per-lane queues through Put, and each lane's thread runs RunLane, Take and, where needed,
 * Failed. Finish stops and joins those threads before it reads their results, so it must follow
 * the last OnBlock or OnEnded.
 */
#include "restoretree.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "clienttree.h"
#include "restoredfile.h"

namespace backupclient {

namespace fs = std::filesystem;

// The back of each file's generation list is taken as its newest, so a file listed with no
// generation would break this.
STreeState CurrentState(const CTreeBackup& tree)
{
    STreeState state;
    state.directories = tree.Directories();
    for (const auto& [sPath, sent] : tree.Files())
        state.files.push_back(SStateFile{sPath, sent.nDirectoryId, sent.nFileId, sent.generations.back()});
    return state;
}

// Matches by path only and keeps the older generation: older {a, b} and newer {b, c} give b as the
// older state had it. The older directories all stay, even those left without files.
STreeState WithoutDeleted(const STreeState& older, const STreeState& newer)
{
    std::set<std::string> kept;
    for (const SStateFile& f : newer.files)
        kept.insert(f.sPath);
    STreeState state;
    state.directories = older.directories;
    for (const SStateFile& f : older.files)
        if (kept.count(f.sPath) != 0)
            state.files.push_back(f);
    return state;
}

// The count returned is the one to wait for with WaitFilesEnded. An empty state posts nothing and
// returns 0.
size_t RequestState(CRestoreSession& session, const STreeState& state)
{
    std::map<int64_t, std::vector<RestoreReqFilesList>> byDirectory;
    for (const SStateFile& f : state.files) {
        RestoreReqFilesList item;
        item.m_nGeneration = f.nGeneration;
        item.m_nFileId = f.nFileId;
        byDirectory[f.nDirectoryId].push_back(item);
    }
    for (const auto& [nDirectory, items] : byDirectory)
        session.RequestFiles(static_cast<int32_t>(CTreeBackup::kApplicationId), nDirectory, items);
    return state.files.size();
}

void WriteState(const std::map<SRestoreKey, SRestoredStream>& received, const STreeState& state,
                CClientCompressors& codecs, const SClientKeys& keys, const std::string& sOut,
                std::vector<std::string>& errors)
{
    std::error_code ec;
    fs::create_directories(fs::u8path(sOut), ec);
    for (const auto& [sPath, nDirectory] : state.directories)
        if (!sPath.empty())
            fs::create_directories(fs::u8path(sOut + "/" + sPath), ec);
    for (const SStateFile& f : state.files) {
        const auto found = received.find(SRestoreKey{f.nDirectoryId, f.nFileId, f.nGeneration});
        if (found == received.end()) {
            errors.push_back(f.sPath + ": nothing arrived");
            continue;
        }
        const SRestoredStream& stream = found->second;
        // The error is tested before completeness, so that the server's own text is reported and
        // not the general reason below.
        if (stream.bError) {
            errors.push_back(f.sPath + ": " + stream.sError);
            continue;
        }
        // The bytes start at the first block sent, so a stream whose first counter is 3 lacks the
        // file's beginning and cannot be decoded alone. The initial -1 is refused here too.
        if (!stream.bComplete || stream.bOutOfOrder || stream.nFirstBlock != 0) {
            errors.push_back(f.sPath + ": the blocks did not arrive whole and in order");
            continue;
        }
        extendfs::CDataHeader header;
        std::string sWhy;
        if (!WriteRestoredFile(codecs, keys, stream.bytes, sOut + "/" + f.sPath, header, sWhy))
            errors.push_back(f.sPath + ": " + sWhy);
    }
}

// One message's share for a writing thread: its bytes, or the file's end.
struct CStateWriter::SPiece {
    // A copy of the data and flags, because the lane's thread reads them after the sink call has
    // returned and the receiver's record may have moved on.
    Bytes bytes;
    bool bEnd = false;
    // The file as the receiver saw it with this message.
    bool bOrderBroken = false;   // out of order, or not from the first block
    bool bError = false;
    bool bComplete = false;
    std::string sError;
};

// One writing thread: its queue, its decoders, the files it writes.
struct CStateWriter::SLane {
    std::mutex mutex;
    // Serves both directions: the lane waits on it for work or the stop, the receiving thread for
    // room. Hence notify_all throughout.
    std::condition_variable changed;
    std::deque<std::pair<SRestoreKey, SPiece>> queue;
    size_t nQueuedBytes = 0;
    bool bBusy = false;    // a piece taken and not yet done
    bool bStop = false;
    // The thread's own from here on.
    std::unique_ptr<CClientCompressors> pCodecs;
    // Touched by the lane's thread alone, so without the mutex. Declared after pCodecs, so the
    // writers built on those decoders are destroyed first.
    std::map<SRestoreKey, std::unique_ptr<CRestoredFileWriter>> inFlight;
    // Under the mutex: what became of its files, and the receiver's waits.
    std::map<SRestoreKey, std::string> failed;
    std::set<SRestoreKey> written;
    double dReceiverHeld = 0;   // seconds the receiver waited for room
    std::thread thread;
};

CStateWriter::CStateWriter(const STreeState& state, const SClientKeys& keys, const std::string& sOut)
    : m_Keys(keys), m_sOut(sOut), m_Files(state.files)
{
    std::error_code ec;
    fs::create_directories(fs::u8path(sOut), ec);
    for (const auto& [sPath, nDirectory] : state.directories)
        if (!sPath.empty())
            fs::create_directories(fs::u8path(sOut + "/" + sPath), ec);
    // Must be complete before the first thread starts, since the lanes look paths up without a
    // lock.
    for (const SStateFile& f : state.files)
        m_Paths[SRestoreKey{f.nDirectoryId, f.nFileId, f.nGeneration}] = f.sPath;
    for (size_t n = 0; n < kLanes; ++n) {
        m_Lanes.push_back(std::make_unique<SLane>());
        // The reference stays good while m_Lanes grows, because the vector moves only the pointers
        // and not the lanes.
        SLane& lane = *m_Lanes.back();
        lane.thread = std::thread([this, &lane] { RunLane(lane); });
    }
}

// The threads must be joined before the lanes go: destroying a joinable std::thread ends the
// program.
CStateWriter::~CStateWriter()
{
    if (!m_bFinished) {
        std::vector<std::string> dropped;
        Finish(dropped);
    }
}

void CStateWriter::OnBlock(const SRestoreKey& key, const SRestoredStream& file, const unsigned char* p, size_t n)
{
    SPiece piece;
    piece.bytes.assign(p, p + n);
    piece.bOrderBroken = file.bOutOfOrder || file.nFirstBlock != 0;
    Put(key, std::move(piece));
}

void CStateWriter::OnEnded(const SRestoreKey& key, const SRestoredStream& file)
{
    SPiece piece;
    piece.bEnd = true;
    piece.bOrderBroken = file.bOutOfOrder || file.nFirstBlock != 0;
    piece.bError = file.bError;
    piece.bComplete = file.bComplete;
    piece.sError = file.sError;
    Put(key, std::move(piece));
}

void CStateWriter::Put(const SRestoreKey& key, SPiece piece)
{
    if (m_Paths.count(key) == 0)
        return;
    // A file keeps the thread it started on; new files go round the threads.
    size_t nLane = 0;
    {
        std::lock_guard<std::mutex> guard(m_LaneMutex);
        // emplace leaves an existing entry alone, so only a new key advances the turn: with four
        // lanes, files A to E get 0, 1, 2, 3, 0. The lane number is copied out before an end piece
        // erases the entry.
        const auto [it, bNew] = m_LaneOf.emplace(key, m_nNextLane);
        if (bNew)
            m_nNextLane = (m_nNextLane + 1) % m_Lanes.size();
        nLane = it->second;
        if (piece.bEnd)
            m_LaneOf.erase(it);
    }
    SLane& lane = *m_Lanes[nLane];
    std::unique_lock<std::mutex> lock(lane.mutex);
    // A piece larger than the bound still goes when the queue is empty.
    auto fits = [&] { return lane.nQueuedBytes == 0 || lane.nQueuedBytes + piece.bytes.size() <= kLaneBytes; };
    // With 32,800-byte blocks, 127 fit (4,165,600 bytes) and the 128th waits, as 4,198,400 exceeds
    // the 4,194,304 allowed. The receiver's mutex is held during this wait, so a lane's thread
    // must never call into the receiver.
    if (!fits()) {
        const auto t0 = std::chrono::steady_clock::now();
        lane.changed.wait(lock, fits);
        lane.dReceiverHeld += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    lane.nQueuedBytes += piece.bytes.size();
    lane.queue.emplace_back(key, std::move(piece));
    lane.changed.notify_all();
}

void CStateWriter::RunLane(SLane& lane)
{
    lane.pCodecs = std::make_unique<CClientCompressors>();
    std::unique_lock<std::mutex> lock(lane.mutex);
    for (;;) {
        lane.changed.wait(lock, [&] { return lane.bStop || !lane.queue.empty(); });
        // The wait ends with an empty queue only after the stop, so everything queued before it is
        // still written.
        if (lane.queue.empty())
            break;
        std::pair<SRestoreKey, SPiece> item = std::move(lane.queue.front());
        lane.queue.pop_front();
        // Room is given back when the piece is taken, not when it is written; the one piece in
        // hand comes on top of the queue's bound.
        lane.nQueuedBytes -= item.second.bytes.size();
        lane.bBusy = true;
        lane.changed.notify_all();
        // Take and Failed lock this mutex themselves, and it is not recursive. Unlocked, the
        // receiver can also queue more during the decoding.
        lock.unlock();
        Take(lane, item.first, item.second);
        lock.lock();
        lane.bBusy = false;
        lane.changed.notify_all();
    }
    // The files still in flight were not whole.
    while (!lane.inFlight.empty()) {
        // A copy, because Failed erases the map entry that holds the key. That erasure is also
        // what ends the loop.
        const SRestoreKey key = lane.inFlight.begin()->first;
        lock.unlock();
        Failed(lane, key, "the blocks did not arrive whole and in order");
        lock.lock();
    }
}

// Call it on the lane's thread without the lane's mutex held. It also serves files that have no
// writer yet, and emplace keeps the first reason if there is one already.
void CStateWriter::Failed(SLane& lane, const SRestoreKey& key, std::string sWhy)
{
    const auto open = lane.inFlight.find(key);
    if (open != lane.inFlight.end()) {
        open->second->Abort();
        lane.inFlight.erase(open);
    }
    std::lock_guard<std::mutex> guard(lane.mutex);
    lane.failed.emplace(key, std::move(sWhy));
}

void CStateWriter::Take(SLane& lane, const SRestoreKey& key, SPiece& piece)
{
    {
        std::lock_guard<std::mutex> guard(lane.mutex);
        if (lane.failed.count(key) != 0 || lane.written.count(key) != 0)
            return;   // failed already, or a message after its last block
    }
    if (piece.bEnd && piece.bError) {
        Failed(lane, key, piece.sError);
        return;
    }
    if (piece.bOrderBroken || (piece.bEnd && !piece.bComplete)) {
        Failed(lane, key, "the blocks did not arrive whole and in order");
        return;
    }
    std::string sWhy;
    auto open = lane.inFlight.find(key);
    if (open == lane.inFlight.end()) {
        // A file's first data, or an end without any (which the decoder
        // refuses as it refuses any stream without its header).
        auto pWriter = std::make_unique<CRestoredFileWriter>(*lane.pCodecs, m_Keys);
        // at() finds the path because Put dropped the keys outside the state.
        if (!pWriter->Open(m_sOut + "/" + m_Paths.at(key), sWhy)) {
            Failed(lane, key, sWhy);
            return;
        }
        open = lane.inFlight.emplace(key, std::move(pWriter)).first;
    }
    CRestoredFileWriter& writer = *open->second;
    if (!piece.bEnd) {
        if (!writer.Feed(piece.bytes.data(), piece.bytes.size(), sWhy))
            Failed(lane, key, sWhy);
        return;
    }
    extendfs::CDataHeader header;
    // Only a successful Finish leads to the written set; until then the file counts as in flight.
    if (!writer.Finish(header, sWhy)) {
        Failed(lane, key, sWhy);
        return;
    }
    lane.inFlight.erase(open);
    std::lock_guard<std::mutex> guard(lane.mutex);
    lane.written.insert(key);
}

void CStateWriter::Finish(std::vector<std::string>& errors)
{
    if (m_bFinished)
        return;
    m_bFinished = true;
    // All lanes are told to stop before any is joined, so they empty their queues side by side. A
    // piece put after this would find no thread to take it, and a full queue would hold the
    // receiver for good.
    for (auto& pLane : m_Lanes) {
        {
            std::lock_guard<std::mutex> guard(pLane->mutex);
            pLane->bStop = true;
        }
        pLane->changed.notify_all();
    }
    for (auto& pLane : m_Lanes)
        if (pLane->thread.joinable())
            pLane->thread.join();
    // The joins above make the lanes' results visible here without their mutexes. Errors come in
    // the state's order.
    for (const SStateFile& f : m_Files) {
        const SRestoreKey key{f.nDirectoryId, f.nFileId, f.nGeneration};
        bool bWritten = false;
        const std::string* pWhy = nullptr;
        for (auto& pLane : m_Lanes) {
            bWritten = bWritten || pLane->written.count(key) != 0;
            const auto failed = pLane->failed.find(key);
            if (failed != pLane->failed.end())
                pWhy = &failed->second;
        }
        if (bWritten)
            continue;
        errors.push_back(f.sPath + ": " + (pWhy != nullptr ? *pWhy : std::string("nothing arrived")));
    }
}

// May be called while the session runs; a wait still going on is not yet counted.
double CStateWriter::ReceiverHeldSeconds()
{
    double d = 0;
    for (auto& pLane : m_Lanes) {
        std::lock_guard<std::mutex> guard(pLane->mutex);
        d += pLane->dReceiverHeld;
    }
    return d;
}

std::vector<std::string> TreeDifferences(const std::string& sExpected, const std::string& sActual)
{
    std::vector<std::string> lines;
    const std::vector<STreeEntry> expected = ScanTree(sExpected);
    const std::vector<STreeEntry> actual = ScanTree(sActual);
    std::map<std::string, const STreeEntry*> byPath;
    // The pointers go into actual, which must not change while the map is used. Each match is
    // erased below, so what remains at the end exists on the actual side only.
    for (const STreeEntry& e : actual)
        byPath[e.sPath] = &e;
    for (const STreeEntry& e : expected) {
        const auto found = byPath.find(e.sPath);
        if (found == byPath.end()) {
            lines.push_back("only in " + sExpected + ": " + e.sPath);
            continue;
        }
        const STreeEntry& a = *found->second;
        byPath.erase(found);
        if (e.bDirectory != a.bDirectory) {
            lines.push_back(e.sPath + ": a directory on one side only");
            continue;
        }
        if (e.bDirectory)
            continue;
        Bytes want, got;
        // Sizes are compared first to spare reading files that differ anyway; a file that cannot
        // be read counts as different.
        if (e.nSize != a.nSize || !ReadWholeFile(sExpected + "/" + e.sPath, want) ||
            !ReadWholeFile(sActual + "/" + e.sPath, got) || want != got)
            lines.push_back(e.sPath + ": contents differ");
        // The actual time comes first: "time 1700, not 1600" means 1600 was expected. Directories
        // never get here, so their times are not compared.
        if (e.nModifyTime != a.nModifyTime)
            lines.push_back(e.sPath + ": time " + std::to_string(a.nModifyTime) + ", not " +
                            std::to_string(e.nModifyTime));
        if (FileAttributesOf(sExpected + "/" + e.sPath) != FileAttributesOf(sActual + "/" + e.sPath))
            lines.push_back(e.sPath + ": read-only on one side only");
    }
    for (const auto& [sPath, pEntry] : byPath)
        lines.push_back("only in " + sActual + ": " + sPath);
    return lines;
}

}  // namespace backupclient
