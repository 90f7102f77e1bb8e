// The NAS function set of the ZFS plug-in without a storage host: binding by
// name, the last error, list releases, the stubs, the snapshot path and the
// null handle.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "zfsplugintest.h"

namespace {

using zfsplugintest::NasStringList;

TEST(ZfsPluginBinding, EveryNameOfTheSetBindsAfterDlopenAndTheStubsAnswerZero)
{
    const ZfsPlugin& z = LoadedZfsPlugin();
    ASSERT_EQ(z.sError, "");
    using Stub = void* (*)(void*, void*, void*, void*, void*, void*, void*);
    // Known contents, passed as six of the seven arguments, so that a stub that writes through one
    // of them shows up in the comparison after the loop.
    char buffer[16] = "untouched";
    for (const std::string& sName : ZfsPlugin::StubNames()) {
        // The stubs are looked up by name and called through one common signature. The first
        // argument is the address 1, not null, so a stub that merely rejects a null handle would
        // not pass for one that ignores its arguments.
        const Stub pStub = reinterpret_cast<Stub>(dlsym(z.hLibrary, sName.c_str()));
        ASSERT_NE(pStub, nullptr) << sName;
        EXPECT_EQ(pStub(reinterpret_cast<void*>(1), buffer, buffer, buffer, buffer, buffer, buffer), nullptr) << sName;
    }
    EXPECT_STREQ(buffer, "untouched");
}

TEST(ZfsPluginLastError, BeforeAnyFailureIsEmptyAndAfterOneIsKeptThroughASuccess)
{
    const ZfsPlugin& z = LoadedZfsPlugin();
    ASSERT_EQ(z.sError, "");
    // A process of its own: the last error is the process's.
    EXPECT_EQ(RunInChild([&] {
                  // Starts at -1 so that a 0 afterwards proves the call wrote it. The return
                  // values 1 to 4 tell which step failed in the child.
                  int32_t nCode = -1;
                  if (z.LastError(&nCode) != "" || nCode != 0)
                      return 1;
                  // The null handle makes this fail and sets the last error that the next steps
                  // look for.
                  if (z.CreateSnapshot(nullptr, "tank", "s1"))
                      return 2;
                  char path[64];
                  // Needs no connection, so it succeeds with a null handle:
                  // "/tank/.zfs/snapshot/s1" has 22 characters and fits in 64.
                  if (!z.ConstructSnapPath(nullptr, "/tank", "s1", path, sizeof(path)))
                      return 3;
                  // The success in between has not cleared the text. The code is 0 even after a
                  // failure of this kind, so the text is what tells an error from none.
                  return z.LastError(&nCode) == "Invalid API connection" && nCode == 0 ? 0 : 4;
              }),
              0);
}

TEST(ZfsPluginLastError, IsCutToTheBufferAndSetErrorSetsBoth)
{
    const ZfsPlugin& z = LoadedZfsPlugin();
    ASSERT_EQ(z.sError, "");
    z.SetError(-7, "0123456789");
    int32_t nCode = 0;
    char text[8];
    memset(text, 'x', sizeof(text));
    // A size of 1 leaves room for the terminator alone, so text[0] becomes zero and text[1] keeps
    // its 'x'.
    z.NAS_GetLastError(nullptr, &nCode, text, 1);
    EXPECT_EQ(nCode, -7);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'x');
    // A size of 5 holds four characters and the terminator: "0123" fills text[0] to text[3],
    // text[4] is zero and text[5] is left alone.
    z.NAS_GetLastError(nullptr, &nCode, text, 5);
    EXPECT_STREQ(text, "0123");
    EXPECT_EQ(text[5], 'x');
    // The number can also be read straight from the exported variable, which must agree with
    // NAS_GetLastError.
    EXPECT_EQ(*z.g_nLastErrorNo, -7);
}

TEST(ZfsPluginOperations, ANullHandleFailsEveryOperationWithTheSameText)
{
    const ZfsPlugin& z = LoadedZfsPlugin();
    ASSERT_EQ(z.sError, "");
    // The address 1 is a marker: it is not a valid block, so freeing or reading it would most
    // likely crash, and any replacement is seen in the checks after the loop.
    NasStringList list = {0, reinterpret_cast<char*>(0x1)};
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"ListVolumes", [&] { return z.ListVolumes(nullptr, &list); }},
        {"ListSnapshots", [&] { return z.ListSnapshots(nullptr, "tank", &list); }},
        {"CreateSnapshot", [&] { return z.CreateSnapshot(nullptr, "tank", "s"); }},
        {"RollbackSnapshot", [&] { return z.RollbackSnapshot(nullptr, "tank", "s"); }},
        {"CloneSnapshot", [&] { return z.CloneSnapshot(nullptr, "tank", "s", "tank/c"); }},
        {"DeleteSnapshot", [&] { return z.DeleteSnapshot(nullptr, "tank", "s"); }},
        {"DeleteVolume", [&] { return z.DeleteVolume(nullptr, "tank"); }},
        {"CreateSubVolume", [&] { return z.CreateSubVolume(nullptr, "tank", "a"); }},
        {"ShareSubVolume", [&] { return z.ShareSubVolume(nullptr, "tank", "a"); }},
        {"UnShareSubVolume", [&] { return z.UnShareSubVolume(nullptr, "tank", "a"); }},
        {"ShareVolume", [&] { return z.ShareVolume(nullptr, "tank", ""); }},
        {"InheritVolume", [&] { return z.InheritVolume(nullptr, "tank", "sharenfs", "on"); }},
        {"ReloadMountdService", [&] { return z.ReloadMountdService(nullptr); }},
    };
    for (const auto& call : calls) {
        // All the calls leave the same text, so without this reset a call that set nothing would
        // pass on its predecessor's error. The code must likewise go from 5 to 0.
        z.SetError(5, "before");
        EXPECT_FALSE(call.second()) << call.first;
        int32_t nCode = -1;
        EXPECT_EQ(z.LastError(&nCode), "Invalid API connection") << call.first;
        EXPECT_EQ(nCode, 0) << call.first;
    }
    // The two list calls must leave the caller's record as it was when they fail.
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.entries, reinterpret_cast<char*>(0x1));
    z.EndConnection(nullptr); // does nothing
}

TEST(ZfsPluginConnection, EmptyAddressUserOrPasswordFailsWithTheBarePrefix)
{
    const ZfsPlugin& z = LoadedZfsPlugin();
    ASSERT_EQ(z.sError, "");
    // Each row leaves out one of address, user and password and fills the other two.
    const char* const cases[][3] = {{"", "u", "p"}, {"127.0.0.1", "", "p"}, {"127.0.0.1", "u", ""}};
    for (const auto& c : cases) {
        z.SetError(5, "before");
        EXPECT_EQ(z.StartConnection(c[0], 0, 0, c[1], c[2], 0), nullptr);
        // Nothing follows the prefix when an argument is missing, unlike the refused host name
        // below, which has a reason after it.
        EXPECT_EQ(z.LastError(), "StartConnection failed: ");
    }
    // A host name is not looked up.
    EXPECT_EQ(z.StartConnection("localhost", 0, 0, "u", "p", 0), nullptr);
    EXPECT_EQ(z.LastError(), "StartConnection failed: failed to connect!");
}

TEST(ZfsPluginSnapPath, IsTheShareWithOneSeparatorAndFailsWhenItDoesNotFit)
{
    const ZfsPlugin& z = LoadedZfsPlugin();
    ASSERT_EQ(z.sError, "");
    struct Case {
        const char* pShare;
        const char* pExpected;
    };
    // A share that ends in a slash or a backslash gets no further separator, otherwise a slash is
    // added. The part after the share uses slashes even when the share is written with
    // backslashes.
    const Case cases[] = {{"/tank/backup/", "/tank/backup/.zfs/snapshot/s1"},
                          {"/tank/backup", "/tank/backup/.zfs/snapshot/s1"},
                          {"C:\\share\\", "C:\\share\\.zfs/snapshot/s1"},
                          {"/", "/.zfs/snapshot/s1"}};
    for (const Case& c : cases) {
        char out[1024];
        ASSERT_TRUE(z.ConstructSnapPath(nullptr, c.pShare, "s1", out, sizeof(out))) << c.pShare;
        EXPECT_STREQ(out, c.pExpected);
    }

    // Empty share: false, the last error as it was.
    z.SetError(3, "earlier");
    char out[1024] = "x";
    // Fails without touching the last error, so a caller cannot rely on the text to explain this
    // case.
    EXPECT_FALSE(z.ConstructSnapPath(nullptr, "", "s1", out, sizeof(out)));
    EXPECT_EQ(z.LastError(), "earlier");

    // A path one byte too long for the buffer is not cut: false, empty output.
    const std::string sPath = "/tank/backup/.zfs/snapshot/s1"; // 29 characters
    // The 29 characters need 30 bytes with the terminator, so this buffer is one short and the one
    // below fits exactly.
    char small[29];
    // Filled so that the zero in small[0] can come only from the call.
    memset(small, 'x', sizeof(small));
    EXPECT_FALSE(z.ConstructSnapPath(nullptr, "/tank/backup", "s1", small, sizeof(small)));
    EXPECT_EQ(small[0], '\0');
    EXPECT_NE(z.LastError().find("does not fit"), std::string::npos) << z.LastError();
    char exact[30];
    EXPECT_TRUE(z.ConstructSnapPath(nullptr, "/tank/backup", "s1", exact, sizeof(exact)));
    EXPECT_EQ(exact, sPath);
}

TEST(ZfsPluginLists, FreeReleasesOnceAndLeavesAnEmptyRecordAlone)
{
    const ZfsPlugin& z = LoadedZfsPlugin();
    ASSERT_EQ(z.sError, "");
    // Records as the plug-in fills them (malloc'ed blocks).
    for (auto pFree : {z.NAS_String_List_Free, z.NAS_Snapvault_List_Free, z.NAS_Snapdiff_List_Free}) {
        // Comes from calloc because the function under test releases it with the C allocator. The
        // count of 2 matches two entries of 1024 bytes.
        NasStringList list = {2, static_cast<char*>(calloc(2, 1024))};
        pFree(&list);
        // The cleared count is what lets the second call see that there is nothing left to
        // release.
        EXPECT_EQ(list.count, 0);
        pFree(&list); // a second call does nothing (no double free)
        // With a count of 0 the pointer must not be freed, even though it is not null. Releasing
        // the address 1 would bring the process down.
        NasStringList empty = {0, reinterpret_cast<char*>(0x1)};
        pFree(&empty);
        EXPECT_EQ(empty.entries, reinterpret_cast<char*>(0x1));
        NasStringList negative = {-1, reinterpret_cast<char*>(0x1)};
        pFree(&negative);
        pFree(nullptr);
    }
}

} // namespace
