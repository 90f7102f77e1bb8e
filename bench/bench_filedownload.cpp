// One single-file download of the file-restore manager: a regular stored
// generation (AES-256 under the client's key, zlib, signed) prepared by the
// workers' preparation into its download buffer (which spills, enciphered,
// to a temporary file past the first mebibyte) and read back whole in
// pieces of 1 MiB, against
//   openssl enc -d -aes-256-cbc | zcat > /dev/null
// over the same plain bytes compressed with gzip -6 and enciphered with the
// same key, in the same run.  Both read from a warm page cache.
//
// ratio = download time / reference time (larger is slower).  MB/s counts
// plain bytes (10^6 bytes per MB).
//
// The download deciphers and inflates as the pipeline does and also enciphers
// the contents into its spill file and deciphers them again on reading; it
// still ends a little ahead of the two processes, which zcat's inflation
// bounds (not profiled).
//
// Usage: bench_filedownload [--mib N] [--dir DIR]
//   defaults: 1024 MiB, a directory below /tmp
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "benchratio.h"
#include "common/backupclient/codedset.h"
#include "common/overridesettings.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "system/filerestore/downloadprepare.h"
#include "system/filerestore/filerestoremanager.h"
#include "system/streams/restorespoolfile.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr FileRestoreKey kKey{3, 4, 5, 1, 6, 7, 1};
constexpr size_t kPiece = 1 << 20;

class CTempSettings : public COverrideSettings {
public:
    explicit CTempSettings(std::string sDir) : m_sDir(std::move(sDir)) {}
    std::string GetTempDir() const override { return m_sDir; }

private:
    std::string m_sDir;
};

// Text with repeats, as documents and logs have (about 5 to 1 under zlib).
Bytes Content(size_t n)
{
    Bytes out;
    out.reserve(n + 64);
    unsigned x = 2654435761u;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const std::string s = "entry " + std::to_string(x % 5000) + " amount " + std::to_string((x >> 8) % 977) +
                              ((x & 16) ? " settled\n" : " pending\n");
        out.insert(out.end(), s.begin(), s.end());
    }
    out.resize(n);
    return out;
}

bool WriteFile(const std::string& sPath, const unsigned char* p, size_t n)
{
    std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
    return out.good();
}

std::string Hex(const unsigned char* p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kDigits[p[i] >> 4]);
        s.push_back(kDigits[p[i] & 15]);
    }
    return s;
}

bool Run(const std::string& sCommand)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", sCommand.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

// The preparation as a worker runs it, then one download read whole and
// compared with the plain bytes; false with the error on any failure.
bool Download(CFileRestoreManager& manager, const backupclient::SClientKeys& keys, const Bytes& plain,
              double& dSeconds, int64_t& nStored)
{
    auto pRequest = std::make_shared<SFileRestoreRequest>();
    pRequest->pBuffer = std::make_shared<CRestoreSpoolFile>();
    pRequest->nRequestType = 8;
    std::memcpy(pRequest->clientKey, keys.client.data(), kFileRestoreKeyLength);
    std::memcpy(pRequest->accountKey, keys.account.data(), kFileRestoreKeyLength);
    CRestoreSpoolFile& buffer = *pRequest->pBuffer;
    std::vector<unsigned char> piece(kPiece);
    CApiError error;
    const auto t0 = Clock::now();
    bool bOk = buffer.OpenForWrite(error) && PrepareRequestData(manager, kKey, *pRequest, error);
    CApiError closeError;
    bOk = buffer.Close(closeError) && bOk;
    bOk = bOk && buffer.OpenForRead(error);
    size_t nRead = 0;
    while (bOk) {
        const int n = buffer.Read(piece.data(), kPiece, error, static_cast<int64_t>(nRead));
        if (n < 0)
            bOk = false;
        if (n <= 0)
            break;
        if (nRead + static_cast<size_t>(n) > plain.size() ||
            std::memcmp(piece.data(), plain.data() + nRead, static_cast<size_t>(n)) != 0) {
            std::fprintf(stderr, "the download differs from the plain bytes near %zu\n", nRead);
            return false;
        }
        nRead += static_cast<size_t>(n);
    }
    bOk = buffer.Close(closeError) && bOk;
    dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    nStored = pRequest->nStoredBytes;
    if (!bOk) {
        std::fprintf(stderr, "download failed: %s %s\n", error.m_sText.c_str(), closeError.m_sText.c_str());
        return false;
    }
    if (nRead != plain.size()) {
        std::fprintf(stderr, "the download is %zu bytes, not %zu\n", nRead, plain.size());
        return false;
    }
    if (buffer.GetSpillPath().empty()) {
        std::fprintf(stderr, "the download did not spill\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    size_t nMiB = 1024;
    std::string sDir = "/tmp/qvbench_filedownload_" + std::to_string(getpid());
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string sArg = argv[i];
        if (sArg == "--mib")
            nMiB = std::strtoul(argv[i + 1], nullptr, 10);
        else if (sArg == "--dir")
            sDir = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: %s [--mib N] [--dir DIR]\n", argv[0]);
            return 2;
        }
    }
    const std::string sRoot = sDir + "/loc1";
    std::filesystem::create_directories(sRoot + "/data");
    std::filesystem::create_directories(sDir + "/temp");
    CTempSettings settings(sDir + "/temp/");
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, sRoot, 1000000, 1LL << 42, 0, 0, 0, 0, 0), {});

    backupclient::SClientKeys keys;
    for (size_t i = 0; i < keys.client.size(); ++i) {
        keys.client[i] = static_cast<unsigned char>(0x41 + 3 * i);
        keys.account[i] = static_cast<unsigned char>(0xA7 - i);
    }
    // Untimed: the stored generation and the reference's file.
    const Bytes plain = Content(nMiB << 20);
    backupclient::CClientCompressors codecs;
    backupclient::SCodedFileRecipe recipe;
    recipe.plain = plain;
    recipe.nCode = backupclient::kCodeZlib;
    Bytes stored;
    std::string sWhy;
    if (!backupclient::CodedStoredFile(codecs, keys, recipe, stored, sWhy)) {
        std::fprintf(stderr, "not coded: %s\n", sWhy.c_str());
        return 1;
    }
    recipe.plain.clear();
    std::string sLogical;
    g_sPathManager.GetSetPath(sLogical, kKey[0], kKey[1], kKey[2], kKey[3], kKey[4], kKey[5], kKey[6]);
    if (!WriteFile(sRoot + "/" + sLogical, stored.data(), stored.size())) {
        std::fprintf(stderr, "the stored file was not written\n");
        return 1;
    }
    const size_t nStoredFile = stored.size();
    stored.clear();
    stored.shrink_to_fit();
    const std::string sGz = sDir + "/reference.gz";
    gzFile gz = gzopen(sGz.c_str(), "wb6");
    for (size_t n = 0; n < plain.size(); n += kPiece)
        gzwrite(gz, plain.data() + n, static_cast<unsigned>(std::min(kPiece, plain.size() - n)));
    gzclose(gz);
    const unsigned char iv[16] = {0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98,
                                  0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F, 0x10};
    const std::string sCipher = " -aes-256-cbc -K " + Hex(keys.client.data(), 32) + " -iv " + Hex(iv, 16);
    const std::string sEnc = sDir + "/reference.gz.aes";
    if (!Run("openssl enc" + sCipher + " -in " + sGz + " -out " + sEnc)) {
        std::fprintf(stderr, "openssl enc failed\n");
        return 1;
    }
    const std::string sReference = "openssl enc -d" + sCipher + " -in " + sEnc + " | zcat > /dev/null";

    CFileRestoreManager manager;
    std::printf("single-file download of %zu MiB (zlib, AES-256, %zu stored bytes) against openssl enc -d | zcat\n",
                nMiB, nStoredFile);
    // Warm-up of both (page cache, the plug-ins, the temporary directory).
    double dDownload = 0;
    int64_t nStored = 0;
    if (!Download(manager, keys, plain, dDownload, nStored) || !Run(sReference))
        return 1;
    if (!Download(manager, keys, plain, dDownload, nStored))
        return 1;
    const auto t0 = Clock::now();
    if (!Run(sReference)) {
        std::fprintf(stderr, "the reference failed\n");
        return 1;
    }
    const double dReference = std::chrono::duration<double>(Clock::now() - t0).count();
    const double dMB = static_cast<double>(plain.size()) / 1e6;
    std::printf("| plain MiB | stored bytes read | download s | MB/s | reference s | MB/s | ratio |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    std::printf("| %zu | %lld | %.3f | %.1f | %.3f | %.1f | %.2f |\n", nMiB, static_cast<long long>(nStored),
                dDownload, dMB / dDownload, dReference, dMB / dReference, dDownload / dReference);
    manager.Stop();
    g_sPathManager.GetExtendFS()->ClearLocations();
    std::filesystem::remove_all(sDir);
    PrintRatioLine("single-file download, " + std::to_string(nMiB) + " MiB", "openssl enc -d | zcat",
                   dDownload / dReference);
    return 0;
}
