// Test support for the restorers: stored files built from their parts on
// storage locations below a temporary directory, a path manager over them,
// the stream each output type must give (built from the parts, independently
// of the restorers), and a loop that reads a restorer to its end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "../extendfs/extfsfixture.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/filetree.h"
#include "common/storedfile.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "extendfs/readerref.h"
#include "qvdelta/restorer.h"

// The parts of one stored file.
struct StoredFileParts {
    int nVersion = 23;            // 12 and 56 store an 8-bit name
    uint64_t nFlags = 0;          // 0x2000: the signature ends the file
    std::string sName = "report.txt";
    Bytes acl;
    Bytes data;
    Bytes signature;              // 16 bytes, written when flag 0x2000 is set
    int64_t nLibraryId = 0;
    uint8_t nCompression = 0;
    uint8_t nEncryption = 1;
    unsigned char iv[16] = {};
    // A second cipher pair that differs from the first (the 96-byte header).
    bool bSecondCipher = false;

    extendfs::CDataHeader Header() const
    {
        extendfs::CDataHeader h;
        extendfs::InitDataHeader(h);
        h.version = static_cast<uint8_t>(nVersion);
        h.compressionType = nCompression;
        h.encryptionType = nEncryption;
        h.nameLength = static_cast<uint16_t>(sName.size());   // as StoredFileOf sets it
        h.aclLength = acl.size();
        h.fileFlags = nFlags;
        h.fileAttributes = 0x20;
        h.fileTime1Low = 0x11223344;
        h.fileTime1High = 0x01d00000;
        h.modifyTimeLow = 0x55667788;
        h.modifyTimeHigh = 0x01d10000;
        h.fileSize = data.size();
        h.streamSize = data.size() + acl.size();
        h.backupTime = 1700000000;
        h.libraryLinkId = nLibraryId;
        std::memcpy(h.encryptIv, iv, 16);
        h.secondEncryptionType = nEncryption;
        std::memcpy(h.secondIv, iv, 16);
        if (bSecondCipher) {
            h.headerFlags = extendfs::kHeaderFlagSecondCipher;
            h.secondEncryptionType = 7;
            std::memset(h.secondIv, 0x5A, 16);
        }
        return h;
    }
    // The header as a reader decodes it from the stored bytes.
    extendfs::CDataHeader Decoded() const
    {
        const Bytes bytes = Stored();
        extendfs::CDataHeader h;
        CApiError error;
        EXPECT_GT(extendfs::DecodeDataHeader(h, bytes.data(), static_cast<unsigned>(bytes.size()), error), 0)
            << error.m_sText;
        return h;
    }
    bool WideName() const { return StoredNameIsWide(nVersion); }

    // The file as kept in storage.
    Bytes Stored() const
    {
        Bytes body = Concat(acl, data);
        if ((nFlags & 0x2000) != 0)
            body = Concat(body, signature);
        return StoredFileOf(Header(), sName, body);
    }
};

// The stream of a stored file for output types 1 to 4, from its parts.
// header: the header the stream announces (the stored one, or the merged
// header of a library link); content: the parts whose data and signature
// are used (the file itself or its library file).
inline Bytes ExpectedStream(int nType, extendfs::CDataHeader header, const StoredFileParts& named,
                            const StoredFileParts& content)
{
    const bool bSigned = (content.nFlags & 0x2000) != 0;
    if (nType == 3)
        header.fileFlags &= ~uint64_t{0x2000};
    Bytes out = EncodeStoredHeader(header, false);
    auto add = [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
    const Bytes sig = bSigned ? content.signature : Bytes();
    switch (nType) {
    case 1:
        add(StoredName(named.sName));
        add(named.acl);
        add(content.data);
        add(sig);
        break;
    case 2:
        add(sig);
        add(named.acl);
        add(content.data);
        break;
    case 3:
        add(named.acl);
        break;
    case 4:
        add(StoredName(named.sName));
        add(named.acl);
        add(sig);
        add(content.data);
        break;
    }
    return out;
}

inline Bytes ExpectedStream(int nType, const StoredFileParts& parts)
{
    return ExpectedStream(nType, parts.Decoded(), parts, parts);
}

// The memory reader of stored data, counting what it is asked to read.
class CCountingMemReader : public QvDataReader {
public:
    explicit CCountingMemReader(const Bytes& bytes) : m_Inner(bytes.data(), static_cast<int32_t>(bytes.size())) {}
    int32_t Read(void* pBuffer, int32_t nLength, CApiError& error) override
    {
        ++m_nCalls;
        const int32_t n = m_Inner.Read(pBuffer, nLength, error);
        m_nBytesRead += std::max(n, 0);
        return n;
    }
    bool Seek(int64_t nOffset, int nWhence, CApiError& error) override { return m_Inner.Seek(nOffset, nWhence, error); }
    int64_t GetSize() override { return m_Inner.GetSize(); }
    int64_t GetPosition() override { return m_Inner.GetPosition(); }

    int m_nCalls = 0;
    int64_t m_nBytesRead = 0;

private:
    QvBufferReader m_Inner;
};

// Reads the restorer to its end in reads of nPiece bytes.  False (with the
// error) when a read fails; the end flag must come with the last read.
inline bool ReadToEnd(CGenericRestorer& restorer, int nPiece, Bytes& out, CApiError& error)
{
    out.clear();
    Bytes piece(static_cast<size_t>(nPiece));
    for (int nGuard = 0; nGuard < 1000000; ++nGuard) {
        bool bEof = false;
        const int n = restorer.Read(piece.data(), nPiece, bEof, error);
        if (n < 0)
            return false;
        out.insert(out.end(), piece.begin(), piece.begin() + n);
        if (bEof)
            return true;
        if (n == 0) {
            ADD_FAILURE() << "a read returned nothing without the end flag";
            return false;
        }
    }
    ADD_FAILURE() << "the stream does not end";
    return false;
}

// A path manager of its own over locations 1 and 2 below a temporary
// directory; stored files are placed on location 1.
class RestorerTest : public ExtFSTest {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        // The fixture's own manager over the same roots writes link files.
        UseLocations({1, 2});
        std::vector<extendfs::CStorageLocation*> vList;
        for (int64_t nId : {1, 2}) {
            std::filesystem::create_directories(Root(nId) + "/data");
            vList.push_back(new extendfs::CStorageLocation(nId, Root(nId), 1000000, 1LL << 40, 0, 0, 0, 0, 0));
        }
        extendfs::CStorageLocation* pDefault = vList.front();
        vList.erase(vList.begin());
        m_PathManager.GetExtendFS()->SetStorageLocations(pDefault, vList);
    }

    static StoredFileKey Key(int64_t nFile = 9, int64_t nGeneration = 3)
    {
        StoredFileKey key;
        key.nAccountId = 5;
        key.nBoxId = 6;
        key.nSetId = 7;
        key.nApplicationId = 1;
        key.nDirectoryId = 8;
        key.nFileId = nFile;
        key.nGeneration = nGeneration;
        return key;
    }
    std::string PathOf(const StoredFileKey& key)
    {
        std::string s;
        m_PathManager.GetSetPath(s, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId,
                                 key.nFileId, key.nGeneration);
        return s;
    }
    void Store(const std::string& sLogical, const Bytes& bytes)
    {
        PutFile(1, sLogical, std::string(bytes.begin(), bytes.end()));
    }
    void Store(const StoredFileKey& key, const StoredFileParts& parts) { Store(PathOf(key), parts.Stored()); }

    // Deterministic contents.
    static Bytes Fill(size_t n, unsigned nSeed)
    {
        Bytes b(n);
        uint32_t x = nSeed * 2654435761u + 1;
        for (auto& c : b) {
            x = x * 1103515245u + 12345u;
            c = static_cast<unsigned char>(x >> 16);
        }
        return b;
    }
    static StoredFileParts Parts(size_t nData, size_t nAcl, bool bSigned, unsigned nSeed = 1)
    {
        StoredFileParts p;
        p.data = Fill(nData, nSeed);
        p.acl = Fill(nAcl, nSeed + 100);
        if (bSigned) {
            p.nFlags |= 0x2000;
            p.signature = Fill(16, nSeed + 200);
        }
        for (int i = 0; i < 16; ++i)
            p.iv[i] = static_cast<unsigned char>(i + nSeed);
        return p;
    }

    CPathManager m_PathManager;
};

// Holds a stream against tests/qvdelta/golden/<sName>; with
// QV_UPDATE_RESTORE_STREAMS set the file is rewritten instead.
inline void ExpectGolden(const std::string& sName, const Bytes& actual)
{
    const std::string sPath = std::string(buildpaths::SourceDir()) + "/tests/qvdelta/golden/" + sName;
    if (std::getenv("QV_UPDATE_RESTORE_STREAMS") != nullptr) {
        std::ofstream(sPath, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(actual.data()), static_cast<std::streamsize>(actual.size()));
        return;
    }
    std::ifstream in(sPath, std::ios::binary);
    ASSERT_TRUE(in.good()) << sPath;
    const Bytes golden = ReadRestBytes(in);
    EXPECT_EQ(ToHex(actual), ToHex(golden)) << sName;
}
