// Arbitrary bytes as the body of a VSS component information file and as
// its decoded component list.  Checked on every input: the body fed in two
// pieces (cut where the input says) decodes exactly as when fed whole, with
// the same outcome; the list parsed in pieces, the unconsumed bytes
// presented again, gives the entries of the whole parse whenever it
// succeeds, and the whole parse then succeeds too.
//
// Input: a control byte (bits 0-1: the body's code 0, 2 or 3; bit 2: a
// signature follows the header), a 16-bit cut position, a 16-bit piece
// size for the list, then the bytes (at most 8,192 are used) that serve as
// both body and list.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "extendfs/dataheader.h"
#include "fuzzsupport.h"
#include "ombrixapi/apierror.h"
#include "system/stores/vsscompinfo.h"
#include "util/charbuffer.h"

namespace {

[[noreturn]] void Fail(const char* pszWhat)
{
    fprintf(stderr, "vss component information: %s\n", pszWhat);
    abort();
}

struct Outcome {
    bool bOk = false;
    FuzzBytes output;
};

Outcome Decode(const extendfs::CDataHeader& header, const FuzzBytes& file, size_t nCut)
{
    Outcome outcome;
    CVssCompInfoRestorer restorer;
    CCharBuffer out;
    CApiError error;
    if (!restorer.Begin(&header, error))
        return outcome;
    if (!restorer.AppendData(file.data(), nCut, error) || !restorer.TakeOutput(out, error) ||
        !restorer.AppendData(file.data() + nCut, file.size() - nCut, error) || !restorer.Finish(error) ||
        !restorer.TakeOutput(out, error))
        return outcome;
    restorer.VerifySignature(error);
    outcome.bOk = true;
    if (out.m_nUsedLength > 0)
        outcome.output.assign(out.m_pData, out.m_pData + out.m_nUsedLength);
    return outcome;
}

bool ParseInPieces(const FuzzBytes& stream, size_t nPiece, VssComponentList& list)
{
    FuzzBytes pending;
    size_t nFrom = 0;
    for (;;) {
        const size_t nTo = nFrom + nPiece < stream.size() ? nFrom + nPiece : stream.size();
        pending.insert(pending.end(), stream.begin() + static_cast<std::ptrdiff_t>(nFrom),
                       stream.begin() + static_cast<std::ptrdiff_t>(nTo));
        nFrom = nTo;
        const bool bFinal = nFrom == stream.size();
        int64_t nRemaining = static_cast<int64_t>(pending.size());
        if (!ParseVssComponents(list, pending.data(), nRemaining, bFinal, false))
            return false;
        if (nRemaining < 0 || nRemaining > static_cast<int64_t>(pending.size()))
            Fail("the remaining count is out of range");
        pending.erase(pending.begin(), pending.end() - nRemaining);
        if (bFinal)
            return true;
    }
}

void WriteSeeds(CFuzzSeedWriter& writer)
{
    // A plain body with one byte of padding that is also a list of one
    // entry with three empty texts.
    FuzzBytes seed{0, 0, 0, 0, 0};
    seed.push_back(1);
    seed.resize(seed.size() + 24, 0);
    seed.push_back(1);
    writer.Write("plain-list", seed);
    // Stored blocks.
    FuzzBytes blocks{3, 0, 4, 0, 0};
    blocks.insert(blocks.end(), {0x80, 8, 0, 'a', 'b', 'c', 'd', 'e'});
    blocks.insert(blocks.end(), {0x82, 6, 0, 'f', 0, 0});
    writer.Write("blocks", blocks);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize > 8197 ? 8197 : nSize);
    const uint8_t nControl = input.Byte();
    const size_t nCutAt = input.Uint16();
    const size_t nPiece = input.Uint16() % 4096 + 1;
    const FuzzBytes body = input.Rest();

    static const uint8_t kKinds[] = {0, 2, 3, 0};
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    header.encryptionType = 1;
    header.compressionType = kKinds[nControl & 3];
    header.nameLength = 1;
    header.secondEncryptionType = header.encryptionType;
    if ((nControl & 4) != 0)
        header.fileFlags |= extendfs::kFileFlagSigned;
    FuzzBytes file(extendfs::MaxDataHeaderSize());
    file.resize(static_cast<size_t>(header.Encode(file.data(), static_cast<unsigned>(file.size()), false)));
    file.insert(file.end(), {'n', 0});
    file.insert(file.end(), body.begin(), body.end());

    const Outcome whole = Decode(header, file, 0);
    const Outcome split = Decode(header, file, nCutAt % (file.size() + 1));
    if (whole.bOk != split.bOk || whole.output != split.output)
        Fail("a split feed decodes differently");

    VssComponentList all;
    int64_t nRemaining = static_cast<int64_t>(body.size());
    const bool bWhole = ParseVssComponents(all, body.data(), nRemaining, true, false);
    VssComponentList pieces;
    if (ParseInPieces(body, nPiece, pieces)) {
        if (!bWhole)
            Fail("a list parsed in pieces fails whole");
        if (pieces.entries.size() != all.entries.size())
            Fail("the pieces give other entries");
        for (size_t i = 0; i < all.entries.size(); ++i)
            if (pieces.entries[i].nThird != all.entries[i].nThird ||
                pieces.entries[i].sFirst != all.entries[i].sFirst ||
                pieces.entries[i].sThird != all.entries[i].sThird)
                Fail("an entry differs");
    }
    return 0;
}
