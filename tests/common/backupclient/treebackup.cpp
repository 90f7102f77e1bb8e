/*
 * Backs up a directory tree in runs: each run compares the tree with the files known from earlier
 * runs, sends new and changed ones, and deletes the stored generations of those gone.
 * PrepareChanges plans a step per directory or file, Code turns a file into its stream, and
 * SendStep sends it and handles the answer. With several files in flight a reader and coder
 * threads work ahead of the sending thread; otherwise all three happen in turn on the caller's.
 * Answers collect in m_Answered and reach m_Files, the state the next run compares with, after the
 * sender is drained.
 */
#include "treebackup.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>
#include <thread>

#include "clientstream.h"
#include "clienttree.h"
#include "mappedfile.h"
#include "orderedwork.h"
#include "restoredfile.h"

namespace backupclient {

namespace fs = std::filesystem;

namespace {

// Regular files go to the encoder in pieces of 1 MiB.
constexpr size_t kReadPiece = 1 << 20;

// Takes each byte in with an exclusive or, then a multiplication that wraps at 64 bits. The start
// value is a parameter so that Signature can get two different hashes from the same bytes.
uint64_t Fnv(const unsigned char* p, size_t n, uint64_t nHash = 1469598103934665603ULL)
{
    for (size_t i = 0; i < n; ++i)
        nHash = (nHash ^ p[i]) * 1099511628211ULL;
    return nHash;
}

// "a/b/c.txt" gives "a/b", and "c.txt" gives the empty string, which is the root's key in
// m_Directories.
std::string Parent(const std::string& sPath)
{
    const std::string::size_type n = sPath.rfind('/');
    return n == std::string::npos ? std::string() : sPath.substr(0, n);
}

std::string Leaf(const std::string& sPath)
{
    const std::string::size_type n = sPath.rfind('/');
    return n == std::string::npos ? sPath : sPath.substr(n + 1);
}

// What the client compares to find a changed file (with its size): the
// standard library's hash of the bytes, many times faster than the byte
// loop above on large files.
uint64_t ContentHash(const unsigned char* p, size_t n)
{
    // std::hash promises equal results only within one run of the program. That suffices for
    // hashes held in memory, but they must not be stored or sent; Signature is there for that.
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(p), n));
}

uint64_t ContentHash(const Bytes& bytes)
{
    return ContentHash(bytes.data(), bytes.size());
}

// New delta-coded files from this size on are mapped rather than read.
constexpr uint64_t kMapMinimum = 8 << 20;

// 16 bytes of signature of the bytes (two hashes of differing seeds).
std::array<unsigned char, 16> Signature(const unsigned char* p, size_t n)
{
    std::array<unsigned char, 16> sig{};
    const uint64_t a = Fnv(p, n);
    const uint64_t b = Fnv(p, n, 0x9E3779B97F4A7C15ULL);
    // Both hashes are laid down low byte first, whatever the machine's byte order: a value of
    // 0x1122334455667788 puts 0x88 into sig[0].
    for (size_t i = 0; i < 8; ++i) {
        sig[i] = static_cast<unsigned char>(a >> (8 * i));
        sig[8 + i] = static_cast<unsigned char>(b >> (8 * i));
    }
    return sig;
}

// The signature of a file's beginning, its first 4096 bytes.
std::array<unsigned char, 16> FirstSignatureOf(const unsigned char* p, size_t n)
{
    // For contents of up to 4096 bytes this equals the signature of the whole.
    return Signature(p, std::min<size_t>(n, 4096));
}

}  // namespace

std::array<unsigned char, 16> FullSignature(const Bytes& contents)
{
    return Signature(contents.data(), contents.size());
}

std::array<unsigned char, 16> FirstSignature(const Bytes& contents)
{
    return FirstSignatureOf(contents.data(), contents.size());
}

void CTreeBackup::SetLibraryRequests(LibraryScopeOf scopeOf, const std::array<unsigned char, 32>& accountKey)
{
    // m_AccountKey is shared with SetSharedKeys: if both are called, the later call's key serves
    // library requests and shared keys alike.
    m_LibraryScopeOf = std::move(scopeOf);
    m_AccountKey = accountKey;
}

void CTreeBackup::SetSharedKeys(LibraryScopeOf keyScopeOf, const std::array<unsigned char, 32>& accountKey)
{
    m_KeyScopeOf = std::move(keyScopeOf);
    m_AccountKey = accountKey;
}

// Replaces the file's key according to the scope of its path. Without a callback, or for another
// scope, the key stays, so callers must have put m_Key in before; setting it afterwards would undo
// the choice while the header flag still named the other key.
void CTreeBackup::SharedKey(const std::string& sPath, SClientFile& file) const
{
    const int64_t nScope = m_KeyScopeOf ? m_KeyScopeOf(sPath) : 0;
    if (nScope == kFileLibraryAccount) {
        file.nHeaderFlags |= kHeaderAccountKey;
        file.cipher.key = m_AccountKey;
    } else if (nScope == kFileLibrarySystem) {
        file.nHeaderFlags |= kHeaderZeroKey;
        file.cipher.key = {};
    }
}


CTreeBackup::CTreeBackup(std::string sRoot, std::string sCacheDir, const std::array<unsigned char, 32>& key,
                         uint8_t nCode)
    : m_sRoot(std::move(sRoot)), m_sCacheDir(std::move(sCacheDir)), m_Key(key), m_nCode(nCode)
{
    std::error_code ec;
    // Does not throw on failure. A directory that could not be made shows up later, when a delta
    // file's cache cannot be written.
    fs::create_directories(m_sCacheDir, ec);
}

// The root becomes "Tree" and "a/b" becomes "Tree\a\b".
std::string CTreeBackup::DirectoryName(const std::string& sPath)
{
    std::string s = "Tree";
    if (!sPath.empty())
        s += "\\" + sPath;
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

std::string CTreeBackup::CachePath(int64_t nFileId) const
{
    return m_sCacheDir + "/" + std::to_string(nFileId) + ".previous";
}

// Returns false only to end the run. With m_bStopAtRefusal a refusal does so, with its text in
// sWhy; otherwise it is added to result.errors and the run goes on. No answer at all counts as
// nothing to report.
bool CTreeBackup::Answer(const std::string& sPath, const BackupFileW_Response_Msg* pAnswer, SRunResult& result,
                         std::string& sWhy)
{
    if (pAnswer == nullptr)
        return true;
    if (pAnswer->m_Error.m_nNumber != 0) {
        if (m_bStopAtRefusal) {
            sWhy = sPath + ": " + pAnswer->m_Error.m_sText;
            return false;
        }
        result.errors.push_back(sPath + ": " + pAnswer->m_Error.m_sText);
    }
    if ((pAnswer->m_nStatus & 0x8000) != 0)
        ++result.nReplacedRemoved;
    return true;
}

namespace {

// What the coders may hold ahead of the session: the contents read and the
// streams coded.
constexpr size_t kAheadBytes = 256 << 20;

// Coders beside the reading thread.
size_t CoderCount()
{
    // hardware_concurrency may return 0 when the number is not known; the clamp then gives one
    // coder. Six cores give 3 coders, sixteen give 4.
    const size_t nCores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(nCores / 2, 1, 4);
}

}  // namespace

bool CTreeBackup::Run(CSessionSender& sender, int64_t nBackupTime, SRunResult& result, std::string& sWhy)
{
    // Working ahead is ruled out where the order of events matters: a refusal has to stop the run
    // before the next file goes, and m_BeforeFile has to be called after the files before it were
    // sent.
    const bool bAhead = m_nFilesInFlight > 1 && !m_bStopAtRefusal && !m_BeforeFile;
    sender.SetFilesInFlight(m_bStopAtRefusal ? 1 : m_nFilesInFlight);
    std::set<std::string> seen;
    bool bSent = true;
    if (bAhead) {
        // A thread reads the files, coders code them, this one sends them.
        struct SItem {
            SStep step;
            SCodeJob job;
            bool bOk = true;
            std::string sWhy;
        };
        // Each coder has its own compressors and its own times, so coding needs no lock.
        const size_t nCoders = CoderCount();
        std::vector<std::unique_ptr<CClientCompressors>> codecs;
        std::vector<SCodecTimes> times(nCoders);
        for (size_t i = 0; i < nCoders; ++i)
            codecs.push_back(std::make_unique<CClientCompressors>());
        // The reader counts into its own result, because answers write to the caller's at the same
        // time; the two are added after the join.
        SRunResult prepared;
        std::string sPrepareWhy;
        bool bPrepared = false;
        {
            COrderedWork<SItem> work(
                nCoders, kAheadBytes,
                [&](size_t nCoder, SItem& item) {
                    // A coding failure travels with its item and is reported when the sending loop
                    // gets to it, after the steps before it were sent.
                    item.bOk = Code(item.step, item.job, *codecs[nCoder], times[nCoder], item.sWhy);
                },
                [](const SItem& item) {
                    // A file not read yet counts as its size; each step as a page at least.
                    const size_t nContents = item.job.sRead.empty() ? item.job.plain.size() : item.step.sent.nSize;
                    // A directory weighs 4096 and an unread new file of 10000 bytes 14096. Once a
                    // file is coded its contents are dropped and its stream counts instead.
                    return 4096 + nContents + item.step.stream.size();
                });
            std::thread reader([&] {
                bPrepared = PrepareChanges(nBackupTime, seen, prepared, sPrepareWhy,
                                           [&](SStep&& step, SCodeJob&& job) {
                                               // Read before job is moved into the item.
                                               // Directories have nothing to code.
                                               const bool bCode = job.bCode;
                                               SItem item;
                                               item.step = std::move(step);
                                               item.job = std::move(job);
                                               return work.Push(std::move(item), bCode);
                                           });
                // Called whether or not the preparation succeeded; without it the loop below would
                // wait for steps that never come.
                work.Close();
            });
            SItem item;
            for (;;) {
                const auto tWait = std::chrono::steady_clock::now();
                const bool bItem = bSent && work.Pop(item);
                // Here the time held up by coding is the time spent waiting for the next item, not
                // the coders' working time, which goes into m_Times.
                m_CodingHeld += std::chrono::steady_clock::now() - tWait;
                if (!bItem)
                    break;
                if (!item.bOk) {
                    sWhy = item.sWhy;
                    bSent = false;
                } else if (!SendStep(sender, std::move(item.step), result, sWhy)) {
                    bSent = false;
                }
                // Nothing is taken out after a failure, so a reader waiting for room would never
                // get to its end, and the join below would hang.
                if (!bSent)
                    work.Cancel();
            }
            // After the join seen, prepared, bPrepared and sPrepareWhy belong to this thread again
            // and can be read without a lock.
            reader.join();
        }
        // Summed over all coders, so the total can be more than the time that passed.
        for (const SCodecTimes& t : times) {
            m_Times.compress += t.compress;
            m_Times.cipher += t.cipher;
        }
        result.nDirectories += prepared.nDirectories;
        result.nNew += prepared.nNew;
        result.nChanged += prepared.nChanged;
        result.nLibraryRequests += prepared.nLibraryRequests;
        result.nCandidates += prepared.nCandidates;
        // A failed send keeps its own reason. The cancelled preparation then returns false as
        // well, but has no reason to give.
        if (bSent && !bPrepared) {
            bSent = false;
            sWhy = sPrepareWhy;
        }
    } else {
        const SCodecTimes before = m_Times;
        // Each step is coded and sent before the next file is read, and a false from either ends
        // the preparation.
        bSent = PrepareChanges(nBackupTime, seen, result, sWhy, [&](SStep&& step, SCodeJob&& job) {
            return (!job.bCode || Code(step, job, m_Codecs, m_Times, sWhy)) &&
                   SendStep(sender, std::move(step), result, sWhy);
        });
        m_CodingHeld += (m_Times.compress - before.compress) + (m_Times.cipher - before.cipher);
    }
    // Every answer before the deletions, and before a failed run returns.
    const bool bAnswered = sender.Drain();
    // Merged only now: while files were being sent, the reader was looking things up in m_Files.
    // Files answered in a failed run are merged too, so the next run does not take them for new.
    for (auto& [sPath, sent] : m_Answered)
        m_Files[sPath] = std::move(sent);
    m_Answered.clear();
    if (!bSent || !bAnswered)
        return false;
    // Files gone: every stored generation, newest first, per directory.
    std::map<int64_t, std::vector<DeleteRequestList>> byDirectory;
    for (auto it = m_Files.begin(); it != m_Files.end();) {
        // seen holds every path of this scan, unchanged files included; what is left in m_Files
        // has disappeared from the tree.
        if (seen.count(it->first) != 0) {
            ++it;
            continue;
        }
        for (auto g = it->second.generations.rbegin(); g != it->second.generations.rend(); ++g) {
            DeleteRequestList item;
            item.m_nFileId = it->second.nFileId;
            item.m_nGeneration = *g;
            byDirectory[it->second.nDirectoryId].push_back(item);
        }
        std::error_code ec;
        // Only delta files have a cache, so a missing one is normal and the error is ignored.
        fs::remove(CachePath(it->second.nFileId), ec);
        it = m_Files.erase(it);
    }
    for (const auto& [nDirectory, items] : byDirectory) {
        const auto pAnswer = sender.Delete(kApplicationId, nDirectory, items);
        if (pAnswer->m_Error.m_nNumber != 0)
            result.errors.push_back("delete in directory " + std::to_string(nDirectory) + ": " +
                                    pAnswer->m_Error.m_sText);
        // Counts the items the server answered with, not those asked for.
        result.nDeleted += pAnswer->m_Items.size();
    }
    return true;
}

bool CTreeBackup::PrepareChanges(int64_t nBackupTime, std::set<std::string>& seen, SRunResult& result,
                                 std::string& sWhy, const std::function<bool(SStep&&, SCodeJob&&)>& emit)
{
    const std::vector<STreeEntry> entries = ScanTree(m_sRoot);
    const auto directory = [&](const std::string& sPath) {
        // emplace inserts only an unknown path, so a directory is sent once in the life of this
        // object, and a known one uses up no id.
        if (!m_Directories.emplace(sPath, m_nNextDirectory).second)
            return true;
        SStep step;
        step.bDirectory = true;
        step.nDirectoryId = m_nNextDirectory++;
        step.sPath = DirectoryName(sPath);
        ++result.nDirectories;
        return emit(std::move(step), SCodeJob{});
    };
    // The root holds files too.
    if (!directory(""))
        return false;
    for (const STreeEntry& entry : entries) {
        // Must come before the early ways out below: an unchanged file not noted here would be
        // deleted at the end of Run.
        seen.insert(entry.sPath);
        if (entry.bDirectory) {
            if (!directory(entry.sPath))
                return false;
            continue;
        }
        const std::string sFull = m_sRoot + "/" + entry.sPath;
        auto found = m_Files.find(entry.sPath);
        const bool bNew = found == m_Files.end();
        // A changed file is found by its contents (times of one second say
        // little); a new one is read where it is coded.
        Bytes plain;
        if (!bNew) {
            if (!ReadWholeFile(sFull, plain)) {
                sWhy = "cannot read " + sFull;
                return false;
            }
            // Size and hash must both match. The skip comes before m_BeforeFile, which is thus
            // called only for files about to be planned.
            if (found->second.nHash == ContentHash(plain) && found->second.nSize == plain.size())
                continue;
        }
        if (m_BeforeFile)
            m_BeforeFile(entry.sPath);
        SStep step;
        step.sPath = entry.sPath;
        SSentFile& sent = step.sent;
        SCodeJob job;
        uint64_t nSize = entry.nSize;
        if (bNew) {
            // The parent must be in m_Directories by now, or at() throws; this relies on ScanTree
            // listing a directory before what is in it.
            sent.nDirectoryId = m_Directories.at(Parent(entry.sPath));
            sent.nFileId = m_nNextFile++;
            // Decided once, when the file is new. Later runs copy the flag from the record, so a
            // delta file that shrinks below kDeltaMinimum stays a delta file.
            sent.bDelta = entry.nSize >= kDeltaMinimum && !AsksForEntry(entry.sPath);
            job.sRead = sFull;
            sent.nSize = nSize;   // until it is read
            ++result.nNew;
        } else {
            // A copy: the record in m_Files stays as it was until the answer has come.
            sent = found->second;
            nSize = plain.size();
            sent.nHash = ContentHash(plain);
            sent.nSize = nSize;
            ++result.nChanged;
        }
        const SFileMeta meta{entry.nModifyTime, FileAttributesOf(sFull)};
        if (sent.bDelta) {
            PlanDelta(step, job, std::move(plain), nSize, nBackupTime, meta, result);
        } else {
            // Without kept generations a change replaces the last one: with {4} stored, generation
            // 5 goes out with nReplaced 4. Zero means that nothing is replaced.
            const int64_t nReplaced = bNew || m_bKeepGenerations ? 0 : sent.generations.back();
            PlanRegular(step, job, std::move(plain), nSize, nReplaced, nBackupTime, meta, result);
        }
        if (!emit(std::move(step), std::move(job)))
            return false;
    }
    return true;
}

bool CTreeBackup::SendStep(CSessionSender& sender, SStep&& step, SRunResult& result, std::string& sWhy)
{
    if (step.bDirectory) {
        sender.Directory(kApplicationId, step.nDirectoryId, step.sPath);
        return true;
    }
    // The answer can come long after this call, so the callback holds copies of the step's values.
    // result and sWhy are references and must last until the sender is drained, as Run sees to.
    auto answered = [this, sPath = step.sPath, sent = step.sent, sCacheNext = step.sCacheNext,
                     cacheWritten = step.cacheWritten, &result,
                     &sWhy](std::unique_ptr<BackupFileW_Response_Msg> pAnswer) {
        // Waits for the cache writer even when the file was refused, so that the file is not
        // removed while it is still being written. A step without a cache has no valid future.
        const bool bCacheWritten = !cacheWritten.valid() || cacheWritten.get();
        if (!Answer(sPath, pAnswer.get(), result, sWhy)) {
            std::error_code ec;
            if (!sCacheNext.empty())
                fs::remove(sCacheNext, ec);
            return false;
        }
        if (!sCacheNext.empty()) {
            // The contents the next delta is coded on, kept once the server has them.
            if (!bCacheWritten) {
                sWhy = "cannot write the cache";
                return false;
            }
            std::error_code ec;
            // The rename replaces the old base in one step. It waits for the answer because the
            // cached contents must match the generation the next delta names as its base.
            fs::rename(sCacheNext, CachePath(sent.nFileId), ec);
            if (ec) {
                sWhy = "cannot keep the cache: " + ec.message();
                return false;
            }
        }
        result.nPlainBytes += sent.nSize;
        // Goes to m_Answered and not to m_Files, which the reader may be searching at this moment.
        m_Answered.emplace_back(sPath, sent);
        return true;
    };
    return sender.SendStreamThen(step.target, step.stream, step.sent.nSize, std::move(answered));
}

void CTreeBackup::PlanRegular(SStep& step, SCodeJob& job, Bytes plain, uint64_t nSize, int64_t nReplaced,
                              int64_t nBackupTime, const SFileMeta& meta, SRunResult& result)
{
    const std::string& sPath = step.sPath;
    SSentFile& sent = step.sent;
    // A library request: the scope's key, the signatures of the contents.
    const int64_t nScope = m_LibraryScopeOf && nSize > 0 ? m_LibraryScopeOf(sPath) : 0;
    const bool bCandidate = nScope == 0 && OffersAsCandidate(sPath, nSize);
    SClientFile& file = job.file;
    file.sName = Leaf(sPath);
    file.nModifyTime = meta.nModifyTime;
    file.nAttributes = meta.nAttributes;
    file.acl = FromText("mode 0644");
    file.nBackupTime = nBackupTime;
    file.nCode = m_nCode;
    file.cipher.key = m_Key;
    // Every generation of a regular file gets a new IV, unlike a delta file's.
    file.cipher.iv = FreshIv();
    if (nScope == 0)
        SharedKey(sPath, file);
    // With a library scope the scope decides the key, and SharedKey was skipped. Flag and key are
    // set together, since the flag names the key the stream is enciphered with.
    if (nScope == kFileLibraryAccount) {
        file.nHeaderFlags = kHeaderAccountKey;
        file.cipher.key = m_AccountKey;
    } else if (nScope == kFileLibrarySystem) {
        file.nHeaderFlags = kHeaderZeroKey;
        file.cipher.key = {};
    }

    SSessionFile& target = step.target;
    target.nApplicationId = kApplicationId;
    target.nDirectoryId = sent.nDirectoryId;
    target.nFileId = sent.nFileId;
    target.nGeneration = sent.generations.empty() ? 1 : sent.generations.back() + 1;
    target.nReplaced = nReplaced;
    target.sName = file.sName;
    target.nFlags = sent.generations.empty() ? kFileNew : 0;
    if (nScope != 0) {
        // The scope's value goes into the flag word as it is, so what the callback returns must be
        // usable as flag bits.
        target.nFlags |= kFileLibraryRequest | nScope;
        ++result.nLibraryRequests;
    } else if (bCandidate) {
        target.nFlags |= kFileLibraryCandidate;
        ++result.nCandidates;
    }
    job.bCode = true;
    // Only noted here: a new file has not been read yet, so Code computes the signatures.
    job.bSignatures = nScope != 0 || bCandidate;
    job.plain = std::move(plain);
    sent.iv = file.cipher.iv;
    sent.nBackupTime = nBackupTime;
    sent.nLibraryScope = nScope;
    // Changes the step's copy. The list reaches m_Files with the answer, and Run later deletes
    // from it when the file is gone.
    if (m_bKeepGenerations)
        sent.generations.push_back(target.nGeneration);
    else
        sent.generations = {target.nGeneration};
}

void CTreeBackup::PlanDelta(SStep& step, SCodeJob& job, Bytes plain, uint64_t nSize, int64_t nBackupTime,
                            const SFileMeta& meta, SRunResult& result)
{
    const std::string& sPath = step.sPath;
    SSentFile& sent = step.sent;
    SClientFile& file = job.file;
    file.sName = Leaf(sPath);
    file.nModifyTime = meta.nModifyTime;
    file.nAttributes = meta.nAttributes;
    file.acl = FromText("mode 0600");
    file.nBackupTime = nBackupTime;
    file.nCode = m_nCode;
    file.cipher.key = m_Key;
    // A delta file keeps the IV of its first generation for all later ones.
    file.cipher.iv = sent.generations.empty() ? FreshIv() : sent.iv;
    SharedKey(sPath, file);

    job.bCode = true;
    job.bDelta = true;
    job.bBase = !sent.generations.empty();
    // The base's values are taken before sent is overwritten with this generation's further down;
    // later they would describe the new generation itself.
    if (job.bBase) {
        job.base.nGeneration = sent.generations.back();
        job.base.nBackupTime = sent.nBackupTime;
        job.base.iv = sent.iv;
    }
    SSessionFile& target = step.target;
    target.nApplicationId = kApplicationId;
    target.nDirectoryId = sent.nDirectoryId;
    target.nFileId = sent.nFileId;
    // With {1, 2} stored this is generation 3 on previous 2; a new file starts at 1 with previous
    // 0.
    target.nGeneration = job.bBase ? job.base.nGeneration + 1 : 1;
    target.nPrevious = job.bBase ? job.base.nGeneration : 0;
    target.nPreviousBackupTime = job.bBase ? job.base.nBackupTime : 0;
    target.sName = file.sName;
    target.nFlags = job.bBase ? 0 : kFileNew;
    job.bSignatures = !AsksForEntry(sPath) && OffersAsCandidate(sPath, nSize);
    if (job.bSignatures) {
        target.nFlags |= kFileLibraryCandidate;
        ++result.nCandidates;
    }
    job.plain = std::move(plain);
    sent.iv = file.cipher.iv;
    sent.nBackupTime = nBackupTime;
    // Appended even when m_bKeepGenerations is off: each delta builds on the one before, so none
    // is replaced and all stay listed.
    sent.generations.push_back(target.nGeneration);
}

// Runs on several coder threads at once. It is const and writes only to the step, the job and the
// compressors, times and reason it is given, and no two calls at the same time may share those.
bool CTreeBackup::Code(SStep& step, SCodeJob& job, CClientCompressors& codecs, SCodecTimes& times,
                       std::string& sWhy) const
{
    std::shared_ptr<const CMappedFile> pMapped;
    const bool bNewFile = !job.sRead.empty();
    if (bNewFile) {
        // The size is still the one from the scan. Mapping is for delta files alone, because the
        // regular path below reads from job.plain.
        if (job.bDelta && step.sent.nSize >= kMapMinimum) {
            auto pFile = std::make_shared<CMappedFile>();
            if (!pFile->Open(job.sRead)) {
                sWhy = "cannot read " + job.sRead;
                return false;
            }
            pMapped = std::move(pFile);
        } else if (!ReadWholeFile(job.sRead, job.plain)) {
            sWhy = "cannot read " + job.sRead;
            return false;
        }
        job.sRead.clear();
    }
    const unsigned char* pData = pMapped ? pMapped->Data() : job.plain.data();
    const size_t nData = pMapped ? pMapped->Size() : job.plain.size();
    // Hash and size come from the bytes really read, as the file may have changed since the scan.
    // For a changed file PrepareChanges has set both.
    if (bNewFile) {
        step.sent.nHash = ContentHash(pData, nData);
        step.sent.nSize = nData;
    }
    if (job.bSignatures)
        step.target.digest = Signature(pData, nData);
    if (job.bDelta) {
        // A delta can only be coded against the contents sent last, so a lost cache file ends the
        // run.
        if (job.bBase && !ReadWholeFile(CachePath(step.sent.nFileId), job.base.plain)) {
            sWhy = "the cache lost the previous contents of " + step.sPath;
            return false;
        }
        if (!EncodeDeltaStream(codecs, job.file, pData, nData, job.bBase ? &job.base : nullptr,
                               step.target.nGeneration, step.stream, sWhy, &times))
            return false;
    } else {
        const Bytes& plain = job.plain;
        if (!RegularStreamHead(job.file, plain.size(), step.stream, sWhy))
            return false;
        // Room for the stream whole: an LZO frame's head and padding, or zlib's worst case.
        step.stream.reserve(step.stream.size() + plain.size() + plain.size() / 1024 + 64);
        CDataEncoder encoder(codecs, job.file.cipher, job.file.nCode);
        // A file of 2.5 MiB is fed as 1, 1 and 0.5 MiB. An empty one is not fed at all and gets
        // what Finish writes.
        for (size_t nAt = 0; nAt < plain.size(); nAt += kReadPiece)
            if (!encoder.Feed(plain.data() + nAt, std::min(kReadPiece, plain.size() - nAt), step.stream, sWhy))
                return false;
        if (!encoder.Finish(step.stream, sWhy))
            return false;
        times.compress += encoder.Times().compress;
        times.cipher += encoder.Times().cipher;
    }
    if (job.bSignatures) {
        // Behind the data: the first signature of the whole contents (the server takes it off).
        const auto first = FirstSignatureOf(pData, nData);
        step.stream.insert(step.stream.end(), first.begin(), first.end());
    }
    if (job.bDelta) {
        // The next delta's base, written while the file goes; in the cache's
        // place once the server has the file.
        step.sCacheNext = CachePath(step.sent.nFileId) + ".next";
        // The task keeps the contents (the mapping, or the buffer moved in,
        // whose bytes stay where they are) until they are written.
        step.cacheWritten = std::async(std::launch::async, [sPath = step.sCacheNext, pMapped,
                                                            contents = std::move(job.plain), pData, nData] {
                                std::ofstream cache(sPath, std::ios::binary | std::ios::trunc);
                                cache.write(reinterpret_cast<const char*>(pData), static_cast<std::streamsize>(nData));
                                return static_cast<bool>(cache);
                            }).share();
    }
    // Assigning an empty buffer gives the memory back, which clear() would not; the stream waiting
    // to be sent is then all that counts towards kAheadBytes.
    job.plain = Bytes();
    job.base.plain = Bytes();
    return true;
}

// The names expected are those of deleted files and of changed regular files, whose change
// replaces a generation; delta files keep theirs. Call it after the run: changed paths are looked
// up with at(), which throws for an unknown one, while deleted ones are no longer in Files() and
// are not looked up.
std::vector<std::string> ExpectedDeleteLogNames(const CTreeBackup& tree, const STreeChange& change)
{
    // For a path without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is
    // the leaf.
    const auto leaf = [](const std::string& sPath) { return sPath.substr(sPath.rfind('/') + 1); };
    std::vector<std::string> names;
    for (const std::string& sPath : change.deleted)
        names.push_back(leaf(sPath));
    for (const std::string& sPath : change.changed)
        if (!tree.Files().at(sPath).bDelta)
            names.push_back(leaf(sPath));
    // Sorted for comparison with another sorted list; equal names from different directories all
    // stay in.
    std::sort(names.begin(), names.end());
    return names;
}

// "b\na\n" gives a and b. The last line counts with or without its line end, and an empty line in
// between is kept as an empty string, which sorts first.
std::vector<std::string> SortedLines(const std::string& sText)
{
    std::vector<std::string> lines;
    size_t nStart = 0;
    while (nStart < sText.size()) {
        size_t nEnd = sText.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = sText.size();
        lines.push_back(sText.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace backupclient
