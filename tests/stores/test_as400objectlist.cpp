// The AS400 object list of a stored file's security-information stream.
#include "system/stores/as400objectlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace as400objectlist_test {

using Bytes = std::vector<unsigned char>;

void AddU32(Bytes& out, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(n >> (8 * i)));
}

void AddObject(Bytes& out, const std::string& sName, const std::string& sType, int64_t nSize)
{
    out.insert(out.end(), sName.begin(), sName.end());
    out.push_back(0);
    out.insert(out.end(), sType.begin(), sType.end());
    out.push_back(0);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<unsigned char>(static_cast<uint64_t>(nSize) >> (8 * i)));
}

Bytes Stream(uint32_t nVersion)
{
    Bytes out;
    AddU32(out, nVersion);
    if (nVersion == 4)
        out.resize(16, 0x55);
    return out;
}

TEST(As400ObjectList, VersionsOneAndFourListTheirObjects)
{
    for (uint32_t nVersion : {1u, 4u}) {
        Bytes stream = Stream(nVersion);
        AddObject(stream, "PAYROLL", "*FILE", 123456789012LL);
        AddObject(stream, std::string(32, 'N'), "", -1);
        AddObject(stream, "", std::string(32, 'T'), 0);
        As400ObjectList list;
        list.objects.resize(5);  // replaced, not added to
        ASSERT_TRUE(ParseAs400ObjectList(list, stream.data(), stream.size())) << nVersion;
        EXPECT_EQ(list.nVersion, 1);
        ASSERT_EQ(list.objects.size(), 3u);
        EXPECT_EQ(list.objects[0].sName, "PAYROLL");
        EXPECT_EQ(list.objects[0].sType, "*FILE");
        EXPECT_EQ(list.objects[0].nSize, 123456789012LL);
        EXPECT_EQ(list.objects[1].sName, std::string(32, 'N'));
        EXPECT_EQ(list.objects[1].nSize, -1);
        EXPECT_EQ(list.objects[2].sType, std::string(32, 'T'));
    }
}

TEST(As400ObjectList, StreamsThatDoNotEndWithAnEntryFail)
{
    Bytes good = Stream(1);
    AddObject(good, "A", "B", 7);
    Bytes oneOver = good;
    oneOver.push_back('X');
    Bytes oneShort = good;
    oneShort.pop_back();
    Bytes longName = Stream(1);
    AddObject(longName, std::string(33, 'N'), "B", 7);
    Bytes longType = Stream(1);
    AddObject(longType, "A", std::string(33, 'T'), 7);
    Bytes unterminated = Stream(1);
    unterminated.insert(unterminated.end(), {'A', 'B', 'C'});
    Bytes nameOnly = Stream(1);
    nameOnly.insert(nameOnly.end(), {'A', 0});
    Bytes other = Stream(2);
    AddObject(other, "A", "B", 7);
    const struct {
        const char* pszCase;
        Bytes stream;
        bool bOk;
        size_t nObjects;
    } cases[] = {
        {"exact", good, true, 1},
        {"version word only", Stream(1), true, 0},
        {"version 2: no entries", other, true, 0},
        {"last entry one byte short", oneShort, false, 0},
        {"a byte after the last entry", oneOver, false, 1},
        {"name of 33 bytes", longName, false, 0},
        {"type of 33 bytes", longType, false, 0},
        {"name without its 0 byte", unterminated, false, 0},
        {"name at the end", nameOnly, false, 0},
        {"no version word", {1, 0}, false, 0},
        {"head of version 4 cut", {4, 0, 0, 0, 1, 2}, false, 0},
    };
    for (const auto& c : cases) {
        As400ObjectList list;
        EXPECT_EQ(ParseAs400ObjectList(list, c.stream.data(), c.stream.size()), c.bOk) << c.pszCase;
        EXPECT_EQ(list.objects.size(), c.nObjects) << c.pszCase;
    }
}

}  // namespace as400objectlist_test
