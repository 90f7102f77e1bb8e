// Arbitrary bytes as a client registration file ("reg.qv"), through the
// readers over a real file and the header check over a buffer of exactly
// the input's size (so that the sanitizer sees any read past it).  Checked
// on every input: a refusal carries an error; an accepted header leaves the
// cursor at the payload with a length inside the input; an accepted file
// reports the record's type (0 without the magic) and, saved again by the
// same record, is accepted again.
//
// Input: control byte (even: a record of type 0, odd: type 1 keyed with the
// cookie), then the file's bytes (only the first 2048 can matter).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "ombrixapi/apierror.h"
#include "system/streams/cqvregno.h"
#include "common/filetree.h"

namespace {

const unsigned char kFuzzCookie[16] = {0xC0, 0x0C, 0x1E, 0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const char* const kFuzzNumber = "SN-0042-7781";

[[noreturn]] void Fail(const char* pszWhat)
{
    fprintf(stderr, "registration file: %s\n", pszWhat);
    abort();
}

void MakeRecord(CQvRegNo& reg, bool bEncrypted)
{
    reg.SetKey(bEncrypted ? 1 : 0, kFuzzCookie, sizeof(kFuzzCookie));
    reg.SetClientCookie(kFuzzCookie, sizeof(kFuzzCookie));
    reg.SetClientNumber(kFuzzNumber);
}

// A directory of the process for the files, made once and removed at exit.
char g_szWorkDir[] = "/tmp/qvfuzz_regfile_XXXXXX";
char g_szWorkFile[sizeof(g_szWorkDir) + 8];

void RemoveWorkDir()
{
    unlink(g_szWorkFile);
    rmdir(g_szWorkDir);
}

std::string WorkDir()
{
    static const bool bMade = [] {
        if (mkdtemp(g_szWorkDir) == nullptr)
            Fail("no work directory");
        snprintf(g_szWorkFile, sizeof(g_szWorkFile), "%s/reg.qv", g_szWorkDir);
        atexit(RemoveWorkDir);
        return true;
    }();
    (void)bMade;
    return g_szWorkDir;
}

// Seeds: files of both types written by Save, and a bare payload.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    for (int nType = 0; nType < 2; ++nType) {
        CQvRegNo reg;
        MakeRecord(reg, nType == 1);
        CApiError error;
        if (!reg.Save(WorkDir().c_str(), error))
            Fail("a seed could not be saved");
        FuzzBytes seed{static_cast<unsigned char>(nType)};
        FuzzAppend(seed, ReadFileBytes(GetRegFilePath(WorkDir().c_str())));
        writer.Write("type-" + std::to_string(nType), seed);
    }
    FuzzBytes bare(64, 0);
    bare[0] = 0;
    memcpy(bare.data() + 1, kFuzzCookie, 16);
    memcpy(bare.data() + 1 + 32, kFuzzCookie, 16);
    memcpy(bare.data() + 1 + 48, kFuzzNumber, strlen(kFuzzNumber));
    writer.Write("no-magic", bare);
}

void CheckHeaderOverExactBuffer(const CQvRegNo& reg, const uint8_t* pFile, size_t nFile)
{
    if (nFile < 14)
        return;
    std::vector<unsigned char> rest(pFile + 14, pFile + nFile);
    unsigned char* pCursor = rest.data();
    uint32_t nRemaining = static_cast<uint32_t>(rest.size());
    int16_t nType = 0;
    CApiError error;
    if (!reg.CheckHeader(pCursor, nRemaining, nType, error)) {
        if (error.m_nNumber == 0)
            Fail("a header refused without an error");
        return;
    }
    if (pCursor != rest.data() + 48 || nRemaining > rest.size() - 48)
        Fail("an accepted header's payload lies outside the input");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize == 0)
        return 0;
    const bool bEncrypted = (pData[0] & 1) != 0;
    const uint8_t* pFile = pData + 1;
    const size_t nFile = nSize - 1 > CQvRegNo::kBufferSize ? CQvRegNo::kBufferSize : nSize - 1;
    CQvRegNo reg;
    MakeRecord(reg, bEncrypted);
    CheckHeaderOverExactBuffer(reg, pFile, nFile);

    const std::string sDir = WorkDir();
    const std::string sPath = GetRegFilePath(sDir.c_str());
    {
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(pFile), static_cast<std::streamsize>(nFile));
    }
    CApiError error;
    int16_t nType = -1;
    const bool bTypeRead = ReadRegEncryptionType(sDir.c_str(), nType, error);
    if (!bTypeRead && error.m_nNumber == 0)
        Fail("the type reader refused without an error");
    CApiError checkError;
    if (!reg.Check(sDir.c_str(), checkError)) {
        if (checkError.m_nNumber == 0)
            Fail("a file refused without an error");
        return 0;
    }
    if (!bTypeRead || (nType != 0 && nType != reg.EncryptionType))
        Fail("an accepted file's type is not the record's");
    CApiError saveError;
    if (!reg.Save(sDir.c_str(), saveError) || !reg.Check(sDir.c_str(), saveError))
        Fail("the record's own file is not accepted");
    return 0;
}
