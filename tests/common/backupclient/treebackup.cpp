#include "treebackup.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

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

bool CTreeBackup::Run(CSessionSender& sender, int64_t nBackupTime, SRunResult& result, std::string& sWhy)
{
    sender.SetFilesInFlight(m_bStopAtRefusal ? 1 : m_nFilesInFlight);
    std::set<std::string> seen;
    const bool bSent = SendChanges(sender, nBackupTime, seen, result, sWhy);
    // Every answer before the deletions, and before a failed run returns.
    const bool bAnswered = sender.Drain();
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

bool CTreeBackup::SendChanges(CSessionSender& sender, int64_t nBackupTime, std::set<std::string>& seen,
                              SRunResult& result, std::string& sWhy)
{
    const std::vector<STreeEntry> entries = ScanTree(m_sRoot);
    // The root holds files too.
    if (m_Directories.emplace("", m_nNextDirectory).second) {
        sender.Directory(kApplicationId, m_nNextDirectory++, DirectoryName(""));
        ++result.nDirectories;
    }
    for (const STreeEntry& entry : entries) {
        seen.insert(entry.sPath);
        if (entry.bDirectory) {
            if (m_Directories.emplace(entry.sPath, m_nNextDirectory).second) {
                sender.Directory(kApplicationId, m_nNextDirectory++, DirectoryName(entry.sPath));
                ++result.nDirectories;
            }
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
            if (!bNew && found->second.nHash == Fnv(plain.data(), plain.size()) &&
                found->second.nSize == plain.size())
                continue;
        }
        if (m_BeforeFile)
            m_BeforeFile(entry.sPath);
        if (!bRead && !ReadWholeFile(sFull, plain)) {
            sWhy = "cannot read " + sFull;
            return false;
        }
        SSentFile sent;
        if (bNew) {
            sent.nDirectoryId = m_Directories.at(Parent(entry.sPath));
            sent.nFileId = m_nNextFile++;
            sent.bDelta = entry.nSize >= kDeltaMinimum && !AsksForEntry(entry.sPath);
            ++result.nNew;
        } else {
            sent = found->second;
            ++result.nChanged;
        }
        sent.nHash = Fnv(plain.data(), plain.size());
        sent.nSize = plain.size();
        const SFileMeta meta{entry.nModifyTime, FileAttributesOf(sFull)};
        bool bOk = false;
        if (sent.bDelta) {
            bOk = SendDelta(sender, entry.sPath, std::move(sent), std::move(plain), nBackupTime, meta, result, sWhy);
        } else {
            const int64_t nReplaced = bNew || m_bKeepGenerations ? 0 : sent.generations.back();
            bOk = SendRegular(sender, entry.sPath, std::move(sent), plain, nReplaced, nBackupTime, meta, result,
                              sWhy);
        }
        if (!bOk)
            return false;
    }
    return true;
}

void CTreeBackup::Record(const std::string& sPath, const SSentFile& sent, SRunResult& result)
{
    result.nPlainBytes += sent.nSize;
    m_Files[sPath] = sent;
}

bool CTreeBackup::SendRegular(CSessionSender& sender, const std::string& sPath, SSentFile sent, const Bytes& plain,
                              int64_t nReplaced, int64_t nBackupTime, const SFileMeta& meta, SRunResult& result,
                              std::string& sWhy)
{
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

    SSessionFile target;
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

    Bytes head;
    if (!RegularStreamHead(file, nSize, head, sWhy))
        return false;
    CDataEncoder encoder(m_Codecs, file.cipher, file.nCode);
    Bytes out = std::move(head);
    bool bBegun = false;
    // Coded a piece at a time, and sent while it is coded, as a client
    // reading the file would.
    for (size_t nAt = 0; nAt < plain.size(); nAt += kReadPiece) {
        const size_t n = std::min(kReadPiece, plain.size() - nAt);
        if (!encoder.Feed(plain.data() + nAt, n, out, sWhy))
            return false;
        if (out.size() > static_cast<size_t>(kMaxFileBlock)) {
            if (bBegun)
                sender.More(out);
            else
                sender.Begin(target, out);
            bBegun = true;
            out.clear();
        }
    }
    if (!encoder.Finish(out, sWhy))
        return false;
    if (nScope != 0 || bCandidate) {
        // Behind the data: the first signature (the server takes it off).
        const auto first = FirstSignature(plain);
        out.insert(out.end(), first.begin(), first.end());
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
    auto answered = [this, sPath, sent, &result, &sWhy](std::unique_ptr<BackupFileW_Response_Msg> pAnswer) {
        if (!Answer(sPath, pAnswer.get(), result, sWhy))
            return false;
        Record(sPath, sent, result);
        return true;
    };
    return bBegun ? sender.FinishThen(out, nSize, std::move(answered))
                  : sender.SendStreamThen(target, out, nSize, std::move(answered));
}

bool CTreeBackup::SendDelta(CSessionSender& sender, const std::string& sPath, SSentFile sent, Bytes plain,
                            int64_t nBackupTime, const SFileMeta& meta, SRunResult& result, std::string& sWhy)
{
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
    SSessionFile target;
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
    Bytes stream;
    if (!EncodeDeltaStream(m_Codecs, file, plain, bDelta ? &base : nullptr, target.nGeneration, stream, sWhy,
                           &m_Times))
        return false;
    if (bCandidate) {
        // Behind the data: the first signature of the whole contents.
        const auto first = FirstSignature(plain);
        stream.insert(stream.end(), first.begin(), first.end());
    }
    sent.iv = file.cipher.iv;
    sent.nBackupTime = nBackupTime;
    sent.generations.push_back(target.nGeneration);
    const uint64_t nSize = plain.size();
    // The contents the next delta is coded on, kept once the server has them.
    auto pPlain = std::make_shared<const Bytes>(std::move(plain));
    auto answered = [this, sPath, sent, pPlain, &result, &sWhy](std::unique_ptr<BackupFileW_Response_Msg> pAnswer) {
        if (!Answer(sPath, pAnswer.get(), result, sWhy))
            return false;
        std::ofstream cache(CachePath(sent.nFileId), std::ios::binary | std::ios::trunc);
        cache.write(reinterpret_cast<const char*>(pPlain->data()), static_cast<std::streamsize>(pPlain->size()));
        if (!cache) {
            sWhy = "cannot write the cache";
            return false;
        }
        Record(sPath, sent, result);
        return true;
    };
    return sender.SendStreamThen(target, stream, nSize, std::move(answered));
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
