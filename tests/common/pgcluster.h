// Test support: a PostgreSQL server of the test's own, for tests that stop
// and start the database under a running program.  The shared test server
// (PGHOST/PGPORT) is never touched.  The cluster is the test command's own
// kind, made and run by scripts/pg-cluster.sh in a fresh directory:
// 127.0.0.1 at a free port, trust authentication, user "postgres".
//
//   CPgCluster cluster;
//   const std::string sWhyNot = cluster.Create();
//   if (!sWhyNot.empty()) GTEST_SKIP() << sWhyNot;
//   ... cluster.Port() ...
//   cluster.Stop();   // a fast shutdown: sessions are ended, new ones refused
//   cluster.Start();  // the same data and port again
#pragma once

#include <regex>
#include <string>

#include "common/buildpaths.h"
#include "common/runprogram.h"
#include "common/tempdir.h"

class CPgCluster {
public:
    CPgCluster() : m_Dir("qvpgcluster_") {}
    // Stops the server at once (if it runs) and removes its files.
    ~CPgCluster()
    {
        if (!m_sPort.empty())
            Script("stop");
    }
    CPgCluster(const CPgCluster&) = delete;
    CPgCluster& operator=(const CPgCluster&) = delete;

    // Makes the cluster and starts it; empty when it runs, else why not
    // (the script's output).
    std::string Create()
    {
        if (!m_Dir.IsCreated())
            return "no directory for the cluster";
        std::string sOut;
        if (!Script("start", &sOut))
            return "the cluster did not start: " + sOut;
        std::smatch port;
        if (!std::regex_search(sOut, port, std::regex("PGPORT=([0-9]+)")))
            return "the cluster's port is not known: " + sOut;
        m_sPort = port[1];
        return "";
    }

    // Starts the stopped server on its port; true once it accepts sessions.
    bool Start() { return Script("resume"); }

    // A fast shutdown: the server ends every session and stops; true once
    // it has stopped.  Nothing committed is lost.
    bool Stop() { return Script("pause"); }

    std::string Host() const { return "127.0.0.1"; }
    const std::string& Port() const { return m_sPort; }

private:
    bool Script(const char* pszCommand, std::string* pOut = nullptr)
    {
        std::string sOut;
        const bool bOk = RunProgram({std::string(buildpaths::SourceDir()) + "/scripts/pg-cluster.sh", pszCommand,
                                     m_Dir.Dir()},
                                    "", sOut);
        if (pOut != nullptr)
            *pOut = sOut;
        return bOk;
    }

    CTestDir m_Dir;
    std::string m_sPort;
};
