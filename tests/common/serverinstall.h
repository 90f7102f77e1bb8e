// Test support for running the real server program: an installation in a
// test directory (the PostgreSQL plug-in copied into the install root, a
// system database of its own from sql/ with a fresh installation's seed
// rows, the installation's secrets, the test RSA key as handshake key, the
// backup, temporary and log roots) and its configuration file.
//
//   CServerInstall install(Dir());
//   ASSERT_TRUE(install.Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(), "Qv-Operator Port : 0\n"));
//   run qvsystem_dc with QVSHOME_DIR = Dir() and --config install.ConfigPath()
//
// A node of a cluster shares the database and the backup root of the others
// (PrepareNode; common/servercluster.h starts a whole cluster).  When asked,
// another plug-in goes into the install root too (PlacePlugin: a storage
// array's, which the server loads from there), and the backup root lies
// where the test says (SetBackupRoot: inside a storage host's volume).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "common/serverdatabase.h"
#include "common/testrsakey.h"

class CServerInstall {
public:
    // The database on the test server of the PG* variables.
    explicit CServerInstall(std::string sDir) : m_sDir(std::move(sDir)) {}
    // The database on the server at that host and port (a CPgCluster).
    CServerInstall(std::string sDir, std::string sDbHost, std::string sDbPort)
        : m_sDir(std::move(sDir)), m_Db(std::move(sDbHost), std::move(sDbPort))
    {
    }

    // sExtra: configuration lines added at the end.
    bool Prepare(const std::string& sPluginDir, const std::string& sSqlDir, const std::string& sExtra = "")
    {
        if (!CopyPlugin(sPluginDir) || !m_Db.Create(sSqlDir, true))
            return false;
        WriteInstallation(m_Db, BackupRoot(), "", sExtra);
        return true;
    }

    // One node of a cluster: the system database and the backup root are
    // shared with the cluster's other nodes (the database is another
    // installation's, or the test's own), the configuration, keys, work and
    // temp roots are this node's.  The secrets file holds the cluster
    // secret (64 hexadecimal digits); sExtra as for Prepare, after the
    // node's ClusterID.
    bool PrepareNode(const std::string& sPluginDir, const CServerDatabase& shared, const std::string& sBackupRoot,
                     int nClusterId, const std::string& sClusterSecret, const std::string& sExtra = "")
    {
        if (!CopyPlugin(sPluginDir))
            return false;
        m_sSharedBackupRoot = sBackupRoot;
        WriteInstallation(shared, sBackupRoot, "Cluster Secret : " + sClusterSecret + "\n",
                          "ClusterID : " + std::to_string(nClusterId) + "\n" + sExtra);
        return true;
    }

    // Copies a plug-in file (an absolute path) into the install root under
    // its own name; false when it cannot be copied.
    bool PlacePlugin(const std::string& sPluginFile) const
    {
        std::error_code ec;
        const std::string sName = std::filesystem::path(sPluginFile).filename().string();
        std::filesystem::copy_file(sPluginFile, m_sDir + "/" + sName,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        return !ec;
    }
    // The backup root the configuration names from the next Prepare on (an
    // absolute path; "" again: the installation's own "backup").
    void SetBackupRoot(const std::string& sRoot) { m_sOwnBackupRoot = sRoot; }

    std::string ConfigPath() const { return m_sDir + "/qvsys.cfg"; }
    std::string SecretsPath() const { return m_sDir + "/secrets.cfg"; }
    std::string KeyPath() const { return m_sDir + "/handshake.der"; }
    // The node's backup root: the cluster's shared one, the one set, or its own.
    std::string BackupRoot() const
    {
        if (!m_sSharedBackupRoot.empty())
            return m_sSharedBackupRoot;
        return m_sOwnBackupRoot.empty() ? m_sDir + "/backup" : m_sOwnBackupRoot;
    }
    std::string TempRoot() const { return m_sDir + "/temp"; }
    const std::string& Dir() const { return m_sDir; }
    CServerDatabase& Database() { return m_Db; }

private:
    bool CopyPlugin(const std::string& sPluginDir)
    {
        std::error_code ec;
        const std::string sPlugin = "libqvdb_pgsql.so";
        std::filesystem::copy_file(sPluginDir + "/" + sPlugin, m_sDir + "/" + sPlugin,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        return !ec;
    }

    void WriteInstallation(const CServerDatabase& db, const std::string& sBackupRoot, const std::string& sSecrets,
                           const std::string& sExtra)
    {
        WriteProtected(SecretsPath(),
                       "Stored Secrets Key : 00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF\n"
                       "Billing Cookie Key : 8899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF0011223344556677\n" +
                           sSecrets);
        const std::vector<unsigned char>& key = TestRsaKey().m_PrivateKeyDer;
        WriteProtected(KeyPath(), std::string(key.begin(), key.end()));
        std::ofstream(ConfigPath()) << "; written by the test\n"
                                       "Database Host : " << db.ServerHost() << "\n"
                                       "Database Port : " << db.ServerPort() << "\n"
                                       "Database User : " << CServerDatabase::User() << "\n"
                                       "Database Name : " << db.Name() << "\n"
                                       "Database Type : PostgreSQL\n"
                                       "Database Retries : 3\n"
                                       "Secrets File : " << SecretsPath() << "\n"
                                       "Handshake Key File : " << KeyPath() << "\n"
                                       "Backup Root : " << sBackupRoot << "\n"
                                       "Temp Root : " << TempRoot() << "\n"
                                    << sExtra;
    }

    static void WriteProtected(const std::string& sPath, const std::string& sText)
    {
        std::ofstream(sPath, std::ios::binary) << sText;
        chmod(sPath.c_str(), 0600);
    }

    std::string m_sDir;
    std::string m_sSharedBackupRoot;
    std::string m_sOwnBackupRoot;
    CServerDatabase m_Db;
};
