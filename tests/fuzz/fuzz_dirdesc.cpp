// Arbitrary bytes as a directory description file: the checks and the body
// parser.  Checked on every input: a refusal carries an error and leaves the
// record empty; an accepted file, encoded again as its version and as the
// current version, is accepted again and gives the same bytes once more;
// every cut of such an encoding is refused.
//
// Input: the bytes (only the first 32768 can matter).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "extendfs/dirdesc.h"
#include "fuzzsupport.h"
#include "ombrixapi/apierror.h"

namespace {

[[noreturn]] void Fail(const char* pszWhat, int nVersion)
{
    fprintf(stderr, "directory description: %s (version %d)\n", pszWhat, nVersion);
    abort();
}

// Seeds: a description of each version, written by the encoder.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    CDirDesc desc(nullptr);
    desc.flags = 0x0C;
    desc.syncTime = 1700000000;
    desc.headerValue3 = 0x1005;
    for (int i = 0; i < 5; ++i) {
        desc.stats.firstSizes[i] = (int64_t{1} << 33) + i;
        desc.stats.counts[i] = 10 + i;
        desc.trailerValues[i] = -i;
    }
    desc.text1 = "Documents";
    desc.text3 = "x";
    for (int nVersion : {1, 2, 3}) {
        const std::vector<unsigned char> file = desc.BuildFile(nVersion);
        writer.Write("version-" + std::to_string(nVersion), FuzzBytes(file.begin(), file.end()));
    }
}

// Parses an encoding of the record and checks it gives the same bytes.
void CheckEncoding(const CDirDesc& desc, int nVersion)
{
    const std::vector<unsigned char> file = desc.BuildFile(nVersion);
    if (static_cast<int>(file.size()) != desc.FileSize(nVersion))
        Fail("the encoding's size differs from FileSize", nVersion);
    CDirDesc again(nullptr);
    CApiError error;
    if (!again.ParseFile(file.data(), file.size(), error) || again.BuildFile(nVersion) != file)
        Fail("an encoding does not parse back to itself", nVersion);
    for (size_t nCut = file.size() > 200 ? file.size() - 200 : 0; nCut < file.size(); ++nCut) {
        CDirDesc cut(nullptr);
        CApiError cutError;
        if (cut.ParseFile(file.data(), nCut, cutError) || cutError.m_nNumber == 0)
            Fail("a cut encoding is accepted or refused without an error", nVersion);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const size_t nLength = nSize > static_cast<size_t>(CDirDesc::kMaxReadSize) ? CDirDesc::kMaxReadSize : nSize;
    CDirDesc desc(nullptr);
    desc.text1 = "left over";
    desc.syncTime = 5;
    CApiError error;
    if (!desc.ParseFile(pData, nLength, error)) {
        if (error.m_nNumber == 0)
            Fail("refused without an error", 0);
        if (!desc.text1.empty() || desc.syncTime != 0)
            Fail("a refusal leaves fields behind", 0);
        return 0;
    }
    const int nVersion = pData[2];
    if ((desc.flags & ~uint64_t{0xFF}) != 0)
        Fail("flags above the low byte", nVersion);
    CheckEncoding(desc, nVersion);
    CheckEncoding(desc, 3);
    return 0;
}
