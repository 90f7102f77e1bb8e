// Test support for the record helpers: a server database of the test's own
// and the live path manager's extended file system over one storage location
// in a fresh temporary directory (CServerStorageTest).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/serverstoragefixture.h"

class CStorageDbTest : public CServerStorageTest {
protected:
    // bSeed: with a fresh installation's rows.
    explicit CStorageDbTest(bool bSeed = false) : CServerStorageTest("qvsysrec_test_", bSeed) {}

    // The physical path of a logical one.
    std::string Physical(const std::string& sLogical) const { return Path("loc1/" + sLogical); }
    void PutFile(const std::string& sLogical, const std::string& sContent)
    {
        WriteFileBytes(Physical(sLogical), sContent);
    }
    void PutDir(const std::string& sLogical) { std::filesystem::create_directories(Physical(sLogical)); }
    std::string ReadFile(const std::string& sLogical) const { return ReadFileText(Physical(sLogical)); }
};
