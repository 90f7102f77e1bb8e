// The library questions of a backing-up client end to end, through the
// server started as scripts/run.sh starts it: a first backup makes a
// library entry of each scope; the same run's signature counts do not know
// them yet, so a question finds nothing; after a restart, in a later backup
// session the client asks for each of those files (BackupFileW operation
// 1) and gets the entry,
// byte for byte, with its library id and the flags of its scope, its
// library file read from the storage; a file nobody else holds gets an
// empty answer, and so does a question that asks for no lookup.  The
// stubs the library worker made are the lib_files rows of their
// generations.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/backupclient/clienttree.h"
#include "common/backupclient/treebackup.h"
#include "common/bytes.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "roundtripfixture.h"

namespace librarylookup_pg {

using namespace backupclient;
using roundtrip_pg::kRoundTripAccount;
using roundtrip_pg::kRoundTripBox;

constexpr int kQuestionOperation = 1;

class LibraryLookupRoundTrip : public roundtrip_pg::RoundTripFixture {
protected:
    // The keys of the round trips' client and account.
    static std::array<unsigned char, 32> ClientKey()
    {
        return PatternKey(0x5A, 29);
    }
    static std::array<unsigned char, 32> AccountKey()
    {
        return PatternKey(0xC3, 17);
    }

    // The question for a file of that first signature and size.
    std::unique_ptr<BackupFileW_Response_Msg> Ask(CTestClient& client, const Bytes& firstSig, int64_t nSize,
                                                  int64_t nOptions = 0)
    {
        BackupFileW_Request_Msg request;
        request.m_Header.m_nFlagWord = 0;   // no delta base to check
        request.m_Header.m_nFlags = nOptions;
        request.m_Header.m_dField4 = static_cast<double>(nSize);
        request.m_Header.m_dErrorNumber = 1;
        std::memcpy(request.m_Header.m_Field6, firstSig.data(), 16);
        request.m_Header.m_nDirId = 1;
        request.m_Header.m_nAppId = CTreeBackup::kApplicationId;
        request.m_nStatus = 6;
        return client.CallWithParts<BackupFileW_Response_Msg>(request, kQuestionOperation,
                                                              API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST);
    }
    static Bytes Answer(const BackupFileW_Response_Msg& response)
    {
        Bytes all;
        for (const BackupFileWList& block : response.m_Items)
            all.insert(all.end(), block.m_Data, block.m_Data + block.m_nDataLength);
        return all;
    }
};

TEST_F(LibraryLookupRoundTrip, AClientsQuestionsListTheEntriesOfEachScope)
{
    STreeShape shape;
    shape.nSmallFiles = 12;
    shape.nLargeFiles = 0;
    shape.nEmptyFiles = 0;
    std::string sWhy;
    const std::string sTree = Path("tree");
    ASSERT_TRUE(MakeTree(sTree, shape, sWhy)) << sWhy;
    std::map<std::string, int64_t> scopes;
    const int64_t kScopes[] = {kFileLibrarySystem, kFileLibraryAccount, kFileLibraryClient};
    for (const STreeEntry& e : ScanTree(sTree))
        if (!e.bDirectory && e.nSize > 0 && scopes.size() < std::size(kScopes))
            scopes[e.sPath] = kScopes[scopes.size()];
    CTreeBackup tree(sTree, Path("client-cache"), ClientKey(), kCodeZlib);
    tree.SetLibraryRequests(
        [&](const std::string& sPath) -> int64_t {
            const auto found = scopes.find(sPath);
            return found != scopes.end() ? found->second : 0;
        },
        AccountKey());
    const int64_t nTime = static_cast<int64_t>(time(nullptr)) - 3600;
    SRunResult first;
    Session(tree, nTime, first);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QueryBecomes("SELECT count(*) FROM public_files WHERE status = 1", "3", std::chrono::seconds(60)))
        << Query("SELECT pub_id, account_id, box_id, status FROM public_files");

    // Each entry: its id, scope, signatures and size.
    struct SEntry {
        int64_t nPublicId, nAccount, nClient, nSize;
        Bytes firstSig, fullSig;
    };
    std::vector<SEntry> entries;
    std::istringstream rows(Query("SELECT pub_id, coalesce(account_id, 0), coalesce(box_id, 0), file_size, "
                                  "encode(first_sig, 'hex'), encode(full_sig, 'hex') FROM public_files ORDER BY 1"));
    for (std::string sLine; std::getline(rows, sLine);) {
        std::vector<std::string> f;
        std::istringstream cells(sLine);
        for (std::string sCell; std::getline(cells, sCell, '|');)
            f.push_back(sCell);
        ASSERT_EQ(f.size(), 6u) << sLine;
        entries.push_back({std::stoll(f[0]), std::stoll(f[1]), std::stoll(f[2]), std::stoll(f[3]), FromHex(f[4]),
                           FromHex(f[5])});
    }
    ASSERT_EQ(entries.size(), 3u);
    // Each stub the worker made is one lib_files row of its generation.
    std::string sLinks;
    for (const SEntry& e : entries)
        sLinks += (sLinks.empty() ? "" : "\n") + std::to_string(e.nPublicId) + "|" +
                  std::to_string(kRoundTripAccount) + "|" + std::to_string(kRoundTripBox) + "|" +
                  std::to_string(roundtrip_pg::kRoundTripSet);
    EXPECT_TRUE(QueryBecomes("SELECT pub_id, account_id, box_id, req_id FROM lib_files ORDER BY 1", sLinks,
                             std::chrono::seconds(60)))
        << Query("SELECT * FROM lib_files");

    // Entries made during a run do not raise the first-signature counts:
    // the pre-check skips their lookup until the table is filled again.
    {
        CTestClient client;
        Connect(client, nTime + 300);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(Answer(*Ask(client, entries[0].firstSig, entries[0].nSize)).empty());
        CSessionSender(client).End();
        EXPECT_TRUE(SessionsClosed());
    }
    // The next start fills the table from public_files.
    StopServer();
    StartServer();
    ASSERT_FALSE(HasFatalFailure());

    CTestClient client;
    Connect(client, nTime + 600);
    ASSERT_FALSE(HasFatalFailure());
    for (const SEntry& e : entries) {
        int nFlags = 0;
        if (e.nAccount != 0)
            nFlags |= 0x01 | (e.nAccount == kRoundTripAccount ? 0x02 : 0);
        if (e.nClient != 0)
            nFlags |= 0x04 | (e.nClient == kRoundTripBox ? 0x08 : 0);
        Bytes expected = {static_cast<unsigned char>(nFlags), static_cast<unsigned char>(e.nPublicId),
                          static_cast<unsigned char>(e.nPublicId >> 8), static_cast<unsigned char>(e.nPublicId >> 16),
                          static_cast<unsigned char>(e.nPublicId >> 24)};
        expected.insert(expected.end(), e.fullSig.begin(), e.fullSig.end());
        const auto pResponse = Ask(client, e.firstSig, e.nSize);
        ASSERT_TRUE(pResponse);
        EXPECT_EQ(ToHex(Answer(*pResponse)), ToHex(expected)) << "entry " << e.nPublicId;
        EXPECT_EQ(pResponse->m_nStatus, 0);
        // Another size is another file: nothing.
        EXPECT_TRUE(Answer(*Ask(client, e.firstSig, e.nSize + 1)).empty());
    }
    // No lookup asked for: an empty answer.
    EXPECT_TRUE(Answer(*Ask(client, entries[0].firstSig, entries[0].nSize, 0x20)).empty());
    CSessionSender sender(client);
    sender.End();
}

}  // namespace librarylookup_pg
