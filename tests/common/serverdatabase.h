// Test support for a server's own system database on the test PostgreSQL
// server (the PG* variables of scripts/pg-cluster.sh): a new database with a
// unique name, the schema of sql/*.sql and, on request, a fresh
// installation's seed rows (sql/seed/), dropped again on destruction.  The
// statements go through psql, as an installation's would.
//
//   CServerDatabase db;                    // empty name: no PostgreSQL
//   if (!db.Create(QV_SQL_DIR, true)) ...
//   db.Exec("UPDATE qv_data SET lang = 'de'");
//   db.Query("SELECT path FROM storage_locations")  -> "path\n..."
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class CServerDatabase {
public:
    CServerDatabase() = default;
    CServerDatabase(const CServerDatabase&) = delete;
    CServerDatabase& operator=(const CServerDatabase&) = delete;
    ~CServerDatabase()
    {
        if (!m_sName.empty())
            RunPsql("postgres", "DROP DATABASE IF EXISTS " + m_sName + " WITH (FORCE)", nullptr);
    }

    // Null when the test server's variables are set, else why not.
    static const char* SkipReason()
    {
        return std::getenv("PGHOST") != nullptr && std::getenv("PGPORT") != nullptr
                   ? nullptr
                   : "no test PostgreSQL server (PGHOST/PGPORT unset)";
    }

    // Creates the database and loads every sql/*.sql in name order, then
    // with bSeed every sql/seed/*.sql.
    bool Create(const std::string& sSqlDir, bool bSeed)
    {
        static std::atomic<int> s_nNext{0};
        const std::string sName =
            "qvsrv_" + std::to_string(getpid()) + "_" + std::to_string(s_nNext.fetch_add(1));
        if (!RunPsql("postgres", "CREATE DATABASE " + sName, nullptr))
            return false;
        m_sName = sName;
        std::vector<std::string> files = SqlFiles(sSqlDir);
        if (bSeed) {
            std::vector<std::string> seed = SqlFiles(sSqlDir + "/seed");
            files.insert(files.end(), seed.begin(), seed.end());
        }
        for (const std::string& sFile : files)
            if (!RunPsqlFile(sFile))
                return false;
        return true;
    }

    const std::string& Name() const { return m_sName; }
    static std::string Host() { return Env("PGHOST"); }
    static std::string Port() { return Env("PGPORT"); }
    static std::string User() { return Env("PGUSER", "postgres"); }

    bool Exec(const std::string& sSQL) { return RunPsql(m_sName, sSQL, nullptr); }
    // The rows, one a line, columns separated by '|'; "<failed>" when the
    // statement failed.
    std::string Query(const std::string& sSQL)
    {
        std::string sOut;
        return RunPsql(m_sName, sSQL, &sOut) ? sOut : "<failed>";
    }

private:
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

    static std::string Psql(const std::string& sDatabase)
    {
        return "psql -X -q -t -A -v ON_ERROR_STOP=1 -h " + Quote(Host()) + " -p " + Quote(Port()) +
               " -U " + Quote(User()) + " -d " + Quote(sDatabase);
    }

    static bool RunPsql(const std::string& sDatabase, const std::string& sSQL, std::string* pOut)
    {
        const std::string sCommand = Psql(sDatabase) + " -c " + Quote(sSQL) + " 2>&1";
        std::FILE* p = popen(sCommand.c_str(), "r");
        if (p == nullptr)
            return false;
        std::string sOut;
        char buffer[512];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0)
            sOut.append(buffer, n);
        const int nStatus = pclose(p);
        if (pOut != nullptr)
            *pOut = sOut;
        return nStatus == 0;
    }

    bool RunPsqlFile(const std::string& sFile)
    {
        const std::string sCommand = Psql(m_sName) + " -f " + Quote(sFile) + " >/dev/null 2>&1";
        return std::system(sCommand.c_str()) == 0;
    }

    std::string m_sName;
};
