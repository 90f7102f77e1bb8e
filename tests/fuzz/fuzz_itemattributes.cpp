// Arbitrary bytes as the security-information stream of an AS400 stored
// file or of an Office 365 item.  Checked on every input: an accepted
// AS400 list of version 1 written again gives exactly the input, each name
// and type at most 32 bytes; the Office 365 reader never reads past the
// input (the copy is exact).
//
// Input: a control byte (bit 0: AS400, else Office 365), then the stream
// (at most 8,192 bytes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzzsupport.h"
#include "system/stores/as400objectlist.h"
#include "system/stores/clouditemrecord.h"

namespace {

[[noreturn]] void Fail(const char* pszWhat)
{
    fprintf(stderr, "item attributes: %s\n", pszWhat);
    abort();
}

void WriteSeeds(CFuzzSeedWriter& writer)
{
    FuzzBytes as400{1, 1, 0, 0, 0, 'L', 'I', 'B', 0, '*', 'F', 'I', 'L', 'E', 0, 9, 0, 0, 0, 0, 0, 0, 0};
    writer.Write("as400-one-object", as400);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize > 8193 ? 8193 : nSize);
    const uint8_t nControl = input.Byte();
    const FuzzBytes stream = input.Rest();
    if ((nControl & 1) != 0) {
        As400ObjectList list;
        if (!ParseAs400ObjectList(list, stream.data(), stream.size()) || list.nVersion != 1 || stream[0] != 1)
            return 0;
        FuzzBytes again(stream.begin(), stream.begin() + 4);
        for (const As400Object& object : list.objects) {
            if (object.sName.size() > kAs400TextMax || object.sType.size() > kAs400TextMax)
                Fail("a text longer than 32 bytes");
            again.insert(again.end(), object.sName.begin(), object.sName.end());
            again.push_back(0);
            again.insert(again.end(), object.sType.begin(), object.sType.end());
            again.push_back(0);
            for (int i = 0; i < 8; ++i)
                again.push_back(static_cast<unsigned char>(static_cast<uint64_t>(object.nSize) >> (8 * i)));
        }
        if (again != stream)
            Fail("an accepted list does not write back to its bytes");
        return 0;
    }
    Office365ItemRecord record;
    ReadOffice365Attributes(record, stream.data(), stream.size());
    return 0;
}
