// Test support for a server's own system database on the test PostgreSQL
// server (the PG* variables of scripts/pg-cluster.sh, or a server the test
// names, such as a CPgCluster of its own): a new database with a
// unique name, the schema of sql/*.sql and, on request, a fresh
// installation's seed rows (sql/seed/), dropped again on destruction.  The
// template is loaded by psql, as an installation's would be.  The test's
// statements (Exec, Query) and the creating and dropping go through
// connections of their own by the PostgreSQL plug-in (common/pgplugin.h):
// a client independent of the code under test, as psql was, without a
// process started per statement.  Each connection reads string literals as
// psql does (standard_conforming_strings on) and commits each statement.
//
//   CServerDatabase db;                    // empty name: no PostgreSQL
//   CServerDatabase own(host, port);       // on another server
//   if (!db.Create(buildpaths::SqlDir(), true)) ...
//   db.Exec("UPDATE qv_data SET lang = 'de'");
//   db.Query("SELECT path FROM storage_locations")  -> "path\n..."
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/pgplugin.h"
#include "ombrixapi/apidatabase.h"

class CServerDatabase {
public:
    // On the test server of the PG* variables.
    CServerDatabase() : m_sHost(Host()), m_sPort(Port()) {}
    // On the server at that host and port (user as Host() and Port()'s).
    CServerDatabase(std::string sHost, std::string sPort) : m_sHost(std::move(sHost)), m_sPort(std::move(sPort)) {}
    CServerDatabase(const CServerDatabase&) = delete;
    CServerDatabase& operator=(const CServerDatabase&) = delete;
    ~CServerDatabase()
    {
        m_pConnection.reset();
        if (!m_sName.empty())
            Admin("DROP DATABASE IF EXISTS " + m_sName + " WITH (FORCE)", nullptr);
    }

    // Null when the test server's variables are set, else why not.
    static const char* SkipReason()
    {
        return std::getenv("PGHOST") != nullptr && std::getenv("PGPORT") != nullptr
                   ? nullptr
                   : "no test PostgreSQL server (PGHOST/PGPORT unset)";
    }

    // Creates the database with the schema of every sql/*.sql in name order
    // and, with bSeed, every sql/seed/*.sql.  The files are loaded once per
    // test server into a template database named after their names and
    // contents (qvtpl_<hash>, kept for later processes); each database is
    // then a copy of it (changed files make a new template, so a copy never
    // holds an old schema).
    bool Create(const std::string& sSqlDir, bool bSeed)
    {
        std::vector<std::string> files = SqlFiles(sSqlDir);
        if (bSeed) {
            std::vector<std::string> seed = SqlFiles(sSqlDir + "/seed");
            files.insert(files.end(), seed.begin(), seed.end());
        }
        const std::string sName = NewName("qvsrv_");
        // A template this process knew may have gone with its server's
        // data (a test that set up the server again): then it is looked
        // for, or built, once more.
        for (int nTry = 0; nTry < 2; ++nTry) {
            const std::string sTemplate = TemplateFor(files, nTry > 0);
            if (sTemplate.empty())
                return false;
            // A copy of the files rather than of the write-ahead log: the
            // template is small and never changes once built.
            if (Admin("CREATE DATABASE " + sName + " TEMPLATE " + sTemplate + " STRATEGY FILE_COPY", nullptr)) {
                m_sName = sName;
                return true;
            }
        }
        return false;
    }

    const std::string& Name() const { return m_sName; }
    // The server this database is on.
    const std::string& ServerHost() const { return m_sHost; }
    const std::string& ServerPort() const { return m_sPort; }
    // The test server of the PG* variables.
    static std::string Host() { return Env("PGHOST"); }
    static std::string Port() { return Env("PGPORT"); }
    static std::string User() { return Env("PGUSER", "postgres"); }

    // Runs the statement (or several separated by ';', in one transaction)
    // on the database's own connection; false when it failed.
    bool Exec(const std::string& sSQL) { return Run(m_sName, m_pConnection, sSQL, nullptr); }
    // The rows of the (last) statement, one a line, columns separated by '|'
    // and NULL as nothing, as psql prints them unaligned; "<failed>" when the
    // statement failed.
    std::string Query(const std::string& sSQL)
    {
        std::string sOut;
        return Run(m_sName, m_pConnection, sSQL, &sOut) ? sOut : "<failed>";
    }

private:
    // A connection of the plug-in to the database of this server, reading
    // literals as psql does; null when it cannot connect.
    std::unique_ptr<ApiDatabase> Connect(const std::string& sDatabase) const
    {
        std::unique_ptr<ApiDatabase> pDb = NewPgSQLDatabase(nullptr);
        if (!pDb ||
            pDb->Connect(m_sHost.c_str(), "", User().c_str(), "", sDatabase.c_str(), std::atol(m_sPort.c_str()),
                         nullptr) != 0 ||
            pDb->ExecuteSQL("SET standard_conforming_strings = on", 0) != 0)
            return nullptr;
        return pDb;
    }

    static bool RunOn(ApiDatabase& db, const std::string& sSQL, std::string* pOut)
    {
        if (pOut == nullptr)
            return db.ExecuteSQL(sSQL.c_str(), 0) == 0;
        std::unique_ptr<ApiResultSet> pRows(db.ExecuteQuery(sSQL.c_str()));
        if (!pRows)
            return false;
        std::string sOut;
        std::string sValue;
        const int nColumns = pRows->getFieldsCount();
        while (pRows->Next() == 0) {
            for (int i = 0; i < nColumns; ++i) {
                if (i > 0)
                    sOut += '|';
                pRows->getString(i, sValue);
                sOut += sValue;
            }
            sOut += '\n';
        }
        *pOut = sOut;
        return true;
    }

    // Runs the statement on pDb, connecting it first when it is not
    // connected.  A connection the server ended (a test may end other
    // sessions of its database) is made again, and the statement run once
    // more: the server rolled it back with the session.
    bool Run(const std::string& sDatabase, std::unique_ptr<ApiDatabase>& pDb, const std::string& sSQL,
             std::string* pOut) const
    {
        for (int nTry = 0; nTry < 2; ++nTry) {
            if (!pDb || !pDb->isValid())
                pDb = Connect(sDatabase);
            if (!pDb)
                return false;
            if (RunOn(*pDb, sSQL, pOut))
                return true;
            if (pDb->isValid())
                return false;
        }
        return false;
    }

    // A statement on the server's maintenance database ("postgres"), through
    // one connection per server and process, shared by the test's threads.
    bool Admin(const std::string& sSQL, std::string* pOut) const
    {
        static std::mutex s_Lock;
        static std::map<std::string, std::unique_ptr<ApiDatabase>> s_Connections;
        std::lock_guard<std::mutex> lock(s_Lock);
        return Run("postgres", s_Connections[m_sHost + ":" + m_sPort], sSQL, pOut);
    }

    static std::string Env(const char* pszName, const char* pszDefault = "")
    {
        const char* p = std::getenv(pszName);
        return p != nullptr ? p : pszDefault;
    }

    static std::string Quote(const std::string& s)
    {
        std::string sOut = "'";
        for (char c : s) {
            if (c == '\'')
                sOut += "'\\''";
            else
                sOut += c;
        }
        return sOut + "'";
    }

    static std::vector<std::string> SqlFiles(const std::string& sDir)
    {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(sDir, ec))
            if (entry.is_regular_file() && entry.path().extension() == ".sql")
                files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    std::string Psql(const std::string& sDatabase) const
    {
        return "psql -X -q -t -A -v ON_ERROR_STOP=1 -h " + Quote(m_sHost) + " -p " + Quote(m_sPort) +
               " -U " + Quote(User()) + " -d " + Quote(sDatabase);
    }

    static std::string NewName(const std::string& sPrefix)
    {
        static std::atomic<int> s_nNext{0};
        return sPrefix + std::to_string(getpid()) + "_" + std::to_string(s_nNext.fetch_add(1));
    }

    // The template database holding these files, built when the test server
    // has none yet; empty when it cannot be built.  Test processes running
    // at once may each build one: each builds under a name of its own and
    // publishes it by renaming; who loses drops its copy and uses the
    // winner's.  A template only ever appears complete.  The name found is
    // kept for the process (the files do not change while it runs), so
    // the files are read and hashed once; bLookAgain forgets it first.
    std::string TemplateFor(const std::vector<std::string>& files, bool bLookAgain) const
    {
        static std::mutex s_Lock;
        static std::map<std::string, std::string> s_Known;   // server and files -> template
        std::string sKey = m_sHost + ":" + m_sPort;
        for (const std::string& sFile : files)
            sKey += "\n" + sFile;
        {
            std::lock_guard<std::mutex> lock(s_Lock);
            if (bLookAgain)
                s_Known.erase(sKey);
            else if (const auto it = s_Known.find(sKey); it != s_Known.end())
                return it->second;
        }
        const std::string sTemplate = FindOrBuildTemplate(files);
        if (!sTemplate.empty()) {
            std::lock_guard<std::mutex> lock(s_Lock);
            s_Known[sKey] = sTemplate;
        }
        return sTemplate;
    }

    // The FNV-1a hash of the files' names and contents, in their order.
    static uint64_t HashOf(const std::vector<std::string>& files)
    {
        uint64_t nHash = 14695981039346656037ull;
        const auto Mix = [&](const char* p, size_t n) {
            for (size_t i = 0; i < n; ++i)
                nHash = (nHash ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
        };
        const auto End = [&] { nHash = (nHash ^ 0xffu) * 1099511628211ull; };
        std::vector<char> buffer(1 << 16);
        for (const std::string& sFile : files) {
            const std::string sName = std::filesystem::path(sFile).filename().string();
            Mix(sName.data(), sName.size());
            End();
            std::ifstream in(sFile, std::ios::binary);
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
                Mix(buffer.data(), static_cast<size_t>(in.gcount()));
            End();
        }
        return nHash;
    }

    std::string FindOrBuildTemplate(const std::vector<std::string>& files) const
    {
        char szHash[17];
        std::snprintf(szHash, sizeof(szHash), "%016llx", static_cast<unsigned long long>(HashOf(files)));
        const std::string sTemplate = std::string("qvtpl_") + szHash;
        if (Exists(sTemplate))
            return sTemplate;
        const std::string sBuild = NewName(sTemplate + "_");
        if (!Admin("CREATE DATABASE " + sBuild, nullptr))
            return "";
        std::string sCommand = Psql(sBuild);
        for (const std::string& sFile : files)
            sCommand += " -f " + Quote(sFile);
        sCommand += " >/dev/null 2>&1";
        if (std::system(sCommand.c_str()) != 0 ||
            !Admin("ALTER DATABASE " + sBuild + " RENAME TO " + sTemplate, nullptr)) {
            Admin("DROP DATABASE IF EXISTS " + sBuild + " WITH (FORCE)", nullptr);
            return Exists(sTemplate) ? sTemplate : "";
        }
        return sTemplate;
    }

    bool Exists(const std::string& sDatabase) const
    {
        std::string sOut;
        return Admin("SELECT 1 FROM pg_database WHERE datname = '" + sDatabase + "'", &sOut) &&
               sOut == "1\n";
    }

    std::string m_sHost;
    std::string m_sPort;
    std::string m_sName;
    std::unique_ptr<ApiDatabase> m_pConnection;
};
