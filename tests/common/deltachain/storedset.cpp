/*
 * Builds sets of delta chains in memory, writes them below a location root, damages them there,
 * and reads the directory back to judge it. SSetFile is the shared state: the chain says what to
 * write, while the listing and the stubs say what the checks expect. A test runs BuildSet, then
 * optionally RecycleInModel, then WriteSet, and may damage the result before the check. The checks
 * and the size counts start from StoredImages and so see the files as they lie; from the model
 * they take only the ids, the listing and the stubs.
 */
#include "storedset.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "chainoracle.h"
#include "chainwriter.h"
#include "lebytes.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "common/filetree.h"

namespace deltachain {

namespace {

std::string PhysicalPath(const SDeltaChain& chain, CBasicPathManager& pathManager, const std::string& sRoot,
                         int64_t nGeneration)
{
    return sRoot + "/" + GenerationPath(chain, pathManager, nGeneration);
}

bool WriteFile(const std::string& sPath, const Bytes& bytes, std::string& sWhy)
{
    std::error_code ec;
    // An error here is not reported by itself: without the directory the open below fails, and the
    // stream's state then gives the failure.
    std::filesystem::create_directories(std::filesystem::path(sPath).parent_path(), ec);
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) {
        sWhy = "cannot write " + sPath;
        return false;
    }
    return true;
}

}  // namespace

std::string SSetVerdict::Text() const
{
    std::string s;
    for (const std::string& p : problems)
        s += p + "\n";
    for (const std::string& p : orphans)
        s += p + "\n";
    return s;
}

// Each generation is made by changing the one before it, so cur carries over from turn to turn.
// nSize must be above 0 when nCount is above 1, because the position is taken modulo the size.
std::vector<Bytes> SimilarGenerations(size_t nSize, int nCount, size_t nBlock, unsigned nSeed)
{
    std::vector<Bytes> out;
    Bytes cur = Pattern(nSize, nSeed);
    for (int g = 0; g < nCount; ++g) {
        if (g > 0) {
            // With nSize 6000, nBlock 512 and nSeed 31, generation 1 changes byte (7919 + 31) %
            // 6000 = 1950 by XOR 0x41, then grows by 256 + 1 bytes to 6257.
            cur[(static_cast<size_t>(g) * 7919u + nSeed) % cur.size()] ^= static_cast<unsigned char>(0x40 + g);
            if (g % 2 == 1)
                cur.insert(cur.end(), nBlock / 2 + static_cast<size_t>(g), static_cast<unsigned char>(g + nSeed));
            // The shrink comes after the growth of the same turn. In the example generation 3 goes
            // from 6257 to 6516 and then to 6004 bytes, so it ends 253 bytes shorter than
            // generation 2.
            if (g == 3 && cur.size() > 2 * nBlock)
                cur.resize(cur.size() - nBlock);
        }
        out.push_back(cur);
    }
    return out;
}

SStoredSet BuildSet(const SSetOptions& o)
{
    SStoredSet set;
    for (int i = 0; i < o.files; ++i) {
        SChainOptions c;
        c.blockSize = o.blockSize;
        c.version = o.version;
        c.signatures = o.signatures;
        c.redirects = true;
        c.nextLinks = true;
        c.acl = Pattern(64, o.seed + 100u);
        // The sixth id is the file's own; StoredImages later picks the file's generations out of
        // the shared directory by it.
        c.ids = {o.ids[0], o.ids[1], o.ids[2], o.ids[3], o.ids[4], o.firstFileId + i};
        const std::vector<Bytes> plain =
            SimilarGenerations(o.size + static_cast<size_t>(i) * 700, o.generations, o.blockSize,
                               o.seed * 31u + static_cast<unsigned>(i));
        SSetFile file;
        file.chain = BuildChain(plain, c);
        // Relies on BuildChain giving its files in the order of the plain generations; the listing
        // is keyed by the number the chain gave each.
        for (size_t g = 0; g < plain.size(); ++g)
            file.listed[file.chain.files[g].generation] = plain[g];
        set.files.push_back(std::move(file));
    }
    return set;
}

// Changes the model only. A set already written keeps the file under its positive name, which the
// check then reports as one that should be gone.
void RecycleInModel(SSetFile& file, int64_t g)
{
    for (SChainFile& f : file.chain.files) {
        if (f.previous == g)
            f.previous = -g;
        if (f.next == g)
            f.next = -g;
    }
    if (SChainFile* p = file.chain.Find(g))
        p->generation = -g;
    file.listed.erase(g);
}

bool WriteSet(const SStoredSet& set, CBasicPathManager& pathManager, const std::string& sRoot, std::string& sWhy)
{
    // Stops at the first failure; the files written before it stay on storage.
    for (const SSetFile& f : set.files)
        if (!WriteChainUnderRoot(f.chain, pathManager, sRoot, sWhy))
            return false;
    return true;
}

// The listing is left alone, so the check still expects the original bytes of a damaged
// generation. A recycled generation is addressed by its negative number.
bool Corrupt(SSetFile& file, int64_t g, Corruption eKind, CBasicPathManager& pathManager, const std::string& sRoot,
             std::string& sWhy)
{
    SChainFile* p = file.chain.Find(g);
    if (p == nullptr) {
        sWhy = "no generation " + std::to_string(g);
        return false;
    }
    const std::string sPath = PhysicalPath(file.chain, pathManager, sRoot, g);
    switch (eKind) {
    case Corruption::Truncate:
        // The damage fields stay set in the model, so a later call for the same generation adds to
        // them and does not replace them.
        p->damage.truncateBy = 100;
        break;
    case Corruption::FlippedByte:
        p->damage.changedBlock = 0;
        break;
    case Corruption::BrokenLink:
        p->previous = 9999;
        break;
    case Corruption::LoopingLink:
        p->next = g;
        // A master keeps its previous link, so only its next link loops.
        if (!p->master)
            p->previous = g;
        break;
    case Corruption::MissingFile: {
        p->damage.missing = true;
        std::error_code ec;
        // remove also returns false when there was no such file, so removing a generation twice
        // fails the second time.
        if (!std::filesystem::remove(sPath, ec)) {
            sWhy = "cannot remove " + sPath;
            return false;
        }
        return true;
    }
    }
    // The link and data kinds end here: the stored form is made anew from the changed model and
    // replaces the file.
    return WriteFile(sPath, StoredFileBytes(*p), sWhy);
}

bool CorruptStoredFile(const std::string& sPath, Corruption eKind, std::string& sWhy)
{
    std::error_code ec;
    if (eKind == Corruption::MissingFile) {
        if (!std::filesystem::remove(sPath, ec)) {
            sWhy = "cannot remove " + sPath;
            return false;
        }
        return true;
    }
    if (eKind != Corruption::Truncate && eKind != Corruption::FlippedByte) {
        sWhy = "a link fault needs the file's model";
        return false;
    }
    Bytes bytes = ReadFileBytes(sPath);
    const SParsedFile parsed = ParseStoredFile(bytes);
    if (!parsed.present || parsed.headerLength == 0 || bytes.size() <= parsed.headerLength) {
        sWhy = sPath + " holds no data behind a stored header";
        return false;
    }
    if (eKind == Corruption::Truncate) {
        // The cut never reaches into the header: with 40 bytes of data behind it, 40 are cut and
        // not 100.
        const size_t nCut = std::min<size_t>(100, bytes.size() - parsed.headerLength);
        bytes.resize(bytes.size() - nCut);
    } else {
        const size_t nAt = parsed.offsets.size() > 1 ? static_cast<size_t>(parsed.offsets[0]) : parsed.headerLength;
        // The offset was read from the file itself, so it may point past the end.
        if (nAt >= bytes.size()) {
            sWhy = sPath + " has no byte at its first block";
            return false;
        }
        // XOR with a value other than zero is sure to change the byte; a second call on the same
        // file puts the old byte back.
        bytes[nAt] ^= 0x5A;
    }
    return WriteFile(sPath, bytes, sWhy);
}

std::map<int64_t, Bytes> StoredImages(const SSetFile& file, CBasicPathManager& pathManager, const std::string& sRoot)
{
    std::map<int64_t, Bytes> images;
    // Generation 1 serves only to find the directory and need not exist.
    const std::string sAny = PhysicalPath(file.chain, pathManager, sRoot, 1);
    const std::filesystem::path dir = std::filesystem::path(sAny).parent_path();
    std::error_code ec;
    // A directory that cannot be opened sets ec and gives an empty loop, hence an empty map and
    // not an exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        int64_t nId = 0;
        int64_t nGeneration = 0;
        if (!entry.is_regular_file() || !extendfs::ParseStoredName(entry.path().filename().string(), nId, nGeneration))
            continue;
        if (nId == file.chain.ids[5] && nGeneration != 0)
            images[nGeneration] = ReadFileBytes(entry.path().string());
    }
    return images;
}

SCountedBytes CountedBytes(const SSetFile& file, CBasicPathManager& pathManager, const std::string& sRoot,
                           bool bRecycledDeltasCount)
{
    SCountedBytes counted;
    for (const auto& [g, bytes] : StoredImages(file, pathManager, sRoot)) {
        const SParsedFile parsed = ParseStoredFile(bytes);
        if (g > 0)
            counted.protectedBytes += static_cast<int64_t>(parsed.header.fileSize);
        const bool bDelta = (parsed.header.fileFlags & 0x4000) != 0;
        // Example: a live file of 5000 stored bytes, a recycled full file of 4000 and a recycled
        // delta of 600 count 9600 with bRecycledDeltasCount and 9000 without.
        if (g > 0 || !bDelta || bRecycledDeltasCount)
            counted.stored += static_cast<int64_t>(bytes.size());
    }
    return counted;
}

SCountedBytes CountedBytes(const SStoredSet& set, CBasicPathManager& pathManager, const std::string& sRoot,
                           bool bRecycledDeltasCount)
{
    SCountedBytes counted;
    for (const SSetFile& f : set.files) {
        const SCountedBytes one = CountedBytes(f, pathManager, sRoot, bRecycledDeltasCount);
        counted.stored += one.stored;
        counted.protectedBytes += one.protectedBytes;
    }
    return counted;
}

SSetVerdict CheckStoredFile(const SSetFile& file, CBasicPathManager& pathManager, const std::string& sRoot,
                            const BlockDecoder& decoder)
{
    SSetVerdict v;
    const std::string sFile = "file " + std::to_string(file.chain.ids[5]) + ": ";
    const std::map<int64_t, Bytes> images = StoredImages(file, pathManager, sRoot);
    std::set<int64_t> needed;
    for (const auto& [g, plain] : file.listed) {
        if (images.count(g) == 0) {
            v.problems.push_back(sFile + "listed generation " + std::to_string(g) + " is gone");
            // A lost generation marks nothing as needed, so recycled files that only it used are
            // reported as orphans too.
            continue;
        }
        const SExpectedRestore r = RestoreOracle(images, g);
        Bytes restored;
        std::string sWhy;
        bool bDecoded = r.ok;
        // An empty decoder tests false, and the oracle's own plain bytes are compared instead.
        if (r.ok && decoder) {
            for (const SResolvedBlock& block : r.blocks) {
                Bytes one;
                if (!decoder(r.newest, block, one, sWhy)) {
                    bDecoded = false;
                    break;
                }
                Append(restored, one);
            }
        } else if (r.ok) {
            restored = r.plain;
        }
        // One text at most per generation here, for the first stage that failed: restore,
        // decoding, then comparison.
        if (!r.ok)
            v.problems.push_back(sFile + "generation " + std::to_string(g) + " does not restore (" +
                                 (r.errorKey.empty() ? std::string("failure from below") : r.errorKey) + ")");
        else if (!bDecoded)
            v.problems.push_back(sFile + "generation " + std::to_string(g) + " does not decode (" + sWhy + ")");
        else if (restored != plain)
            v.problems.push_back(sFile + "generation " + std::to_string(g) + " restores to other bytes");
        // Its chain: every file the restore reads.
        int64_t nAt = g;
        std::set<int64_t> walked;
        // Runs even after a failed restore, so the bases of a damaged generation do not become
        // orphans as well. It ends at link 0, at a file that is not there, or at a number already
        // walked, which stops a looping link.
        while (nAt != 0 && images.count(nAt) && walked.insert(nAt).second) {
            needed.insert(nAt);
            const SParsedFile parsed = ParseStoredFile(images.at(nAt));
            if ((parsed.header.fileFlags & 0x4000) == 0)
                break;
            // Example: listed 4 links to -3, -3 to 2, and 2 is no delta: 4, -3 and 2 are needed,
            // and a stored -1 would be an orphan.
            nAt = parsed.deltaHeader.previousId;
        }
    }
    for (int64_t g : file.stubs) {
        if (images.count(g) == 0)
            v.problems.push_back(sFile + "link stub " + std::to_string(g) + " is gone");
        else if ((ParseStoredFile(images.at(g)).header.fileFlags & 0xC000) != 0)
            v.problems.push_back(sFile + "link stub " + std::to_string(g) + " still has delta information");
    }
    // The opposite direction: from what lies on storage to what the model allows. It needs the
    // complete set of needed generations, so it runs after the loop over the listing.
    for (const auto& [g, bytes] : images) {
        if (g > 0 && file.listed.count(g) == 0 && file.stubs.count(g) == 0)
            v.problems.push_back(sFile + "generation " + std::to_string(g) + " should be gone");
        if (g < 0 && needed.count(g) == 0)
            v.orphans.push_back(sFile + "recycled generation " + std::to_string(g) + " is an orphan");
    }
    return v;
}

SSetVerdict CheckStoredSet(const SStoredSet& set, CBasicPathManager& pathManager, const std::string& sRoot,
                           const BlockDecoder& decoder)
{
    SSetVerdict v;
    for (const SSetFile& f : set.files) {
        const SSetVerdict one = CheckStoredFile(f, pathManager, sRoot, decoder);
        v.problems.insert(v.problems.end(), one.problems.begin(), one.problems.end());
        v.orphans.insert(v.orphans.end(), one.orphans.begin(), one.orphans.end());
    }
    return v;
}

}  // namespace deltachain
