// The test backup client's bookkeeping of one backup set: which directories
// and files of a tree it has sent under which ids and generations, and a run
// that sends what changed since the last one through a session sender:
// directory entries for new directories, new files, changed files (a
// regular file as a new generation that replaces the old one, a file of
// kDeltaMinimum bytes or more as a master in blocks first and then as
// deltas on its newest generation), and deletions of the files that are
// gone.  The previous contents of delta-coded files are kept in a cache
// directory, as a client keeps what it needs to code the next delta.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clientcodec.h"
#include "clientstream.h"
#include "sessionsender.h"

namespace backupclient {

// One file as the client last sent it.
struct SSentFile {
    int64_t nDirectoryId = 0;
    int64_t nFileId = 0;
    std::vector<int64_t> generations;  // stored ones, oldest first (one for a regular file)
    bool bDelta = false;
    std::array<unsigned char, 16> iv{};
    int64_t nBackupTime = 0;
    uint64_t nSize = 0;
    uint64_t nHash = 0;
    int64_t nLibraryScope = 0;     // kFileLibrary{System,Account,Client} the newest generation asked for
};

// What a run did.
struct SRunResult {
    size_t nDirectories = 0;
    size_t nNew = 0;
    size_t nChanged = 0;
    size_t nDeleted = 0;           // generations the server listed as deleted
    size_t nReplacedRemoved = 0;   // answers with status bit 0x8000
    uint64_t nPlainBytes = 0;
    size_t nLibraryRequests = 0;   // files sent with a library request
    size_t nCandidates = 0;        // files offered as library candidates
    std::vector<std::string> errors;   // "path: error text" of every answer with an error
};

class CTreeBackup {
public:
    static constexpr uint64_t kDeltaMinimum = 1 << 20;
    static constexpr int64_t kApplicationId = 1;

    // sRoot: the tree; sCacheDir: the client's cache (created).
    CTreeBackup(std::string sRoot, std::string sCacheDir, const std::array<unsigned char, 32>& key, uint8_t nCode);

    // Which scope of library entry a regular file asks for (0: none), by its
    // path; files of account scope are enciphered with the account's key
    // (header flag kHeaderAccountKey), files of system scope with the zero
    // key (kHeaderZeroKey), as the library requires of them.
    using LibraryScopeOf = std::function<int64_t(const std::string& sPath)>;
    // A file that asks for a library entry goes whole (never delta-coded),
    // whatever its size.
    void SetLibraryRequests(LibraryScopeOf scopeOf, const std::array<unsigned char, 32>& accountKey);
    // Files that ask for no entry but are enciphered with the key of the
    // scope this names (0: the client's own key), plain and delta-coded
    // alike: the copies a client shares as library candidates.
    void SetSharedKeys(LibraryScopeOf keyScopeOf, const std::array<unsigned char, 32>& accountKey);
    // Files of at least nMinimumBytes (and not empty) that ask for no
    // library entry are offered as library candidates
    // (kFileLibraryCandidate), as a client offers those of the size the
    // session's start names: regular files and delta-coded generations
    // (masters and deltas) alike, with the signatures of the generation's
    // whole contents.  0 offers every such file, so that the server's own
    // minimum decides.  With offers set, only the files it accepts (by
    // path, asked as each is sent) are offered.  Off by default.
    using OffersCandidate = std::function<bool(const std::string& sPath)>;
    void SetLibraryCandidates(uint64_t nMinimumBytes, OffersCandidate offers = {})
    {
        m_bCandidates = true;
        m_nCandidateMinimum = nMinimumBytes;
        m_OffersCandidate = std::move(offers);
    }
    // Changed regular files go as a new generation that replaces nothing,
    // so every backed-up state stays restorable (the default replaces).
    void SetKeepGenerations(bool bKeep) { m_bKeepGenerations = bKeep; }
    // A run ends (false, sWhy the answer's error) at the first file the
    // server does not acknowledge, its lost connection included, as a client
    // whose session broke: that file and those after it count as not sent,
    // so the next run sends them.  By default an answer's error goes to the
    // result and the run goes on.
    void SetStopAtRefusal(bool bStop) { m_bStopAtRefusal = bStop; }
    // Files sent before their answers come (CSessionSender::SetFilesInFlight),
    // as a client that keeps the server busy; a file counts as sent once its
    // answer came, and a run waits for every answer before its deletions
    // and before it returns.  With more than one, and no BeforeFile hook, a
    // thread of the run reads the files ahead of the session and a few
    // more code them side by side (what they hold up to 256 MiB); the
    // session still sends them in the order read.  A run that stops at a
    // refusal sends one file at a time whatever this says.  1 by default.
    void SetFilesInFlight(size_t nFiles) { m_nFilesInFlight = nFiles; }

    // One step of a run: a directory entry (its id and name), or a changed
    // file coded into its stream with what the client records of it once
    // the server has it.
    struct SStep {
        bool bDirectory = false;
        int64_t nDirectoryId = 0;
        std::string sPath;          // a file's path; a directory's name on the wire
        SSentFile sent;
        SSessionFile target;
        Bytes stream;
        // A delta-coded file's contents for the next delta, written beside
        // the cache while the file goes (true once written); it takes the
        // cache's place once the server has the file.
        std::string sCacheNext;
        std::shared_future<bool> cacheWritten;
    };
    // What is left to code a file's step once its bookkeeping is done: the
    // part of a step that may run on another thread.
    struct SCodeJob {
        bool bCode = false;        // false: a directory entry, nothing to code
        bool bDelta = false;
        SClientFile file;
        std::string sRead;         // a new file's path: read where it is coded
        Bytes plain;               // else its contents
        bool bSignatures = false;  // library request or candidate: digest and first signature
        bool bBase = false;        // a delta on the cached contents, with base's fields
        SDeltaBase base;
    };
    // Called with each file's path before the run sends it (a test's way in
    // between two files of one session).
    void SetBeforeFile(std::function<void(const std::string& sPath)> before) { m_BeforeFile = std::move(before); }
    // The keys the client deciphers its files with.
    SClientKeys Keys() const { return SClientKeys{m_Key, m_AccountKey}; }

    // Sends the differences to the last run (everything the first time).
    // False with sWhy when the client itself fails (a file it cannot read
    // or code); the server's answers go to the result.
    bool Run(CSessionSender& sender, int64_t nBackupTime, SRunResult& result, std::string& sWhy);

    const std::map<std::string, SSentFile>& Files() const { return m_Files; }
    const std::map<std::string, int64_t>& Directories() const { return m_Directories; }
    // The name of a directory as its directory entry carries it.
    static std::string DirectoryName(const std::string& sPath);
    const std::array<unsigned char, 32>& Key() const { return m_Key; }
    // Compressor and cipher times of every run, summed over the threads that code.
    const SCodecTimes& Times() const { return m_Times; }
    // What of the reading and coding held the session up, over every run:
    // the sending thread's waits for coded files when they are coded ahead,
    // else the coding times themselves.
    std::chrono::nanoseconds CodingHeld() const { return m_CodingHeld; }

private:
    // The file's own time and attributes as the data header carries them.
    struct SFileMeta {
        int64_t nModifyTime = 0;
        uint32_t nAttributes = 0;
    };
    // Reads the tree and makes its steps in order, each handed to emit
    // (false from emit ends the run): directory entries, and the changed
    // files coded into their streams with what the client records of them.
    // The files' steps leave with what is left to code them (Code).
    bool PrepareChanges(int64_t nBackupTime, std::set<std::string>& seen, SRunResult& result, std::string& sWhy,
                        const std::function<bool(SStep&&, SCodeJob&&)>& emit);
    // The bookkeeping of a file's step (ids, generations, keys, flags, the
    // record once sent) for nSize bytes of contents; plain (empty for a new
    // file, read later) goes into job.
    void PlanRegular(SStep& step, SCodeJob& job, Bytes plain, uint64_t nSize, int64_t nReplaced,
                     int64_t nBackupTime, const SFileMeta& meta, SRunResult& result);
    void PlanDelta(SStep& step, SCodeJob& job, Bytes plain, uint64_t nSize, int64_t nBackupTime,
                   const SFileMeta& meta, SRunResult& result);
    // Codes a planned step's stream (and writes a delta-coded file's next
    // cache); touches nothing of the tree, so coders run side by side, each
    // with codecs and times of its own.
    bool Code(SStep& step, SCodeJob& job, CClientCompressors& codecs, SCodecTimes& times, std::string& sWhy) const;
    // Sends a step; a file's record goes to m_Answered once its answer came.
    bool SendStep(CSessionSender& sender, SStep&& step, SRunResult& result, std::string& sWhy);
    std::string CachePath(int64_t nFileId) const;
    // The key (and its header flag) of a file without a library request.
    void SharedKey(const std::string& sPath, SClientFile& file) const;
    bool AsksForEntry(const std::string& sPath) const { return m_LibraryScopeOf && m_LibraryScopeOf(sPath) != 0; }
    // Whether a file of that size that asks for no entry goes as a candidate.
    bool OffersAsCandidate(const std::string& sPath, uint64_t nSize) const
    {
        return m_bCandidates && nSize > 0 && nSize >= m_nCandidateMinimum &&
               (!m_OffersCandidate || m_OffersCandidate(sPath));
    }
    // False with sWhy when the run stops at a refused file.
    bool Answer(const std::string& sPath, const BackupFileW_Response_Msg* pAnswer, SRunResult& result,
                std::string& sWhy);

    std::string m_sRoot;
    std::string m_sCacheDir;
    std::array<unsigned char, 32> m_Key;
    std::array<unsigned char, 32> m_AccountKey{};
    LibraryScopeOf m_LibraryScopeOf;
    LibraryScopeOf m_KeyScopeOf;
    bool m_bCandidates = false;
    uint64_t m_nCandidateMinimum = 0;
    OffersCandidate m_OffersCandidate;
    bool m_bKeepGenerations = false;
    bool m_bStopAtRefusal = false;
    size_t m_nFilesInFlight = 1;
    std::function<void(const std::string& sPath)> m_BeforeFile;
    uint8_t m_nCode;
    CClientCompressors m_Codecs;
    SCodecTimes m_Times;
    std::chrono::nanoseconds m_CodingHeld{0};
    std::map<std::string, SSentFile> m_Files;
    // Files answered during a run, into m_Files once the run's reading is
    // done (the reading thread looks files up there meanwhile).
    std::vector<std::pair<std::string, SSentFile>> m_Answered;
    std::map<std::string, int64_t> m_Directories;
    int64_t m_nNextDirectory = 1;
    int64_t m_nNextFile = 1;
};

struct STreeChange;

// The signatures a library request or candidate carries for a file's
// contents: field 7's over the whole, the trailer's over its beginning.
std::array<unsigned char, 16> FullSignature(const Bytes& contents);
std::array<unsigned char, 16> FirstSignature(const Bytes& contents);

// The file names the server's delete log holds once a change of the tree
// was backed up: one per deleted file and one per changed regular file
// (its new generation replaced the old; a delta keeps its base), sorted.
std::vector<std::string> ExpectedDeleteLogNames(const CTreeBackup& tree, const STreeChange& change);
// The lines of a query's output, sorted.
std::vector<std::string> SortedLines(const std::string& sText);

}  // namespace backupclient
