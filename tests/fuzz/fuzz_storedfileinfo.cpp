// Arbitrary bytes as the byte form of a stored file's description.  Checked
// on every input: a refusal (0) comes exactly when the input is shorter
// than 74 bytes or holds no 0 unit of the name at an even offset from 72,
// and leaves the record unchanged; an accepted form takes exactly up to that
// 0 unit, and the record serialises within the size it reports and parses
// back to the same fields and name.
//
// Input: the bytes (at most 8,192 are used).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "extendfs/storedfileinfo.h"
#include "fuzzsupport.h"

namespace {

using extendfs::CStoredFileInfo;

[[noreturn]] void Fail(const char* pszWhat, size_t nResult)
{
    fprintf(stderr, "stored file description: %s (result %zu)\n", pszWhat, nResult);
    abort();
}

// The bytes the byte form takes: up to the first 0 unit of the name, or 0
// when there is none inside the input.
size_t ExpectedLength(const std::vector<unsigned char>& input)
{
    for (size_t nAt = 72; nAt + 2 <= input.size(); nAt += 2) {
        if (input[nAt] == 0 && input[nAt + 1] == 0)
            return nAt + 2;
    }
    return 0;
}

bool SameFields(const CStoredFileInfo& a, const CStoredFileInfo& b)
{
    return a.FileId == b.FileId && a.Attributes == b.Attributes && a.BackupTime == b.BackupTime &&
           a.Flags == b.Flags && a.FileSize == b.FileSize && a.StreamSize == b.StreamSize &&
           a.FileTimeLow == b.FileTimeLow && a.FileTimeHigh == b.FileTimeHigh && a.Generation == b.Generation &&
           a.Extra1 == b.Extra1 && a.Extra2 == b.Extra2 && a.HeaderFlags == b.HeaderFlags &&
           memcmp(a.Iv, b.Iv, sizeof(a.Iv)) == 0;
}

// Seeds: descriptions with an empty name, a plain name and a name with
// characters of two, three and four UTF-8 bytes, written by Serialize.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    const char* const names[] = {"", "file.txt", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"};
    int nSeed = 0;
    for (const char* pszName : names) {
        CStoredFileInfo info;
        info.FileId = 1000 + nSeed;
        info.FileSize = 123456789;
        info.Generation = 3;
        info.HeaderFlags = 8;
        info.Name = pszName;
        FuzzBytes bytes(info.GetSerializedSize());
        info.Serialize(bytes.data(), bytes.size());
        writer.Write("name-" + std::to_string(nSeed++), bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // An exact copy, so that a read past the input is caught.
    std::vector<unsigned char> input(pData, pData + (nSize > 8192 ? 8192 : nSize));
    CStoredFileInfo info;
    info.FileId = -77;
    info.Name = "unchanged";
    const size_t nTaken = info.Parse(input.data(), input.size());
    if (nTaken != ExpectedLength(input))
        Fail("the bytes taken are not those up to the name's 0 unit", nTaken);
    if (nTaken == 0) {
        if (info.FileId != -77 || info.Name != "unchanged")
            Fail("a refused input changed the record", nTaken);
        return 0;
    }

    const size_t nSerialized = info.GetSerializedSize();
    std::vector<unsigned char> out(nSerialized);
    if (info.Serialize(out.data(), out.size()) != nSerialized)
        Fail("the record does not serialise within its size", nSerialized);
    CStoredFileInfo back;
    if (back.Parse(out.data(), out.size()) != nSerialized || !SameFields(info, back))
        Fail("the serialised record does not parse back to its fields", nSerialized);
    if (memcmp(out.data(), input.data(), 72) != 0)
        Fail("the fixed part does not serialise back to its bytes", nSerialized);
    // Names are compared after one more round: a unit that UTF-8 cannot
    // carry alone (a lone surrogate) may come back as another text once.
    std::vector<unsigned char> again(back.GetSerializedSize());
    if (back.Serialize(again.data(), again.size()) != again.size())
        Fail("the parsed record does not serialise within its size", again.size());
    CStoredFileInfo third;
    if (third.Parse(again.data(), again.size()) != again.size() || third.Name != back.Name)
        Fail("the name does not read back the same", again.size());
    return 0;
}
