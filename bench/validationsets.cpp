/*
 * Prepares a benchmark set and times two ways of working through its bytes: the validator on
 * threads, and openssl, zcat and md5sum as separate processes. GenerateSet has to come first, as
 * it writes the stored files and slice files and fills the set's paths and keys. ValidateSet then
 * opens the stored files by those paths, while CReferences builds shell commands over the slice
 * files and Run times them. Generator and references meet only in the names from SliceBase and in
 * the client key and IV, which must agree.
 */
#include "validationsets.h"

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "activity/validation/storedvalidation.h"
#include "common/backupclient/codedset.h"
#include "common/bytes.h"
#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "benchowner.h"

namespace validationbench {

namespace {

using Clock = std::chrono::steady_clock;

// Text with repeats, as documents and logs have.
Bytes Content(size_t n, unsigned nSeed)
{
    Bytes out;
    // A line has at most 30 bytes, so the last one overshoots n by less than the 64 spare bytes
    // and the buffer never has to grow.
    out.reserve(n + 64);
    // Unsigned arithmetic wraps, so a seed gives the same text on each run. Seed 0 starts x at 1;
    // the first step makes it 1103527590, which writes "entry 2590 amount 130 pending".
    unsigned x = nSeed * 2654435761u + 1;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const std::string s = "entry " + std::to_string(x % 5000) + " amount " + std::to_string((x >> 8) % 977) +
                              ((x & 16) ? " settled\n" : " pending\n");
        out.insert(out.end(), s.begin(), s.end());
    }
    out.resize(n);
    return out;
}

void WriteFile(const std::string& sPath, const Bytes& bytes)
{
    // Opening a file does not create its directories, so the parents must be made first; existing
    // ones are no error.
    std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs one command per slice side by side (through the shell, for the
// redirections); true when every one exits with 0.
bool RunSideBySide(const std::vector<std::string>& commands)
{
    std::vector<pid_t> pids;
    for (const std::string& sCommand : commands) {
        // All children start before the first wait, otherwise the commands would run one after
        // another.
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", sCommand.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and stdio buffers
            // copied from the parent, and 127 makes the command count as failed.
            _exit(127);
        }
        pids.push_back(pid);
    }
    bool bOk = true;
    for (pid_t pid : pids) {
        int nStatus = 0;
        // The wait stands outside the && chain, so later children are still waited for after one
        // has failed. A child ended by a signal counts as failed too.
        waitpid(pid, &nStatus, 0);
        bOk = bOk && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    }
    return bOk;
}

double TimeCommands(const std::vector<std::string>& commands, bool& bOk)
{
    const auto t0 = Clock::now();
    // The run stands left of &&, so the commands run even when bOk is already false, and an
    // earlier failure is kept.
    bOk = RunSideBySide(commands) && bOk;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string SliceBase(const std::string& sSlices, int nSlices, int nSlice)
{
    // The count is part of the name, so slices of several counts can share a directory: slice 2 of
    // 4 is "4_2".
    return sSlices + "/" + std::to_string(nSlices) + "_" + std::to_string(nSlice);
}

}  // namespace

bool GenerateSet(size_t nFiles, size_t nKiB, const std::vector<int>& slices, const SSetPlace& place,
                 const std::string& sRoot, const std::string& sSlices, const backupclient::SClientKeys& clientKeys,
                 SGeneratedSet& set)
{
    backupclient::CClientCompressors codecs;
    std::map<int, std::vector<std::ofstream>> plain, cipher;
    std::map<int, std::vector<gzFile>> gz;
    for (int nSlices : slices) {
        for (int s = 0; s < nSlices; ++s) {
            // The sSlices directory must already exist, as opening these files does not create it.
            const std::string sBase = SliceBase(sSlices, nSlices, s);
            plain[nSlices].emplace_back(sBase + ".plain", std::ios::binary | std::ios::trunc);
            cipher[nSlices].emplace_back(sBase + ".aes", std::ios::binary | std::ios::trunc);
            gz[nSlices].push_back(gzopen((sBase + ".gz").c_str(), "wb6"));
        }
    }
    for (size_t i = 0; i < nFiles; ++i) {
        backupclient::SCodedFileRecipe recipe;
        // Sizes run from half of nKiB KiB to just under one and a half. As 7919 is odd, 1024 files
        // in a row take each of the 1024 steps once. With nKiB 8, file 1 gets 4096 + 751 * 8 =
        // 10104 bytes.
        recipe.plain = Content(nKiB * 512 + (i * 7919 % 1024) * nKiB, static_cast<unsigned>(i));
        recipe.nCode = backupclient::kCodeZlib;
        recipe.eSignature = (i % 2 == 0) ? backupclient::ESignature::Whole : backupclient::ESignature::Pieces;
        Bytes stored;
        backupclient::SCodedLayout layout;
        std::string sWhy;
        if (!backupclient::CodedStoredFile(codecs, clientKeys, recipe, stored, layout, sWhy)) {
            std::fprintf(stderr, "file %zu not coded: %s\n", i, sWhy.c_str());
            return false;
        }
        // File ids start at 1 and go on across directories: with the default first directory, i =
        // 1000 becomes file 1001 in directory 2.
        const StoredFileKey key{place.nAccountId,
                                place.nClientId,
                                place.nSetId,
                                place.nApplicationId,
                                place.nFirstDirectoryId + static_cast<int64_t>(i / kFilesPerDirectory),
                                static_cast<int64_t>(i + 1),
                                1};
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId,
                                  key.nDirectoryId, key.nFileId, key.nGeneration);
        WriteFile(sRoot + "/" + sPath, stored);
        // Paths and keys are appended in step, because ValidateSet uses one index for both.
        set.logical.push_back(sPath);
        set.keys.push_back(key);
        set.nPlainBytes += recipe.plain.size();
        set.nStoredBytes += stored.size();
        for (int nSlices : slices) {
            // Files go to slices in contiguous runs, and s stays below nSlices because i is below
            // nFiles. Ten files in 4 slices fall as 3, 2, 3, 2.
            const size_t s = i * static_cast<size_t>(nSlices) / nFiles;
            plain[nSlices][s].write(reinterpret_cast<const char*>(recipe.plain.data()),
                                    static_cast<std::streamsize>(recipe.plain.size()));
            // Only the enciphered range is copied; the rest of the stored file would not be input
            // for openssl.
            cipher[nSlices][s].write(reinterpret_cast<const char*>(stored.data() + layout.dataOffset),
                                     static_cast<std::streamsize>(layout.dataEnd - layout.dataOffset));
            gzwrite(gz[nSlices][s], recipe.plain.data(), static_cast<unsigned>(recipe.plain.size()));
        }
    }
    // gzclose writes the buffered data and the gzip trailer, without which zcat would report an
    // error. The ofstreams are flushed and closed when their maps go out of scope.
    for (auto& [nSlices, files] : gz)
        for (gzFile f : files)
            gzclose(f);
    return true;
}

bool ValidateSet(const SGeneratedSet& set, int nThreads, const SFileKeySlots& keys, double& dSeconds)
{
    // The workers read keys.front(), so an empty set has to leave here; dSeconds is then not set.
    if (set.keys.empty())
        return false;
    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    CPrintingBenchOwner owner;
    const auto t0 = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < nThreads; ++t)
        workers.emplace_back([&] {
            // Each worker has its own validator, while the owner is shared. Account and box come
            // from the first key, so the whole set must belong to one pair, as GenerateSet's sets
            // do.
            CStoredFileValidator validator(&owner, &g_sPathManager, keys, set.keys.front().nAccountId,
                                           set.keys.front().nBoxId);
            // The atomic increment hands each index to one worker; a worker stops at its first
            // index past the end.
            for (size_t i = next++; i < set.logical.size(); i = next++) {
                CApiError error;
                extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(
                    set.logical[i].c_str(),
                    extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error);
                if (pFile == nullptr) {
                    // Only the first failure of the run is printed; later ones are just counted
                    // and the worker goes on.
                    if (failures++ == 0)
                        std::fprintf(stderr, "%s: %s\n", set.logical[i].c_str(), error.m_sText.c_str());
                    continue;
                }
                QvDataReaderRef* pHolder = QvDataReaderRef::Create(pFile);
                SValidatedGeneration out;
                if (!validator.CheckStoredFile(set.keys[i], set.logical[i], pHolder, out, error)) {
                    if (failures++ == 0)
                        std::fprintf(stderr, "%s: %s\n", set.logical[i].c_str(), error.m_sText.c_str());
                }
                pHolder->Release();
            }
        });
    // The workers hold references to this function's locals, so they must be joined before it
    // returns, and before the time is taken.
    for (std::thread& worker : workers)
        worker.join();
    dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return failures.load() == 0;
}

CReferences::CReferences(const std::string& sSlices, int nSlices, const backupclient::SClientKeys& clientKeys)
{
    // GenerateSet leaves the recipe's IV at its default, so a default recipe yields the IV the
    // files were written with.
    const std::array<unsigned char, 16> iv = backupclient::SCodedFileRecipe{}.iv;
    const std::string sKey = ToHex(clientKeys.client.data(), clientKeys.client.size()), sIv = ToHex(iv.data(), iv.size());
    for (int s = 0; s < nSlices; ++s) {
        const std::string sBase = SliceBase(sSlices, nSlices, s);
        // With -nopad openssl neither checks nor strips padding, which the joined data of many
        // files has at each file's end.
        m_OpenSsl.push_back("openssl enc -d -aes-256-cbc -nopad -K " + sKey + " -iv " + sIv + " -in " + sBase +
                            ".aes -out /dev/null");
        m_Zcat.push_back("zcat " + sBase + ".gz > /dev/null");
        m_Md5.push_back("md5sum " + sBase + ".plain > /dev/null");
    }
}

SReferenceSeconds CReferences::Run(bool& bOk) const
{
    SReferenceSeconds out;
    // The programs run one after another, so they do not compete with each other for the
    // processors.
    out.dOpenSsl = TimeCommands(m_OpenSsl, bOk);
    out.dZcat = TimeCommands(m_Zcat, bOk);
    out.dMd5 = TimeCommands(m_Md5, bOk);
    return out;
}

}  // namespace validationbench
