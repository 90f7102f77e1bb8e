// The path and disk-key rules of the standby-VM code, as tables of texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vuv/vuvpaths.h"

namespace vuvpaths_test {
namespace {

TEST(VuvPaths, SplitCutsAtEitherSlashAndDropsEmptyParts)
{
    struct Case {
        const char* pszPath;
        std::vector<std::string> parts;
    };
    // A path with no parts gives one empty string, not an empty list. Blanks are kept, so " a / b
    // " splits into " a " and " b ".
    const Case cases[] = {
        {"/a//b\\c/", {"a", "b", "c"}},
        {"a/b", {"a", "b"}},
        {"dc\\host\\folder", {"dc", "host", "folder"}},
        {"single", {"single"}},
        {"", {""}},
        {"/", {""}},
        {"\\/\\//", {""}},
        {" a / b ", {" a ", " b "}},
    };
    // The brackets make an empty path or outer blanks visible in a failure message.
    for (const Case& c : cases)
        EXPECT_EQ(SplitVUVPath(c.pszPath), c.parts) << "[" << c.pszPath << "]";
}

TEST(VuvPaths, ForwardSlashesAndBackslashJoins)
{
    struct Forward {
        const char* pszPath;
        const char* pszOut;
    };
    // Just one trailing slash goes, and a backslash counts as one: the two backslashes become "//"
    // and then "/", while "/" alone ends up empty.
    const Forward forwards[] = {
        {"D:\\VMs\\", "D:/VMs"}, {"/", ""},      {"", ""},         {"a\\b/c", "a/b/c"},
        {"a//", "a/"},           {"\\\\", "/"}, {"no/end", "no/end"},
    };
    for (const Forward& c : forwards)
        EXPECT_EQ(ToForwardSlashes(c.pszPath), c.pszOut) << "[" << c.pszPath << "]";

    struct Join {
        const char* a;
        const char* b;
        const char* c;
        const char* pszOut;
    };
    // An empty second part also drops the third, so "hostA" is lost after "esx1" and "". An empty
    // first part stops nothing and leaves a leading backslash.
    const Join joins[] = {
        {"esx1", "dc", "hostA", "esx1\\dc\\hostA"},
        {"esx1", "", "hostA", "esx1"},
        {"esx1", "dc", "", "esx1\\dc"},
        {"", "dc", "hostA", "\\dc\\hostA"},
        {"", "", "", ""},
    };
    for (const Join& c : joins)
        EXPECT_EQ(JoinBackslashPath(c.a, c.b, c.c), c.pszOut) << c.a << "|" << c.b << "|" << c.c;
}

TEST(VuvPaths, DiskKeyIsTheNumberAfterTheFirstDisk)
{
    struct Case {
        const char* pszName;
        int64_t nKey;
    };
    // A dash right after "disk" is a sign, but after digits it ends the number: "disk-4" gives -4,
    // "disk12-flat" gives 12. Zero also stands for no number found, and a number too large for 64
    // bits stops at the maximum.
    const Case cases[] = {
        {"vm1_disk3.vmdk", 3},
        {"vm_disk12-flat.vmdk", 12},
        {"disk.vmdk", 0},
        {"", 0},
        {"nothing.vmdk", 0},
        {"disk-4.vmdk", -4},
        {"disk+5", 5},
        {"disk 6", 6},                  // blanks before the number are skipped, as atol does
        {"disk7disk9", 7},              // the first "disk" counts
        {"vmdisk_disk2", 0},            // ... even without digits after it
        {"Disk3.vmdk", 0},              // case matters
        {"disk99999999999999999999", INT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDiskKey(c.pszName), c.nKey) << "[" << c.pszName << "]";
}

}  // namespace
}  // namespace vuvpaths_test
