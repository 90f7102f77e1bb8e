// A ZFS storage host for tests and benchmarks: a CSshdHost whose /sbin/zfs,
// /usr/sbin/service and uname are the stand-ins of common/zfshost/ (shell
// scripts: datasets as directories below Root(), snapshots as copies, each
// zfs call's arguments logged; see the zfs script's head).
//
//   CZfsTestHost host(sSourceDir);      // the checkout's root
//   if (!host.Start()) GTEST_SKIP() << host.SkipReason();
//   host.AddPool("tank");
//   ... StartConnection("127.0.0.1", ...) with ARRLIB_BSD_ZFS_PORT=host.Port()
//   EXPECT_EQ(host.ZfsCalls().back(), (std::vector<std::string>{"snapshot", "tank@s1"}));
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/sshdhost.h"

class CZfsTestHost : public CSshdHost {
public:
    explicit CZfsTestHost(const std::string& sSourceDir) : m_sScripts(sSourceDir + "/tests/common/zfshost") {}

    // Starts the host with password login (bPasswordLogin) and/or
    // keyboard-interactive login through PAM.
    bool Start(bool bPasswordLogin = true, bool bKeyboardInteractive = false)
    {
        m_sRoot = MakeAccountDir("zfsroot");
        SshdHostOptions options;
        options.bPasswordLogin = bPasswordLogin;
        options.bKeyboardInteractive = bKeyboardInteractive;
        options.sbinPrograms = {{"zfs", m_sScripts + "/zfs"}, {"service", m_sScripts + "/service"}};
        options.binds = {{"/usr/bin/uname", m_sScripts + "/uname"}};
        options.environment = {"ZFS_TEST_ROOT=" + m_sRoot};
        return CSshdHost::Start(options);
    }

    // The directory the stand-in keeps its datasets in.
    const std::string& Root() const { return m_sRoot; }
    // The mount directory of a dataset.
    std::string MountDir(const std::string& sDataset) const { return m_sRoot + "/" + sDataset; }

    // A pool (a top dataset) with nothing in it.
    void AddPool(const std::string& sName) const { MakeDirs(sName + "/.zfs"); }
    // A file of the stand-in's (".fail-<cmd>", ".uname-o", ...) or inside a
    // dataset, owned by the test account.
    void WriteFile(const std::string& sRelative, const std::string& sText) const
    {
        const std::string sPath = m_sRoot + "/" + sRelative;
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        out << sText;
        out.close();
        chown(sPath.c_str(), Uid(), Gid());
    }
    void RemoveFile(const std::string& sRelative) const { unlink((m_sRoot + "/" + sRelative).c_str()); }
    bool Exists(const std::string& sRelative) const { return access((m_sRoot + "/" + sRelative).c_str(), F_OK) == 0; }

    // The arguments of every zfs call so far, oldest first (argv[0] left out).
    std::vector<std::vector<std::string>> ZfsCalls() const
    {
        std::vector<std::vector<std::string>> calls;
        const std::string sLog = ReadFile(m_sRoot + "/.argv");
        for (char c : sLog) {
            if (c == '\036') {
                calls.emplace_back();
                calls.back().emplace_back();
            } else if (!calls.empty()) {
                if (c == '\0')
                    calls.back().emplace_back();
                else
                    calls.back().back() += c;
            }
        }
        for (auto& call : calls)
            call.pop_back(); // the empty text after the last argument's zero byte
        return calls;
    }
    void ClearZfsCalls() const { unlink((m_sRoot + "/.argv").c_str()); }
    // The lines the stand-in service got ("mountd onereload").
    std::string ServiceCalls() const { return ReadFile(m_sRoot + "/.service"); }

private:
    void MakeDirs(const std::string& sRelative) const
    {
        std::string sPath = m_sRoot;
        size_t nStart = 0;
        while (nStart <= sRelative.size()) {
            size_t nEnd = sRelative.find('/', nStart);
            if (nEnd == std::string::npos)
                nEnd = sRelative.size();
            sPath += '/';
            sPath.append(sRelative, nStart, nEnd - nStart);
            mkdir(sPath.c_str(), 0755);
            chown(sPath.c_str(), Uid(), Gid());
            nStart = nEnd + 1;
        }
    }

    std::string m_sScripts;
    std::string m_sRoot;
};
