#include "restoretree.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "clienttree.h"
#include "restoredfile.h"

namespace backupclient {

namespace fs = std::filesystem;

STreeState CurrentState(const CTreeBackup& tree)
{
    STreeState state;
    state.directories = tree.Directories();
    for (const auto& [sPath, sent] : tree.Files())
        state.files.push_back(SStateFile{sPath, sent.nDirectoryId, sent.nFileId, sent.generations.back()});
    return state;
}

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
        if (stream.bError) {
            errors.push_back(f.sPath + ": " + stream.sError);
            continue;
        }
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

std::vector<std::string> TreeDifferences(const std::string& sExpected, const std::string& sActual)
{
    std::vector<std::string> lines;
    const std::vector<STreeEntry> expected = ScanTree(sExpected);
    const std::vector<STreeEntry> actual = ScanTree(sActual);
    std::map<std::string, const STreeEntry*> byPath;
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
        if (e.nSize != a.nSize || !ReadWholeFile(sExpected + "/" + e.sPath, want) ||
            !ReadWholeFile(sActual + "/" + e.sPath, got) || want != got)
            lines.push_back(e.sPath + ": contents differ");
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
