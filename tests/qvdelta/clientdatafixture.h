// Test support for the client data file: the live path manager over one
// storage location below a temporary directory, streams as clients send
// them (a plain file, or the generations of a generated delta chain), a
// session that records the bookkeeping it is asked for, and an upload loop.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/livelocationfixture.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/backupsessionbookkeeping.h"
#include "qvdelta/clientdatafile.h"

namespace clientdatatest {

// A plain stored file as a client sends it: the version 23 header, the
// UTF-16LE name and the data.
struct PlainFile {
    std::string sName = "notes.txt";
    Bytes data;
    uint64_t nFlags = 0;
    int64_t nBackupTime = 1700000000;
    unsigned char iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    int nVersion = 23;

    Bytes Stream() const
    {
        extendfs::CDataHeader h;
        extendfs::InitDataHeader(h);
        h.version = static_cast<uint8_t>(nVersion);
        h.encryptionType = 1;
        h.fileFlags = nFlags;
        h.fileSize = data.size();
        h.streamSize = data.size();
        h.backupTime = nBackupTime;
        std::memcpy(h.encryptIv, iv, 16);
        std::memcpy(h.secondIv, iv, 16);
        h.secondEncryptionType = 1;
        return StoredFileOf(h, sName, data);
    }
};

// Records what the data file asks of its session.
class RecordingSession : public IBackupSessionBookkeeping {
public:
    bool RecordNewGeneration(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration,
                             const std::string& sDirectoryName, GenerationChange& change, CApiError& error) override
    {
        (void)nApplicationId;
        (void)nDirectoryId;
        (void)nFileId;
        (void)sDirectoryName;
        recorded.push_back(nGeneration);
        if (onRecord)
            onRecord();
        if (bFail) {
            error.SetError(-5, "refused", 0x301);
            return false;
        }
        change = answer;
        return true;
    }
    bool DropReplacedGeneration(int64_t, int64_t, int64_t, int64_t nGeneration, GenerationChange& change,
                                CApiError& error) override
    {
        dropped.push_back(nGeneration);
        if (onDrop)
            onDrop();
        if (bDropFails) {
            error.SetError(-6, "kept", 0x301);
            return false;
        }
        change = dropAnswer;
        return true;
    }
    void LogDeltaChainChange(int64_t, int64_t) override { ++chainChanges; }
    void SetMasterRebuildNotice(int nValue) override { notice = nValue; }
    int64_t ArchivePushTime() const override { return 0; }

    std::vector<int64_t> recorded;
    int chainChanges = 0;
    int notice = 0;
    bool bFail = false;
    GenerationChange answer;
    std::function<void()> onRecord;
    std::vector<int64_t> dropped;
    bool bDropFails = false;
    GenerationChange dropAnswer;
    std::function<void()> onDrop;
};

// The live path manager over location 1 below a fresh temporary directory.
class ClientDataFileTest : public CLiveLocationTest {
protected:
    ClientDataFileTest() : CLiveLocationTest("qvclientdata_test_") {}
    void SetUp() override
    {
        CLiveLocationTest::SetUp();
        if (HasFatalFailure())
            return;
        // The backup session makes the file's folder before its files come.
        std::filesystem::create_directories(std::filesystem::path(Physical(LogicalPath(Key(1)))).parent_path());
    }

    static StoredFileKey Key(int64_t nGeneration, int64_t nFileId = 7)
    {
        StoredFileKey key;
        key.nAccountId = 11;
        key.nBoxId = 12;
        key.nSetId = 13;
        key.nApplicationId = 14;
        key.nDirectoryId = 15;
        key.nFileId = nFileId;
        key.nGeneration = nGeneration;
        return key;
    }
    static std::string LogicalPath(const StoredFileKey& k)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, k.nAccountId, k.nBoxId, k.nSetId, k.nApplicationId, k.nDirectoryId, k.nFileId,
                                  k.nGeneration);
        return s;
    }
    std::string Physical(const std::string& sLogical) const { return Path("loc1/" + sLogical); }
    bool Stored(const StoredFileKey& k) const { return std::filesystem::exists(Physical(LogicalPath(k))); }
    Bytes ReadStored(const std::string& sLogical) const { return ReadFileBytes(Physical(sLogical)); }
    Bytes ReadStored(const StoredFileKey& k) const { return ReadStored(LogicalPath(k)); }
    void Put(const StoredFileKey& k, const Bytes& bytes)
    {
        const std::string sPath = Physical(LogicalPath(k));
        std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The files in the location's temporary folder.
    size_t TempFiles() const
    {
        const std::string sTmp = Path("loc1/tmp");
        if (!std::filesystem::exists(sTmp))
            return 0;
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(sTmp),
                                                 std::filesystem::directory_iterator()));
    }

    // Hands the stream to Write in pieces of nPiece bytes (the last one
    // flagged; the first one at least kFirstPiece bytes, as it must carry
    // header and name), counting each as received.  False at the first
    // failed Write.
    static constexpr size_t kFirstPiece = 256;
    static bool Send(CClientDataFile& file, const Bytes& stream, size_t nPiece, uint32_t nAttributes = 0,
                     size_t nFrom = 0)
    {
        for (size_t n = nFrom; n < stream.size();) {
            const size_t nWant = n == 0 ? std::max(nPiece, kFirstPiece) : nPiece;
            const size_t nCount = std::min(nWant, stream.size() - n);
            const bool bLast = n + nCount == stream.size();
            if (!file.Write(stream.data() + n, static_cast<int64_t>(nCount), nAttributes, bLast, 0, nullptr))
                return false;
            file.AddReceived(static_cast<int64_t>(nCount));
            n += nCount;
        }
        return true;
    }

    CSimpleErrorHolder m_Owner;
};

}  // namespace clientdatatest
