// Arbitrary bytes as the newest delta file of a standby disk, opened for
// block access over a real file.  Checked on every input: a refusal carries
// an error; an opened file gives a first disk block of -1 to 15; every
// block looked up is found (in the file itself: it has no older
// generation) or refused with an error, and a block read either fails with
// an error or returns at most what the caller's memory and a transfer
// hold.
//
// Input: the file's bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "activity/vdractivity/vdrdeltarestorer.h"
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "fuzzsupport.h"
#include "ombrixapi/apierror.h"

namespace {

constexpr int64_t kBuffer = 66560;
// Lookups tried per input.
constexpr int64_t kLookups = 64;

[[noreturn]] void Fail(const char* pszWhat, const std::string& sDetail = std::string())
{
    fprintf(stderr, "standby delta reader: %s %s\n", pszWhat, sDetail.c_str());
    abort();
}

// Seeds: a master of every delta header length and info form, with and
// without a disk image ACL record, signatures and size-0 redirects.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    Bytes plain = Pattern(4096 * 5 + 100, 3);
    std::copy_n(plain.begin(), 4096, plain.begin() + 2 * 4096);
    for (int nVersion : {10, 12, 23}) {
        deltachain::SChainOptions options;
        options.version = nVersion;
        options.redirects = true;
        options.signatures = nVersion == 23;
        if (nVersion != 10)
            options.acl = deltachain::DiskImageAclRecord(3, 1);
        const deltachain::SDeltaChain chain = deltachain::BuildChain({plain}, options);
        const Bytes bytes = deltachain::StoredFileBytes(chain.files[0]);
        writer.Write("master-v" + std::to_string(nVersion), FuzzBytes(bytes.begin(), bytes.end()));
    }
}

// A storage location below a directory of this process; removed at exit.
struct CScratch {
    std::string sRoot;
    CPathManager paths;
    std::string sFile;

    CScratch()
    {
        const char* pszTmp = getenv("TMPDIR");
        std::string sTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/qvfuzz_vdr_XXXXXX";
        if (!mkdtemp(sTemplate.data()))
            Fail("cannot make a scratch directory", sTemplate);
        sRoot = sTemplate;
        std::filesystem::create_directories(sRoot + "/data");
        paths.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, sRoot, 1000000, 1LL << 40, 0, 0, 0, 0, 0), {});
        std::string sLogical;
        paths.GetSetPath(sLogical, 1, 1, 1, 1, 1, 1, 1);
        sFile = sRoot + "/" + sLogical;
        std::filesystem::create_directories(std::filesystem::path(sFile).parent_path());
    }
    ~CScratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(sRoot, ignored);
    }
};

CScratch& Scratch()
{
    static CScratch scratch;
    return scratch;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CScratch& scratch = Scratch();
    FILE* pFile = fopen(scratch.sFile.c_str(), "wb");
    if (!pFile || (nSize > 0 && fwrite(pData, 1, nSize, pFile) != nSize) || fclose(pFile) != 0)
        Fail("cannot write the input file", scratch.sFile);

    CVDRDeltaRestorer restorer(nullptr, 0, nullptr, 2, &scratch.paths);
    StoredFileKey key;
    key.nAccountId = key.nBoxId = key.nSetId = key.nApplicationId = key.nDirectoryId = key.nFileId = 1;
    key.nGeneration = 1;
    CApiError error;
    if (!restorer.Open(key, kRestoreBlockAccess, error, nullptr, 0)) {
        if (error.m_nNumber == 0)
            Fail("open refused without an error");
        return 0;
    }
    CVDRDeltaReader* pTop = restorer.GetTopDeltaReader(error);
    if (pTop == nullptr)
        Fail("opened without a reader", error.m_sText);
    if (pTop->GetFirstDiskBlock() < -1 || pTop->GetFirstDiskBlock() > 15)
        Fail("first disk block out of range", std::to_string(pTop->GetFirstDiskBlock()));
    std::vector<unsigned char> memory(kBuffer);
    const int64_t nEntries = pTop->GetEntryCount();
    for (int64_t n = 0; n < nEntries && n < kLookups; ++n) {
        error.Clear();
        int64_t nOpen = 0, nBlock = 0;
        int32_t nIndex = 0;
        CVDRDeltaReader* pReader = restorer.LocateBlock(n, nOpen, nBlock, nIndex, error);
        if (pReader == nullptr) {
            if (error.m_nNumber == 0)
                Fail("lookup refused without an error");
            // Only close, open and destruction are meant after a failed
            // lookup.
            return 0;
        }
        if (nIndex < 0 || nIndex >= nOpen)
            Fail("reader index outside the chain");
        SVDRBlockBuffer buffer{memory.data(), kBuffer, -1};
        if (!pReader->ReadBlock(nBlock, buffer, error, false)) {
            if (error.m_nNumber == 0)
                Fail("read refused without an error");
            continue;
        }
        if (buffer.nSize < 0 || buffer.nSize > CVDRDeltaReader::kMaxStoredBlock)
            Fail("block size beyond the limit", std::to_string(buffer.nSize));
    }
    return 0;
}
