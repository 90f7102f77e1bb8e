// A backed-up state of a tree restored through a restore session: the
// client's catalogue (CTreeBackup) names every file's directory, file id and
// generation; the client asks for them directory by directory, then writes
// each file that came back below a fresh directory under its path in the
// catalogue, with the time and attributes of its data header.  And the
// comparison of two trees (contents, times, read-only), as "diff -r" with
// the metadata the client restores.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientcodec.h"
#include "clientstream.h"
#include "restoredfile.h"
#include "restoresession.h"
#include "treebackup.h"

namespace backupclient {

// One file of a backed-up state.
struct SStateFile {
    std::string sPath;       // relative to the tree's root, '/' separated
    int64_t nDirectoryId = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
};

// A state: the files, and the directories by path (the root is "").
struct STreeState {
    std::vector<SStateFile> files;
    std::map<std::string, int64_t> directories;
};

// The state the tree's last run backed up (every file's newest generation).
STreeState CurrentState(const CTreeBackup& tree);
// The state without the files whose path is not in the newer one (files
// deleted since: their generations are gone).
STreeState WithoutDeleted(const STreeState& older, const STreeState& newer);

// Asks for every file of the state: one RestoreReqFiles per directory, in
// the order of the directory ids.  Returns the number of files asked for.
size_t RequestState(CRestoreSession& session, const STreeState& state);

// Writes every file of the state the session received below sOut (its
// directories created from the catalogue, the root included); the paths of
// files that did not arrive whole or do not decode go to the errors as
// "path: why".
void WriteState(const std::map<SRestoreKey, SRestoredStream>& received, const STreeState& state,
                CClientCompressors& codecs, const SClientKeys& keys, const std::string& sOut,
                std::vector<std::string>& errors);

// WriteState while the session runs: a receiver's sink
// (CRestoreReceiver::WriteWhileArriving) that creates the state's
// directories at once, then decodes and writes each file of the state block
// by block as its blocks arrive, and sets its time and attributes when its
// last block is in.  The receiving thread only copies each block onto one
// of kLanes writing threads, each with its own decoders (a file stays on
// the thread it started on, so its blocks stay in order; new files go
// round them).  A thread's queue holds at most kLaneBytes, beyond which the
// receiver waits (and with it the connection), so what is held is bounded
// by the files in flight and those queues, never by the tree.  A file that
// fails (an error report, blocks out of order or not from the first, a
// stream that does not decode) is removed and keeps its reason; blocks of
// files outside the state are ignored.  Thread-safe.
class CStateWriter : public IRestoreSink {
public:
    static constexpr size_t kLanes = 4;
    static constexpr size_t kLaneBytes = size_t{4} << 20;

    CStateWriter(const STreeState& state, const SClientKeys& keys, const std::string& sOut);
    // Finish's work when it was not called (the errors dropped).
    ~CStateWriter() override;
    CStateWriter(const CStateWriter&) = delete;
    CStateWriter& operator=(const CStateWriter&) = delete;

    void OnBlock(const SRestoreKey& key, const SRestoredStream& file, const unsigned char* p, size_t n) override;
    void OnEnded(const SRestoreKey& key, const SRestoredStream& file) override;

    // After the session (no more calls): waits until every block taken is
    // written, removes the files still in flight, and puts every file of
    // the state not written whole into the errors as "path: why", with
    // WriteState's reasons.  Once only.
    void Finish(std::vector<std::string>& errors);
    // Seconds the receiving thread waited for room on a writing thread's
    // queue: the decoding's share of the session's time.
    double ReceiverHeldSeconds();

private:
    struct SPiece;
    struct SLane;
    void Put(const SRestoreKey& key, SPiece piece);
    void RunLane(SLane& lane);
    void Take(SLane& lane, const SRestoreKey& key, SPiece& piece);
    void Failed(SLane& lane, const SRestoreKey& key, std::string sWhy);

    const SClientKeys m_Keys;
    const std::string m_sOut;
    std::vector<SStateFile> m_Files;
    std::map<SRestoreKey, std::string> m_Paths;   // relative paths; read-only after the construction
    std::vector<std::unique_ptr<SLane>> m_Lanes;
    std::mutex m_LaneMutex;   // the files in flight and their threads
    std::map<SRestoreKey, size_t> m_LaneOf;
    size_t m_nNextLane = 0;
    bool m_bFinished = false;
};

// The differences of two trees, one line each: a path in one only, other
// contents, another modification time (seconds), another read-only state.
// Empty when they agree.
std::vector<std::string> TreeDifferences(const std::string& sExpected, const std::string& sActual);

}  // namespace backupclient
