// Runs of the program qvcmdd of this build for the tests of tests/main: an
// installation in a test directory (the listener's private key, the
// installation's secrets, a configuration file) and the program started as
// a real process with QVCMDD_HOME_DIR set to that directory.
//
//   CCmddInstall install(dir.Dir());
//   install.WriteConfig(nPort, "Allowed Commands : 22\n");
//   CCmddResult r = install.RunToEnd({"--config", install.ConfigPath(), "--hostname"});
//   EXPECT_EQ(r.nStatus, 0);
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/serverrun.h"
#include "common/testrsakey.h"

struct CCmddResult {
    int nStatus = -1;  // the exit status; -1 when it did not end normally in time
    std::string sOut;  // standard output
    std::string sErr;  // standard error
};

class CCmddInstall {
public:
    // The 32-byte stored-secrets key of the installation the test writes.
    static constexpr const char* kSecretsKeyHex = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

    // Writes the test key as the private key file and the secrets file, both
    // closed to group and others.
    explicit CCmddInstall(std::string sDir) : m_sDir(std::move(sDir))
    {
        const std::vector<unsigned char>& key = TestRsaKey().m_PrivateKeyDer;
        WriteProtected(KeyPath(), std::string(key.begin(), key.end()));
        WriteProtected(SecretsPath(), std::string("Stored Secrets Key : ") + kSecretsKeyHex + "\n");
    }

    std::string ConfigPath() const { return m_sDir + "/qvcmdd.cfg"; }
    std::string KeyPath() const { return m_sDir + "/qvcmdd_key.der"; }
    std::string SecretsPath() const { return m_sDir + "/secrets.cfg"; }
    std::string ErrorPath() const { return m_sDir + "/stderr.txt"; }
    const std::string& Dir() const { return m_sDir; }

    // The configuration: the port, the key and secrets files, then sExtra.
    void WriteConfig(int nPort, const std::string& sExtra = "") const
    {
        std::ofstream(ConfigPath()) << "Command Service Port : " << nPort << "\n"
                                    << "Command Service Private Key File : " << KeyPath() << "\n"
                                    << "Secrets File : " << SecretsPath() << "\n"
                                    << sExtra;
    }

    // The program's arguments after the environment wrapper (env sets
    // QVCMDD_HOME_DIR; the program keeps its own pid).
    std::vector<std::string> Arguments(const std::vector<std::string>& args) const
    {
        std::vector<std::string> all{"QVCMDD_HOME_DIR=" + m_sDir, buildpaths::CommandServiceProgram()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    // Starts the program in a process group of its own (CServerRun), its
    // standard error to ErrorPath().
    bool Start(CServerRun& run, const std::vector<std::string>& args) const
    {
        return run.Start(Arguments(args), nullptr, ErrorPath());
    }

    // Runs the program to its end.
    CCmddResult RunToEnd(const std::vector<std::string>& args) const
    {
        CCmddResult result;
        CServerRun run("/usr/bin/env");
        if (!Start(run, args))
            return result;
        int nStatus = 0;
        if (run.Finish(result.sOut, nStatus) && WIFEXITED(nStatus))
            result.nStatus = WEXITSTATUS(nStatus);
        result.sErr = ReadErrors();
        return result;
    }

    std::string ReadErrors() const
    {
        std::ifstream in(ErrorPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static void WriteProtected(const std::string& sPath, const std::string& sText)
    {
        std::ofstream(sPath, std::ios::binary) << sText;
        chmod(sPath.c_str(), 0600);
    }

private:
    std::string m_sDir;
};

// How often sText occurs in sWhole.
inline int CountOf(const std::string& sWhole, const std::string& sText)
{
    int n = 0;
    for (size_t nAt = sWhole.find(sText); nAt != std::string::npos; nAt = sWhole.find(sText, nAt + 1))
        ++n;
    return n;
}
