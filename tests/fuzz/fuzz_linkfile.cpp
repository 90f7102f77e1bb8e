// Arbitrary bytes as a link file: the reader over a real file.  Checked on
// every input: a refusal carries a format error (the file opened and read
// fine, so nothing else may refuse it); an accepted file gives the path
// between the version and the first NUL after it (with a separator added)
// and the four bytes after that NUL as the signed location id; the record
// written again is a file of exactly its fixed size plus the path that
// reads back to the same record, and charges its location that size.
//
// Input: the bytes (only the first 2048 can matter).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extendfs/extfserror.h"
#include "extendfs/linkfile.h"
#include "extendfs/storagelocation.h"
#include "fuzzsupport.h"
#include "ombrixapi/apierror.h"

namespace {

using extendfs::CLinkFile;
using extendfs::CStorageLocation;

[[noreturn]] void Fail(const char* pszWhat, const std::string& sDetail = std::string())
{
    fprintf(stderr, "link file: %s %s\n", pszWhat, sDetail.c_str());
    abort();
}

void PutLittle32(FuzzBytes& bytes, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(n >> (8 * i)));
}

// Seeds: links written by the writer, and one with bytes after the id (a
// longer link rewritten in place by an older writer).
void WriteSeeds(CFuzzSeedWriter& writer)
{
    const struct {
        const char* pszName;
        std::string sPath;
        int64_t nId;
    } kSeeds[] = {
        {"short-path", "/s/", 2},
        {"long-path", "/srv/storage/location-with-a-rather-long-name/", 123456},
        {"negative-id", "/x/", -7},
    };
    for (const auto& seed : kSeeds) {
        FuzzBytes bytes = {'L', 'I', 'N', 'K'};
        PutLittle32(bytes, 1);
        bytes.insert(bytes.end(), seed.sPath.begin(), seed.sPath.end());
        bytes.push_back('\0');
        PutLittle32(bytes, static_cast<uint32_t>(seed.nId));
        writer.Write(seed.pszName, bytes);
        if (seed.nId == 2) {
            bytes.insert(bytes.end(), {'t', 'a', 'i', 'l', '\0'});
            writer.Write("trailing-bytes", bytes);
        }
    }
}

// A directory of this process with a location rooted in it; removed at exit.
struct CScratch {
    std::string sRoot;
    CStorageLocation* pLocation = nullptr;

    CScratch()
    {
        const char* pszTmp = getenv("TMPDIR");
        std::string sTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/qvfuzz_link_XXXXXX";
        if (!mkdtemp(sTemplate.data()))
            Fail("cannot make a scratch directory", sTemplate);
        sRoot = sTemplate + "/";
        pLocation = new CStorageLocation(1, sRoot, 1000, 1 << 30, 0, 0, 0, 0, 0);
    }
    ~CScratch()
    {
        const std::string sCommand = "rm -rf '" + sRoot + "'";
        if (system(sCommand.c_str()) != 0)
            fprintf(stderr, "link file: cannot remove %s\n", sRoot.c_str());
        delete pLocation;
    }
};

CScratch& Scratch()
{
    static CScratch scratch;
    return scratch;
}

void PutFile(const std::string& sPath, const uint8_t* pData, size_t nSize)
{
    FILE* pFile = fopen(sPath.c_str(), "wb");
    if (!pFile || (nSize > 0 && fwrite(pData, 1, nSize, pFile) != nSize) || fclose(pFile) != 0)
        Fail("cannot write the input file", sPath);
}

// What the reader must make of the bytes: false when they are malformed.
bool Expect(const uint8_t* pData, size_t nSize, std::string& sPath, int64_t& nId)
{
    const size_t nSeen = nSize < CLinkFile::kReadBufferSize ? nSize : CLinkFile::kReadBufferSize;
    if (nSeen <= CLinkFile::kFixedSize || memcmp(pData, "LINK", 4) != 0)
        return false;
    uint32_t nVersion = 0, nRawId = 0;
    for (int i = 3; i >= 0; --i)
        nVersion = (nVersion << 8) | pData[4 + i];
    if (nVersion != 1)
        return false;
    const void* pNul = memchr(pData + 8, '\0', nSeen - 8);
    if (!pNul)
        return false;
    const size_t nNul = static_cast<size_t>(static_cast<const uint8_t*>(pNul) - pData);
    if (nNul + 5 > nSeen)
        return false;
    for (int i = 3; i >= 0; --i)
        nRawId = (nRawId << 8) | pData[nNul + 1 + i];
    sPath.assign(reinterpret_cast<const char*>(pData + 8), nNul - 8);
    if (sPath.empty() || sPath.back() != '/')
        sPath += '/';
    nId = static_cast<int32_t>(nRawId);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CScratch& scratch = Scratch();
    const std::string sInput = scratch.sRoot + "input.lnk";
    PutFile(sInput, pData, nSize);

    CLinkFile link;
    link.SetTargetPath("/left/over/");
    link.SetLocationId(99);
    CApiError error;
    std::string sPath;
    int64_t nId = 0;
    const bool bExpected = Expect(pData, nSize, sPath, nId);
    if (!link.Read(sInput.c_str(), error)) {
        if (error.m_nNumber == 0)
            Fail("refused without an error");
        if (!extendfs::IsLinkFormatError(error))
            Fail("refused with an error that is no format error:", error.m_sText);
        if (bExpected)
            Fail("a well-formed link is refused:", error.m_sText);
        return 0;
    }
    if (!bExpected)
        Fail("a malformed link is accepted, path", link.GetTargetPath());
    if (link.GetTargetPath() != sPath || link.GetLocationId() != nId)
        Fail("the record differs from the bytes, path", link.GetTargetPath());

    // Written again: exactly the record's bytes, read back the same.
    const std::string sCopy = scratch.sRoot + "copy.lnk";
    unlink(sCopy.c_str());
    scratch.pLocation->SetUsage(0, 0);
    CApiError writeError;
    if (!link.Write(sCopy.c_str(), *scratch.pLocation, writeError)) {
        if (sPath.size() <= CLinkFile::kMaxTargetPath)
            Fail("a record that fits is not written:", writeError.m_sText);
        if (writeError.m_nNumber == 0)
            Fail("a write refused without an error");
        return 0;
    }
    if (sPath.size() > CLinkFile::kMaxTargetPath)
        Fail("a path over the limit is written");
    const int64_t nExpectedSize = static_cast<int64_t>(CLinkFile::kFixedSize + sPath.size());
    if (scratch.pLocation->GetUsedSize() != nExpectedSize || scratch.pLocation->GetUsedFiles() != 1)
        Fail("the new link's charge differs from its size");
    CLinkFile again;
    CApiError readError;
    if (!again.Read(sCopy.c_str(), readError) || again.GetTargetPath() != sPath || again.GetLocationId() != nId)
        Fail("the rewritten link does not read back to the record:", readError.m_sText);
    return 0;
}
