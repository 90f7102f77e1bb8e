// Arbitrary bytes as a set description file ("setdesc.dat"), through the
// checks Load runs on the bytes it read.  Checked on every input: a refusal
// carries an error; nothing is read past the input (the sanitizers watch);
// an accepted record serialises to a body that parses back to the same
// body, and every cut of that body is refused.
//
// Input: control byte (bit 0: expect type 6 and the fixed key, else type 0
// without a key), then the file's bytes (only the first 32768 can matter).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzzsupport.h"
#include "inc/setdesc.h"
#include "ombrixapi/apierror.h"
#include "common/filetree.h"

namespace {

const uint8_t kFuzzSetDescKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

[[noreturn]] void Fail(const char* pszWhat)
{
    fprintf(stderr, "set description: %s\n", pszWhat);
    abort();
}

std::vector<unsigned char> BodyOf(const CQvSetDesc& desc)
{
    std::vector<unsigned char> body(desc.GetSerializedSize());
    desc.Serialize(body.data());
    return body;
}

// A file Save wrote (into a fresh directory under /tmp), behind the control
// byte.
FuzzBytes Saved(const CQvSetDesc& desc, uint16_t nType)
{
    char szDir[] = "/tmp/qvfuzz_setdesc_XXXXXX";
    FuzzBytes input = {static_cast<unsigned char>(nType != 0 ? 1 : 0)};
    if (!mkdtemp(szDir)) return input;
    CApiError error;
    if (desc.Save(szDir, error, nType, nType != 0 ? kFuzzSetDescKey : nullptr, nType != 0 ? 16 : 0)) {
        const std::string sPath = GetSetDescPath(szDir);
        const Bytes saved = ReadFileBytes(sPath);
        input.insert(input.end(), saved.begin(), saved.end());
        std::remove(sPath.c_str());
    }
    rmdir(szDir);
    return input;
}

// Seeds: the record as version 5, as version 7 in clear and enciphered; a
// clear header with an over-long payload length.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    CQvSetDesc desc;
    desc.SetId = 4711;
    desc.Text1 = "Documents";
    desc.Text3 = "x";
    desc.Values[2] = -1;
    const std::vector<unsigned char> body = BodyOf(desc);
    FuzzBytes v5 = {0, 'O', 'M', 'B', 'R', 'I', 'X', 5, 0, 0, 0};
    FuzzAppend(v5, {static_cast<unsigned char>(body.size()), 0, 0, 0});
    FuzzAppend(v5, FuzzBytes(body.begin(), body.end()));
    writer.Write("version-5", v5);
    FuzzBytes longer = v5;
    longer[11] = 0xff;
    writer.Write("version-5-long", longer);
    writer.Write("version-7-clear", Saved(desc, 0));
    writer.Write("version-7-type-6", Saved(desc, 6));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize == 0) return 0;
    const bool bEncrypted = (pData[0] & 1) != 0;
    size_t nLength = nSize - 1;
    if (nLength > kSetDescReadLimit) nLength = kSetDescReadLimit;
    // An exact-size copy: a read past the input is a read past the buffer.
    std::vector<uint8_t> file(pData + 1, pData + 1 + nLength);
    CQvSetDesc desc;
    CApiError error;
    const bool bAccepted = desc.Decode(file.data(), static_cast<uint32_t>(file.size()), "fuzz", error,
                                       bEncrypted ? 6 : 0, bEncrypted ? kFuzzSetDescKey : nullptr,
                                       bEncrypted ? 16 : 0);
    if (!bAccepted) {
        if (error.m_nNumber == 0) Fail("refused without an error");
        return 0;
    }
    const std::vector<unsigned char> body = BodyOf(desc);
    CQvSetDesc again;
    if (!again.Parse(body.data(), static_cast<uint32_t>(body.size()), error) || BodyOf(again) != body)
        Fail("a serialised record does not parse back to itself");
    for (size_t nCut = 0; nCut < body.size(); ++nCut) {
        CQvSetDesc cut;
        CApiError cutError;
        if (cut.Parse(body.data(), static_cast<uint32_t>(nCut), cutError) || cutError.m_nNumber == 0)
            Fail("a cut body is accepted or refused without an error");
    }
    return 0;
}
