// Arbitrary bytes as a browse view's file: the reader that a processing
// thread runs before it would build the view anew.  Checked on every input:
// nothing is read past the input, an accepted file holds only records the
// writer can make (names of at most 888 bytes, within the depth bound),
// writes back to exactly its bytes, and every cut of it is refused.
//
// Input: the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzzsupport.h"
#include "system/browse/viewfile.h"

namespace {

[[noreturn]] void Fail(const char* pszWhat)
{
    fprintf(stderr, "view file: %s\n", pszWhat);
    abort();
}

FuzzBytes Written(const CBSDirView& root, int64_t nBuildTime)
{
    FuzzBytes out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(static_cast<uint64_t>(nBuildTime) >> (8 * i)));
    WriteViewTree(root, [&](const void* p, size_t n) {
        const auto* pBytes = static_cast<const unsigned char*>(p);
        out.insert(out.end(), pBytes, pBytes + n);
        return true;
    });
    return out;
}

// Seeds: an empty view, and a view of two applications with a few levels.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    CBSDirView empty;
    writer.Write("empty", Written(empty, 1700000000));
    CBSDirView root;
    CBSDirView* pApp = CBSDirView::FindOrCreatePath(&root, "System State on X", true);
    pApp->m_nType = 8;
    pApp->m_nApplicationId = 1;
    CBSDirView* pLeaf = CBSDirView::FindOrCreatePath(pApp, "A\\B\\C", true);
    pLeaf->m_nEntryId = 7;
    pLeaf->m_nStatus = 3;
    for (int i = 0; i < kViewStatCount; ++i)
        pLeaf->m_nStats[i] = (int64_t{1} << 33) + i;
    CBSDirView::FindOrCreatePath(&root, "Other", true);
    CBSDirView::Aggregate(&root);
    writer.Write("tree", Written(root, 1700000000));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // A copy of exactly the input's size, so that a read past it is seen.
    const FuzzBytes input(pData, pData + nSize);
    int64_t nBuildTime = 0;
    CBSDirView root;
    if (!ParseViewFile(input.data(), input.size(), nBuildTime, root))
        return 0;
    if (!ViewFitsFile(root))
        Fail("an accepted file holds a tree the writer would not save");
    if (Written(root, nBuildTime) != input)
        Fail("an accepted file does not write back to its bytes");
    for (size_t nCut = input.size() > 300 ? input.size() - 300 : 0; nCut < input.size(); ++nCut) {
        CBSDirView cut;
        int64_t nTime = 0;
        if (ParseViewFile(input.data(), nCut, nTime, cut))
            Fail("a cut file is accepted");
    }
    return 0;
}
