// The pure parts of two operator look-ups: the numbers of a stored path
// (StoragePathConvert) and the rows of the service addresses
// (ServiceAddress), each over a table of cases.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvsystem/operator/server/operserviceaddress.h"
#include "qvsystem/operator/storage/storagepath.h"

namespace {

struct PathCase {
    const char* pszName;
    std::string sPath;
    std::vector<int64_t> numbers;  // account .. generation
};

std::vector<int64_t> Numbers(const StoragePathNumbers& n)
{
    return {n.nAccountId,   n.nClientId,    n.nSetId, n.nApplicationId,
            n.nDirBucket,   n.nDirectoryId, n.nFileId, n.nGeneration};
}

}  // namespace

TEST(StoragePathNumbers, EachShapeOfPathGivesTheNumbersAfterTheBucket)
{
    const PathCase cases[] = {
        {"a whole generation", "data/1/5/7/3/2/1/9/4.2", {5, 7, 3, 2, 1, 9, 4, 2}},
        {"dots split like separators", "data/1/5/7/3/2/1/9/4/2", {5, 7, 3, 2, 1, 9, 4, 2}},
        {"under a location root with digits", "/srv/store2/data/1/5/7/3", {5, 7, 3, 0, 0, 0, 0, 0}},
        {"a log line around it", "cannot open data/1/12/34/56/7/1/8/9.10: EIO", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a log line ending in the path", "cannot open data/1/12/34/56/7/1/8/9.10", {12, 34, 56, 7, 1, 8, 9, 10}},
        {"no digits", "no numbers here", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"empty", "", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"only numbers: the first is skipped", "5/7/3", {7, 3, 0, 0, 0, 0, 0, 0}},
        {"a customer folder", "data/1/5/", {5, 0, 0, 0, 0, 0, 0, 0}},
        {"negative numbers", "data/1/-5/7/-3", {-5, 7, -3, 0, 0, 0, 0, 0}},
        {"a dash inside a run ends the number", "data/1/5-6/7", {5, 7, 0, 0, 0, 0, 0, 0}},
        {"a lone dash is 0", "data/1/-/7", {0, 7, 0, 0, 0, 0, 0, 0}},
        {"more than eight numbers", "data/1/1/2/3/4/5/6/7/8/9/10", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"beyond 64 bits saturates", "data/1/99999999999999999999999/7", {INT64_MAX, 7, 0, 0, 0, 0, 0, 0}},
    };
    for (const PathCase& test : cases) {
        StoragePathNumbers n;
        EXPECT_TRUE(ParseStoragePath(test.sPath, n)) << test.pszName;
        EXPECT_EQ(Numbers(n), test.numbers) << test.pszName;
    }
}

TEST(StoragePathNumbers, APathUpToTheLimitIsReadAndOneByteMoreIsRefused)
{
    std::string sPath = "data/1/5/7/3";
    sPath.insert(0, kStoragePathLimit - sPath.size(), 'x');
    StoragePathNumbers n;
    ASSERT_TRUE(ParseStoragePath(sPath, n));
    EXPECT_EQ(Numbers(n), (std::vector<int64_t>{5, 7, 3, 0, 0, 0, 0, 0}));
    n.nAccountId = 99;
    EXPECT_FALSE(ParseStoragePath("x" + sPath, n));
    EXPECT_EQ(Numbers(n), std::vector<int64_t>(8, 0));
}

TEST(ServiceAddressRows, AStandAloneServerListsItselfAndANodeItsLinksThenItself)
{
    const std::map<int64_t, std::string> table = {{1, "192.0.2.1"}, {2, "192.0.2.2"}, {3, "192.0.2.3"}};
    struct Case {
        const char* pszName;
        int64_t nOwn;
        std::vector<int64_t> linked;
        std::map<int64_t, std::string> addresses;
        std::vector<std::pair<int64_t, std::string>> rows;
    };
    const Case cases[] = {
        {"stand-alone", 0, {}, table, {{0, "198.51.100.9"}}},
        {"stand-alone with a negative id", -1, {2}, table, {{-1, "198.51.100.9"}}},
        {"node 1 linked to 2 and 3", 1, {2, 3}, table, {{2, "192.0.2.2"}, {3, "192.0.2.3"}, {1, "192.0.2.1"}}},
        {"a linked node without an address", 1, {2, 3}, {{1, "192.0.2.1"}, {3, "192.0.2.3"}},
         {{3, "192.0.2.3"}, {1, "192.0.2.1"}}},
        {"no links", 2, {}, table, {{2, "192.0.2.2"}}},
        {"the own node without an address", 1, {3}, {{3, "192.0.2.3"}}, {{3, "192.0.2.3"}}},
        {"a link to itself is listed once, last", 2, {2, 3}, table, {{3, "192.0.2.3"}, {2, "192.0.2.2"}}},
    };
    for (const Case& test : cases) {
        std::vector<std::pair<int64_t, std::string>> rows;
        for (const ServiceAddressList& row : ServiceAddressRows(test.nOwn, "198.51.100.9", test.linked, test.addresses))
            rows.emplace_back(row.m_nNodeId, row.m_sExternalAddress);
        EXPECT_EQ(rows, test.rows) << test.pszName;
    }
}
