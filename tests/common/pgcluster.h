// Test support: a PostgreSQL server of the test's own, for tests that stop
// and start the database under a running program.  The shared test server
// (PGHOST/PGPORT) is never touched.  A new cluster in a fresh directory,
// listening on 127.0.0.1 at a free port, trust authentication, user
// "postgres"; the server binaries are the newest under /usr/lib/postgresql,
// as scripts/pg-cluster.sh finds them.  As root the server runs as the
// account "postgres" (PostgreSQL refuses root).
//
//   CPgCluster cluster;
//   const std::string sWhyNot = cluster.Create();
//   if (!sWhyNot.empty()) GTEST_SKIP() << sWhyNot;
//   ... cluster.Port() ...
//   cluster.Stop();   // a fast shutdown: sessions are ended, new ones refused
//   cluster.Start();  // the same data and port again
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/loopback.h"
#include "common/runprogram.h"
#include "common/tempdir.h"

class CPgCluster {
public:
    CPgCluster() : m_Dir("qvpgcluster_") {}
    // Stops the server at once (if it runs) and removes its files.
    ~CPgCluster()
    {
        if (!m_sBin.empty() && access((DataDir() + "/postmaster.pid").c_str(), F_OK) == 0)
            PgCtl({"-m", "immediate", "stop"});
    }
    CPgCluster(const CPgCluster&) = delete;
    CPgCluster& operator=(const CPgCluster&) = delete;

    // Makes the cluster and starts it; empty when it runs, else why not
    // (no server binaries, a failed initdb or start).
    std::string Create()
    {
        m_sBin = ServerBinaries();
        if (m_sBin.empty())
            return "no PostgreSQL server binaries under /usr/lib/postgresql";
        if (!m_Dir.IsCreated())
            return "no directory for the cluster";
        if (getuid() == 0) {
            const passwd* pOwner = getpwnam("postgres");
            if (pOwner == nullptr || chown(m_Dir.Dir().c_str(), pOwner->pw_uid, pOwner->pw_gid) != 0)
                return "running as root without an account \"postgres\" to run the server";
        }
        if (!AsOwner({m_sBin + "/initdb", "-D", DataDir(), "-U", "postgres", "--auth=trust", "-E", "UTF8",
                      "--locale=C.UTF-8", "--no-sync"}))
            return "initdb failed";
        m_nPort = ClosedPort();
        return Start() ? "" : "the cluster's server did not start: " + ReadFile(m_Dir.Path("server.log"));
    }

    // Starts the stopped server on its port; true once it accepts sessions.
    bool Start()
    {
        const std::string sOptions = "-c listen_addresses=127.0.0.1 -p " + std::to_string(m_nPort) + " -k " +
                                     m_Dir.Dir() + " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
        return PgCtl({"-l", m_Dir.Path("server.log"), "-t", "60", "-o", sOptions, "start"});
    }

    // A fast shutdown: the server ends every session and stops; true once
    // it has stopped.  Nothing committed is lost.
    bool Stop() { return PgCtl({"-m", "fast", "stop"}); }

    std::string Host() const { return "127.0.0.1"; }
    std::string Port() const { return std::to_string(m_nPort); }

private:
    std::string DataDir() const { return m_Dir.Path("data"); }

    bool PgCtl(std::vector<std::string> args)
    {
        args.insert(args.begin(), {m_sBin + "/pg_ctl", "-D", DataDir(), "-w", "-s"});
        return AsOwner(args);
    }

    static bool AsOwner(std::vector<std::string> args)
    {
        if (getuid() == 0)
            args.insert(args.begin(), {"runuser", "-u", "postgres", "--"});
        std::string sOut;
        return RunProgram(args, "", sOut);
    }

    // The bin directory of the newest server version that has initdb.
    static std::string ServerBinaries()
    {
        std::vector<std::pair<int, std::string>> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            const std::string sBin = entry.path().string() + "/bin";
            if (access((sBin + "/initdb").c_str(), X_OK) == 0)
                found.emplace_back(std::atoi(entry.path().filename().c_str()), sBin);
        }
        if (found.empty())
            return "";
        return std::max_element(found.begin(), found.end())->second;
    }

    CTestDir m_Dir;
    std::string m_sBin;
    int m_nPort = 0;
};
