// The recovery of a client's own database end to end, through the server
// started as scripts/run.sh starts it: copies of the client's database
// files are stored in the client's folder as its database backups store
// them (the client data file's writer, file id -2: "<name>_<backup time>"),
// then a logged-in test client asks for them with Recovery and deciphers
// what comes back with its key.  The newest copy of each name comes back
// whole; the wire carries the first-name and last-name marks, pieces of at
// most 32,800 bytes around the piece boundary, one error message for a name
// without a copy (and for a name that would leave the folder), nothing for
// an empty list; Complete cuts a transfer short, and a Recovery after it is
// refused; a connection already running a session refuses Recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/compression.h"
#include "common/backupclient/clientstream.h"
#include "common/backupclient/recoverysession.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/storedfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/clientdatafile.h"
#include "qvdelta/restorer.h"
#include "roundtripfixture.h"

namespace roundtrip_pg {

namespace fs = std::filesystem;
using namespace backupclient;

constexpr int64_t kNow = 1750000000;
constexpr size_t kPiece = 32800;
// The restored stream of a stored copy begins with its version 23 header.
constexpr size_t kHeaderBytes = 79;

class ClntDBRecoveryTest : public RoundTripFixture {
protected:
    void SetUp() override
    {
        RoundTripFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
        // This process writes the copies into the server's storage location.
        ASSERT_NO_FATAL_FAILURE(UseServerLocation(m_sRoot));
        g_sPathManager.GetSetPath(m_sClientFolder, kRoundTripAccount, kRoundTripBox);
        fs::create_directories(m_sRoot + "/" + m_sClientFolder);
    }
    void TearDown() override
    {
        m_Locations.Clear();
        comp::SetPluginDirectory("");
        RoundTripFixture::TearDown();
    }

    static std::array<unsigned char, 32> ClientKey()
    {
        return PatternKey(0x3C, 11);
    }

    // A database file's stream as the client uploads it (zlib, AES under
    // the client's key).
    Bytes DumpStream(const std::string& sName, int64_t nTime, const Bytes& plain)
    {
        SClientFile file;
        file.sName = sName;
        file.nModifyTime = nTime - 60;
        file.nBackupTime = nTime;
        file.cipher.key = ClientKey();
        file.cipher.iv = FreshIv();
        file.nCode = kCodeZlib;
        Bytes out;
        std::string sWhy;
        EXPECT_TRUE(EncodeRegularStream(m_Codecs, file, plain, out, sWhy)) << sWhy;
        return out;
    }

    // A stored stream of raw data behind a version 23 header without ACL:
    // its restored stream is the header and the data, kHeaderBytes + n.
    static Bytes RawStream(const std::string& sName, int64_t nTime, const Bytes& data)
    {
        extendfs::CDataHeader h = NoCipherHeader(data.size());
        h.backupTime = nTime;
        EXPECT_EQ(EncodeStoredHeader(h).size(), kHeaderBytes);
        return StoredFileOf(h, sName, data);
    }

    // Stores the stream as the client database backup does: in the
    // client's folder as "<name>_<time>", in pieces as they arrive.
    void StoreCopy(const std::string& sName, int64_t nTime, const Bytes& stream)
    {
        CClientDataFile writer(nullptr, 0);
        StoredFileKey key;
        key.nAccountId = kRoundTripAccount;
        key.nBoxId = kRoundTripBox;
        key.nFileId = -2;
        key.nGeneration = nTime;
        ASSERT_TRUE(writer.Open(key, sName, 0, 0, 0, 0, false)) << LastError(writer);
        for (size_t nAt = 0; nAt < stream.size(); nAt += kPiece) {
            const size_t n = std::min(kPiece, stream.size() - nAt);
            ASSERT_TRUE(writer.Write(stream.data() + nAt, static_cast<int64_t>(n), 0, nAt + n == stream.size(), 0,
                                     nullptr))
                << LastError(writer);
        }
        ASSERT_TRUE(writer.Close(nullptr)) << LastError(writer);
        ASSERT_TRUE(fs::exists(m_sRoot + "/" + m_sClientFolder + sName + "_" + std::to_string(nTime)));
    }
    static std::string LastError(const CClientDataFile& writer)
    {
        CApiError error;
        writer.GetLastError(error);
        return error.m_sText;
    }

    Bytes Decode(const Bytes& stream)
    {
        Bytes plain;
        std::string sWhy;
        EXPECT_TRUE(DecodeClientStream(m_Codecs, ClientKey(), stream, plain, sWhy)) << sWhy;
        return plain;
    }

    void LogInRecovery(CRecoverySession& session)
    {
        LogIn(session.Client());
    }

    CClientCompressors m_Codecs;
    std::string m_sRoot;
    std::string m_sClientFolder;
};

TEST_F(ClntDBRecoveryTest, TheNewestCopyOfEachNameComesBackAndTheWireCarriesItsMarksErrorsAndCuts)
{
    // Two copies of one database, one of another; copies of the piece
    // boundary; one large enough to be cut short.
    const Bytes oldMain = SeededBytes(70000, 1);
    const Bytes newMain = SeededBytes(123457, 2);
    const Bytes settings = SeededBytes(5000, 3);
    StoreCopy("client.db", kNow - 7200, DumpStream("client.db", kNow - 7200, oldMain));
    StoreCopy("client.db", kNow, DumpStream("client.db", kNow, newMain));
    StoreCopy("settings.db", kNow - 30, DumpStream("settings.db", kNow - 30, settings));
    const Bytes exact = SeededBytes(kPiece - kHeaderBytes, 4);
    const Bytes oneMore = SeededBytes(kPiece - kHeaderBytes + 1, 5);
    StoreCopy("exact.db", kNow, RawStream("exact.db", kNow, exact));
    StoreCopy("onemore.db", kNow, RawStream("onemore.db", kNow, oneMore));
    const Bytes big = SeededBytes(8u << 20, 6);
    StoreCopy("big.db", kNow, DumpStream("big.db", kNow, big));
    ASSERT_FALSE(HasFatalFailure());

    CRecoverySession session;
    LogInRecovery(session);
    ASSERT_FALSE(HasFatalFailure());

    // The newest copy of each name, whole; the first name's messages carry
    // field 2 = 1, the last name's the last-name bit.
    {
        const auto pAnswer = session.Recover({"client.db", "settings.db"});
        ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
        ASSERT_TRUE(session.WaitFilesEnded(2, std::chrono::seconds(60)));
        const std::vector<SRecoveredFile> files = session.Files();
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[0].sName, "client.db");
        EXPECT_EQ(files[1].sName, "settings.db");
        for (size_t n = 0; n < files.size(); ++n) {
            const SRecoveredFile& file = files[n];
            EXPECT_TRUE(file.bComplete && !file.bError && !file.bOutOfOrder) << file.sName;
            ASSERT_FALSE(file.messages.empty());
            for (size_t m = 0; m < file.messages.size(); ++m) {
                const SRecoveryMessage& msg = file.messages[m];
                const bool bFinal = m + 1 == file.messages.size();
                EXPECT_EQ(msg.nFirst, n == 0 ? 1 : 0) << file.sName << " message " << m;
                EXPECT_EQ((msg.nFlags & kRecoveryLastName) != 0, n == 1) << file.sName << " message " << m;
                EXPECT_EQ((msg.nFlags & kRecoveryLastPiece) != 0, bFinal) << file.sName << " message " << m;
                EXPECT_EQ(msg.nOperation,
                          m == 0 ? kRecoveryOpFirst : (bFinal ? kRecoveryOpLast : kRecoveryOpMore));
                EXPECT_EQ(msg.nItems, 1u);
                EXPECT_LE(msg.nBytes, kPiece);
                EXPECT_EQ(msg.nOtherFields, 0);
                EXPECT_EQ(msg.dErrorNumber, 0);
            }
        }
        EXPECT_GT(files[0].messages.size(), 1u);
        EXPECT_TRUE(Decode(files[0].bytes) == newMain) << "client.db is not its newest copy";
        EXPECT_TRUE(Decode(files[1].bytes) == settings);
        session.Receiver().Clear();
    }

    // A listed stored name is a copy of its own; names without a copy, one
    // that would leave the folder among them, are one error message each
    // (ENOENT, the looked-up path as text); an empty list sends nothing.
    {
        const std::string sOlder = "client.db_" + std::to_string(kNow - 7200);
        const auto pAnswer = session.Recover({sOlder, "missing.db", "../" + sOlder});
        ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
        ASSERT_TRUE(session.WaitFilesEnded(3, std::chrono::seconds(60)));
        const auto pEmpty = session.Recover({});
        EXPECT_EQ(pEmpty->m_Error.m_nNumber, 0) << pEmpty->m_Error.m_sText;
        session.Receiver().WaitQuiet(std::chrono::seconds(1), std::chrono::seconds(10));
        const std::vector<SRecoveredFile> files = session.Files();
        ASSERT_EQ(files.size(), 3u);
        EXPECT_TRUE(files[0].bComplete);
        EXPECT_TRUE(Decode(files[0].bytes) == oldMain);
        for (size_t n = 1; n < 3; ++n) {
            ASSERT_EQ(files[n].messages.size(), 1u) << n;
            const SRecoveryMessage& msg = files[n].messages[0];
            EXPECT_EQ(msg.nOperation, kRecoveryOpError);
            EXPECT_EQ(msg.dErrorNumber, 2);
            EXPECT_EQ(msg.nBytes, 0u);
            EXPECT_EQ(msg.nFirst, 0);
            EXPECT_EQ((msg.nFlags & kRecoveryLastName) != 0, n == 2);
            EXPECT_NE(files[n].sError.find(m_sClientFolder + (n == 1 ? "missing.db" : "../" + sOlder)),
                      std::string::npos)
                << files[n].sError;
        }
        session.Receiver().Clear();
    }

    // Around the piece boundary: 32800 bytes are one operation 2 with the
    // final mark, 32801 an operation 2 and an operation 5 of one byte.
    {
        const auto pAnswer = session.Recover({"exact.db", "onemore.db"});
        ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0);
        ASSERT_TRUE(session.WaitFilesEnded(2, std::chrono::seconds(60)));
        const std::vector<SRecoveredFile> files = session.Files();
        ASSERT_EQ(files.size(), 2u);
        ASSERT_EQ(files[0].messages.size(), 1u);
        EXPECT_EQ(files[0].messages[0].nOperation, kRecoveryOpFirst);
        EXPECT_NE(files[0].messages[0].nFlags & kRecoveryLastPiece, 0u);
        EXPECT_EQ(files[0].bytes.size(), kPiece);
        EXPECT_TRUE(Bytes(files[0].bytes.begin() + kHeaderBytes, files[0].bytes.end()) == exact);
        ASSERT_EQ(files[1].messages.size(), 2u);
        EXPECT_EQ(files[1].messages[0].nOperation, kRecoveryOpFirst);
        EXPECT_EQ(files[1].messages[0].nBytes, kPiece);
        EXPECT_EQ(files[1].messages[0].nFlags & kRecoveryLastPiece, 0u);
        EXPECT_EQ(files[1].messages[1].nOperation, kRecoveryOpLast);
        EXPECT_EQ(files[1].messages[1].nBytes, 1u);
        EXPECT_EQ(files[1].messages[1].nCounter, 1);
        EXPECT_TRUE(Bytes(files[1].bytes.begin() + kHeaderBytes, files[1].bytes.end()) == oneMore);
        session.Receiver().Clear();
    }

    // Complete in the middle of a file: the client holds the server's
    // sending (FileQueue 0), so the file is still in its first pieces when
    // the Complete arrives; released, the server sends no more of it.
    {
        session.SendFileQueue(0);
        const auto pAnswer = session.Recover({"big.db", "client.db"});
        ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0);
        session.PostComplete(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        session.SendFileQueue(1);
        session.Receiver().WaitQuiet(std::chrono::seconds(2), std::chrono::seconds(60));
        // Whether the first pieces of the held file went out before the
        // server saw the Complete depends on the machine's load; the name
        // after the cut never goes, and the held file never ends.
        const std::vector<SRecoveredFile> files = session.Files();
        ASSERT_LE(files.size(), 1u) << "the name after the cut was sent";
        if (!files.empty()) {
            EXPECT_FALSE(files[0].bComplete);
            EXPECT_LE(files[0].messages.size(), 3u);
        }
        // After the Complete a Recovery is answered without error and
        // sends nothing.
        const auto pAfter = session.Recover({"client.db"});
        EXPECT_EQ(pAfter->m_Error.m_nNumber, 0) << pAfter->m_Error.m_sText;
        session.Receiver().WaitQuiet(std::chrono::seconds(1), std::chrono::seconds(10));
        EXPECT_EQ(session.Files().size(), files.size());
    }
    session.End();
    EXPECT_TRUE(SessionsClosed()) << "the recovery stays open";

    // A connection that runs another session refuses Recovery before it
    // takes a lock.
    {
        CRecoverySession busy;
        Connect(busy.Client(), kNow);
        ASSERT_FALSE(HasFatalFailure());
        const auto pAnswer = busy.Recover({"client.db"});
        EXPECT_TRUE(HasKey(pAnswer->m_Error, "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION"))
            << pAnswer->m_Error.m_sText;
        busy.Receiver().WaitQuiet(std::chrono::milliseconds(500), std::chrono::seconds(5));
        EXPECT_TRUE(busy.Files().empty());
        busy.End();
        EXPECT_TRUE(SessionsClosed());
    }
}

}  // namespace roundtrip_pg
