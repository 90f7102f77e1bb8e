// Test support for the stored-item readers: stored files written byte by
// byte from the format's tables (data header, name, ACL block, data, delta
// tail), and the live path manager over one storage location in a fresh
// temporary directory, as the readers use it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/bytes.h"
#include "common/deltachain/deltaheaderbytes.h"
#include "common/deltachain/lebytes.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/livelocationfixture.h"
#include "common/tempdir.h"
#include "extendfs/extfserror.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"

namespace storeditemstest {

using deltachain::PutLE;
using deltachain::SetLE;

// The fields of a stored file's head.  Versions 10, 11, 12 and 56 have the
// 56-byte header (header kind 0), 22 the 59-byte one (1), 23 the 79-byte
// one (2) or, with header flag 8, the 96-byte one (3).
struct SStoredHead {
    int version = 23;
    uint8_t compression = 0;
    uint8_t encryption = 1;
    uint32_t flags = 0;
    uint32_t attributes = 0;
    uint64_t fileTime1 = 0;
    uint64_t modifyTime = 0;
    uint64_t fileSize = 0;
    uint64_t streamSize = 0;
    int32_t backupTime = 1700000000;
    int32_t linkId = 0;
    uint32_t headerFlags = 0;
    std::u16string name;  // UTF-16LE on disk, or its low bytes for versions 12 and 56
    Bytes acl;
};

inline bool WideName(int nVersion) { return nVersion != 12 && nVersion != 56; }

// Offset of the flags word: 8 for the 56-byte header, else 11.
inline size_t FieldBase(int nVersion) { return nVersion == 22 || nVersion == 23 ? 11 : 8; }

inline size_t HeaderLength(int nVersion, uint32_t nHeaderFlags)
{
    if (nVersion == 23)
        return (nHeaderFlags & 8) != 0 ? 96 : 79;
    return nVersion == 22 ? 59 : 56;
}

// The delta kind the version gives.
inline int DeltaKind(int nVersion)
{
    if (nVersion == 10 || nVersion == 56)
        return 0;
    return nVersion == 11 || nVersion == 12 ? 1 : 2;
}

// Header, name and ACL block.
inline Bytes HeadBytes(const SStoredHead& h)
{
    const size_t nP = FieldBase(h.version);
    Bytes b(HeaderLength(h.version, h.headerFlags), 0);
    b[0] = 'Q';
    b[1] = 'V';
    b[2] = static_cast<unsigned char>(h.version);
    b[3] = h.compression;
    b[4] = h.encryption;
    SetLE(b, 5, h.name.size(), nP == 8 ? 1 : 2);
    SetLE(b, nP == 8 ? 6 : 7, h.acl.size(), nP == 8 ? 2 : 4);
    SetLE(b, nP, h.flags, 4);
    SetLE(b, nP + 4, h.attributes, 4);
    SetLE(b, nP + 8, h.fileTime1, 8);
    SetLE(b, nP + 16, h.modifyTime, 8);
    SetLE(b, nP + 24, h.fileSize, 8);
    SetLE(b, nP + 32, h.streamSize, 8);
    SetLE(b, nP + 40, static_cast<uint32_t>(h.backupTime), 4);
    SetLE(b, nP + 44, static_cast<uint32_t>(h.linkId), 4);
    if (h.version == 23) {
        SetLE(b, nP + 48, h.headerFlags, 4);
        if ((h.headerFlags & 8) != 0)
            b[nP + 68] = h.encryption;
    }
    for (char16_t c : h.name) {
        if (WideName(h.version))
            PutLE(b, c, 2);
        else
            b.push_back(static_cast<unsigned char>(c));
    }
    b.insert(b.end(), h.acl.begin(), h.acl.end());
    return b;
}

// The tail of a delta or master file: the info block (the delta header of
// the kind, then nRest bytes), its size word (8 bytes for kind 2, else 4),
// and with bSigned the 16-byte signature.
inline Bytes DeltaTail(const deltachain::SDeltaHeaderFields& fields, int nKind, size_t nRest, bool bSigned)
{
    Bytes b = deltachain::DeltaHeaderBytes(fields, nKind);
    b.insert(b.end(), nRest, 0x5A);
    PutLE(b, b.size(), nKind == 2 ? 8 : 4);
    if (bSigned)
        b.insert(b.end(), 16, 0xC3);
    return b;
}

// The live path manager (g_sPathManager) over location 1 below a fresh
// temporary directory; the location set is cleared again at the end.
class CStoredItemsTest : public CLiveLocationTest {
protected:
    CStoredItemsTest() : CLiveLocationTest("qvstoreditems_test_") {}

    std::string Physical(const std::string& sLogical) const { return Path("loc1/" + sLogical); }
    void Put(const std::string& sLogical, const Bytes& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(Physical(sLogical)).parent_path());
        std::ofstream out(Physical(sLogical), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Read(const std::string& sLogical) const { return ReadFileBytes(Physical(sLogical)); }
};

}  // namespace storeditemstest
