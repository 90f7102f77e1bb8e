#include "treebackup.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "clientstream.h"
#include "clienttree.h"
#include "restoredfile.h"

namespace backupclient {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadPiece = 1 << 20;

uint64_t Fnv(const unsigned char* p, size_t n, uint64_t nHash = 1469598103934665603ULL)
{
    for (size_t i = 0; i < n; ++i)
        nHash = (nHash ^ p[i]) * 1099511628211ULL;
    return nHash;
}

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
uint64_t ContentHash(const Bytes& bytes)
{
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// 16 bytes of signature of the bytes (two hashes of differing seeds).
std::array<unsigned char, 16> Signature(const unsigned char* p, size_t n)
{
    std::array<unsigned char, 16> sig{};
    const uint64_t a = Fnv(p, n);
    const uint64_t b = Fnv(p, n, 0x9E3779B97F4A7C15ULL);
    for (size_t i = 0; i < 8; ++i) {
        sig[i] = static_cast<unsigned char>(a >> (8 * i));
        sig[8 + i] = static_cast<unsigned char>(b >> (8 * i));
    }
    return sig;
}

// Bytes of a file's beginning that its first signature covers.
constexpr size_t kFirstSignatureBytes = 4096;

}  // namespace

std::array<unsigned char, 16> FullSignature(const Bytes& contents)
{
    return Signature(contents.data(), contents.size());
}

std::array<unsigned char, 16> FirstSignature(const Bytes& contents)
{
    return Signature(contents.data(), std::min(contents.size(), kFirstSignatureBytes));
}

void CTreeBackup::SetLibraryRequests(LibraryScopeOf scopeOf, const std::array<unsigned char, 32>& accountKey)
{
    m_LibraryScopeOf = std::move(scopeOf);
    m_AccountKey = accountKey;
}

void CTreeBackup::SetSharedKeys(LibraryScopeOf keyScopeOf, const std::array<unsigned char, 32>& accountKey)
{
    m_KeyScopeOf = std::move(keyScopeOf);
    m_AccountKey = accountKey;
}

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
    fs::create_directories(m_sCacheDir, ec);
}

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

// The steps a reading thread has made and the session has not sent yet,
// bounded by the bytes of their streams (one step always fits).
class CStepQueue {
public:
    explicit CStepQueue(size_t nMaxBytes) : m_nMaxBytes(nMaxBytes) {}

    // False once the consumer gave up (the step is dropped).
    bool Push(CTreeBackup::SStep&& step)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Room.wait(lock, [&] { return m_bCancelled || m_Steps.empty() || m_nBytes < m_nMaxBytes; });
        if (m_bCancelled)
            return false;
        m_nBytes += step.stream.size();
        m_Steps.push_back(std::move(step));
        m_Ready.notify_one();
        return true;
    }
    // No more steps.
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bClosed = true;
        m_Ready.notify_one();
    }
    // The consumer stops: every Push from now on fails.
    void Cancel()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bCancelled = true;
        m_Steps.clear();
        m_Room.notify_one();
    }
    // False once closed and empty.
    bool Pop(CTreeBackup::SStep& step)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Ready.wait(lock, [&] { return m_bClosed || !m_Steps.empty(); });
        if (m_Steps.empty())
            return false;
        step = std::move(m_Steps.front());
        m_Steps.pop_front();
        m_nBytes -= step.stream.size();
        m_Room.notify_one();
        return true;
    }

private:
    const size_t m_nMaxBytes;
    std::mutex m_Mutex;
    std::condition_variable m_Ready;
    std::condition_variable m_Room;
    std::deque<CTreeBackup::SStep> m_Steps;
    size_t m_nBytes = 0;
    bool m_bClosed = false;
    bool m_bCancelled = false;
};

// Coded streams a reading thread may hold ahead of the session.
constexpr size_t kStepQueueBytes = 64 << 20;

}  // namespace

bool CTreeBackup::Run(CSessionSender& sender, int64_t nBackupTime, SRunResult& result, std::string& sWhy)
{
    const bool bAhead = m_nFilesInFlight > 1 && !m_bStopAtRefusal && !m_BeforeFile;
    sender.SetFilesInFlight(m_bStopAtRefusal ? 1 : m_nFilesInFlight);
    std::set<std::string> seen;
    bool bSent = true;
    if (bAhead) {
        // A thread reads and codes the files while this one sends them.
        CStepQueue queue(kStepQueueBytes);
        SRunResult prepared;
        std::string sPrepareWhy;
        bool bPrepared = false;
        std::thread reader([&] {
            bPrepared = PrepareChanges(nBackupTime, seen, prepared, sPrepareWhy,
                                       [&](SStep&& step) { return queue.Push(std::move(step)); });
            queue.Close();
        });
        SStep step;
        while (queue.Pop(step))
            if (bSent && !SendStep(sender, std::move(step), result, sWhy)) {
                bSent = false;
                queue.Cancel();
            }
        reader.join();
        result.nDirectories += prepared.nDirectories;
        result.nNew += prepared.nNew;
        result.nChanged += prepared.nChanged;
        result.nLibraryRequests += prepared.nLibraryRequests;
        result.nCandidates += prepared.nCandidates;
        if (bSent && !bPrepared) {
            bSent = false;
            sWhy = sPrepareWhy;
        }
    } else {
        bSent = PrepareChanges(nBackupTime, seen, result, sWhy,
                               [&](SStep&& step) { return SendStep(sender, std::move(step), result, sWhy); });
    }
    // Every answer before the deletions, and before a failed run returns.
    const bool bAnswered = sender.Drain();
    for (auto& [sPath, sent] : m_Answered)
        m_Files[sPath] = std::move(sent);
    m_Answered.clear();
    if (!bSent || !bAnswered)
        return false;
    // Files gone: every stored generation, newest first, per directory.
    std::map<int64_t, std::vector<DeleteRequestList>> byDirectory;
    for (auto it = m_Files.begin(); it != m_Files.end();) {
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
        fs::remove(CachePath(it->second.nFileId), ec);
        it = m_Files.erase(it);
    }
    for (const auto& [nDirectory, items] : byDirectory) {
        const auto pAnswer = sender.Delete(kApplicationId, nDirectory, items);
        if (pAnswer->m_Error.m_nNumber != 0)
            result.errors.push_back("delete in directory " + std::to_string(nDirectory) + ": " +
                                    pAnswer->m_Error.m_sText);
        result.nDeleted += pAnswer->m_Items.size();
    }
    return true;
}

bool CTreeBackup::PrepareChanges(int64_t nBackupTime, std::set<std::string>& seen, SRunResult& result,
                                 std::string& sWhy, const std::function<bool(SStep&&)>& emit)
{
    const std::vector<STreeEntry> entries = ScanTree(m_sRoot);
    const auto directory = [&](const std::string& sPath) {
        if (!m_Directories.emplace(sPath, m_nNextDirectory).second)
            return true;
        SStep step;
        step.bDirectory = true;
        step.nDirectoryId = m_nNextDirectory++;
        step.sPath = DirectoryName(sPath);
        ++result.nDirectories;
        return emit(std::move(step));
    };
    // The root holds files too.
    if (!directory(""))
        return false;
    for (const STreeEntry& entry : entries) {
        seen.insert(entry.sPath);
        if (entry.bDirectory) {
            if (!directory(entry.sPath))
                return false;
            continue;
        }
        const std::string sFull = m_sRoot + "/" + entry.sPath;
        auto found = m_Files.find(entry.sPath);
        const bool bNew = found == m_Files.end();
        // A changed file is found by its contents (times of one second say little).
        Bytes plain;
        const bool bDeltaKind =
            (entry.nSize >= kDeltaMinimum && !AsksForEntry(entry.sPath)) || (!bNew && found->second.bDelta);
        bool bRead = false;
        if (bDeltaKind || !bNew) {
            if (!ReadWholeFile(sFull, plain)) {
                sWhy = "cannot read " + sFull;
                return false;
            }
            bRead = true;
            if (!bNew && found->second.nHash == ContentHash(plain) &&
                found->second.nSize == plain.size())
                continue;
        }
        if (m_BeforeFile)
            m_BeforeFile(entry.sPath);
        if (!bRead && !ReadWholeFile(sFull, plain)) {
            sWhy = "cannot read " + sFull;
            return false;
        }
        SStep step;
        step.sPath = entry.sPath;
        SSentFile& sent = step.sent;
        if (bNew) {
            sent.nDirectoryId = m_Directories.at(Parent(entry.sPath));
            sent.nFileId = m_nNextFile++;
            sent.bDelta = entry.nSize >= kDeltaMinimum && !AsksForEntry(entry.sPath);
            ++result.nNew;
        } else {
            sent = found->second;
            ++result.nChanged;
        }
        sent.nHash = ContentHash(plain);
        sent.nSize = plain.size();
        step.nSize = plain.size();
        const SFileMeta meta{entry.nModifyTime, FileAttributesOf(sFull)};
        bool bOk = false;
        if (sent.bDelta) {
            bOk = PrepareDelta(step, std::move(plain), nBackupTime, meta, result, sWhy);
        } else {
            const int64_t nReplaced = bNew || m_bKeepGenerations ? 0 : sent.generations.back();
            bOk = PrepareRegular(step, plain, nReplaced, nBackupTime, meta, result, sWhy);
        }
        if (!bOk || !emit(std::move(step)))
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
    auto answered = [this, sPath = step.sPath, sent = step.sent, pCache = step.pCache, &result,
                     &sWhy](std::unique_ptr<BackupFileW_Response_Msg> pAnswer) {
        if (!Answer(sPath, pAnswer.get(), result, sWhy))
            return false;
        if (pCache) {
            // The contents the next delta is coded on, kept once the server has them.
            std::ofstream cache(CachePath(sent.nFileId), std::ios::binary | std::ios::trunc);
            cache.write(reinterpret_cast<const char*>(pCache->data()), static_cast<std::streamsize>(pCache->size()));
            if (!cache) {
                sWhy = "cannot write the cache";
                return false;
            }
        }
        result.nPlainBytes += sent.nSize;
        m_Answered.emplace_back(sPath, sent);
        return true;
    };
    return sender.SendStreamThen(step.target, step.stream, step.nSize, std::move(answered));
}

bool CTreeBackup::PrepareRegular(SStep& step, const Bytes& plain, int64_t nReplaced, int64_t nBackupTime,
                                 const SFileMeta& meta, SRunResult& result, std::string& sWhy)
{
    const std::string& sPath = step.sPath;
    SSentFile& sent = step.sent;
    const uint64_t nSize = plain.size();
    // A library request: the scope's key, the signatures of the contents.
    const int64_t nScope = m_LibraryScopeOf && nSize > 0 ? m_LibraryScopeOf(sPath) : 0;
    const bool bCandidate = nScope == 0 && OffersAsCandidate(sPath, nSize);
    SClientFile file;
    file.sName = Leaf(sPath);
    file.nModifyTime = meta.nModifyTime;
    file.nAttributes = meta.nAttributes;
    file.acl = FromText("mode 0644");
    file.nBackupTime = nBackupTime;
    file.nCode = m_nCode;
    file.cipher.key = m_Key;
    file.cipher.iv = FreshIv();
    if (nScope == 0)
        SharedKey(sPath, file);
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
        target.nFlags |= kFileLibraryRequest | nScope;
        target.digest = FullSignature(plain);
        ++result.nLibraryRequests;
    } else if (bCandidate) {
        target.nFlags |= kFileLibraryCandidate;
        target.digest = FullSignature(plain);
        ++result.nCandidates;
    }

    if (!RegularStreamHead(file, nSize, step.stream, sWhy))
        return false;
    CDataEncoder encoder(m_Codecs, file.cipher, file.nCode);
    for (size_t nAt = 0; nAt < plain.size(); nAt += kReadPiece)
        if (!encoder.Feed(plain.data() + nAt, std::min(kReadPiece, plain.size() - nAt), step.stream, sWhy))
            return false;
    if (!encoder.Finish(step.stream, sWhy))
        return false;
    if (nScope != 0 || bCandidate) {
        // Behind the data: the first signature (the server takes it off).
        const auto first = FirstSignature(plain);
        step.stream.insert(step.stream.end(), first.begin(), first.end());
    }
    m_Times.compress += encoder.Times().compress;
    m_Times.cipher += encoder.Times().cipher;
    sent.iv = file.cipher.iv;
    sent.nBackupTime = nBackupTime;
    sent.nLibraryScope = nScope;
    if (m_bKeepGenerations)
        sent.generations.push_back(target.nGeneration);
    else
        sent.generations = {target.nGeneration};
    return true;
}

bool CTreeBackup::PrepareDelta(SStep& step, Bytes plain, int64_t nBackupTime, const SFileMeta& meta,
                               SRunResult& result, std::string& sWhy)
{
    const std::string& sPath = step.sPath;
    SSentFile& sent = step.sent;
    SClientFile file;
    file.sName = Leaf(sPath);
    file.nModifyTime = meta.nModifyTime;
    file.nAttributes = meta.nAttributes;
    file.acl = FromText("mode 0600");
    file.nBackupTime = nBackupTime;
    file.nCode = m_nCode;
    file.cipher.key = m_Key;
    file.cipher.iv = sent.generations.empty() ? FreshIv() : sent.iv;
    SharedKey(sPath, file);

    SDeltaBase base;
    const bool bDelta = !sent.generations.empty();
    if (bDelta) {
        base.nGeneration = sent.generations.back();
        base.nBackupTime = sent.nBackupTime;
        base.iv = sent.iv;
        if (!ReadWholeFile(CachePath(sent.nFileId), base.plain)) {
            sWhy = "the cache lost the previous contents of " + sPath;
            return false;
        }
    }
    SSessionFile& target = step.target;
    target.nApplicationId = kApplicationId;
    target.nDirectoryId = sent.nDirectoryId;
    target.nFileId = sent.nFileId;
    target.nGeneration = bDelta ? base.nGeneration + 1 : 1;
    target.nPrevious = bDelta ? base.nGeneration : 0;
    target.nPreviousBackupTime = bDelta ? base.nBackupTime : 0;
    target.sName = file.sName;
    target.nFlags = bDelta ? 0 : kFileNew;
    const bool bCandidate = !AsksForEntry(sPath) && OffersAsCandidate(sPath, plain.size());
    if (bCandidate) {
        target.nFlags |= kFileLibraryCandidate;
        target.digest = FullSignature(plain);
        ++result.nCandidates;
    }
    if (!EncodeDeltaStream(m_Codecs, file, plain, bDelta ? &base : nullptr, target.nGeneration, step.stream, sWhy,
                           &m_Times))
        return false;
    if (bCandidate) {
        // Behind the data: the first signature of the whole contents.
        const auto first = FirstSignature(plain);
        step.stream.insert(step.stream.end(), first.begin(), first.end());
    }
    sent.iv = file.cipher.iv;
    sent.nBackupTime = nBackupTime;
    sent.generations.push_back(target.nGeneration);
    step.pCache = std::make_shared<const Bytes>(std::move(plain));
    return true;
}

std::vector<std::string> ExpectedDeleteLogNames(const CTreeBackup& tree, const STreeChange& change)
{
    const auto leaf = [](const std::string& sPath) { return sPath.substr(sPath.rfind('/') + 1); };
    std::vector<std::string> names;
    for (const std::string& sPath : change.deleted)
        names.push_back(leaf(sPath));
    for (const std::string& sPath : change.changed)
        if (!tree.Files().at(sPath).bDelta)
            names.push_back(leaf(sPath));
    std::sort(names.begin(), names.end());
    return names;
}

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
