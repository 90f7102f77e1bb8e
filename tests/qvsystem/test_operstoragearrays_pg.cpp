// The storage filers and their volumes (StorageFiler, StorageVolume) against
// the real server with logged-in consoles: psql reads the tables and the
// audit rows back; the array listing loads the fake NAS plug-in from the
// server's install root, its answers and its call log set through the
// server's environment, or the real ZFS plug-in, which logs in over SSH to
// the test's storage host on the loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/zfstesthost.h"
#include "ombrixapi/operator/storageadminmessages.h"

namespace operstoragearrays_pg {

namespace {

StorageFilerList Filer(int64_t nType, const char* pszAddr, const std::string& sPassword, int64_t nId = 0)
{
    StorageFilerList item;
    item.m_nFilerId = nId;
    item.m_nFilerType = nType;
    item.m_sAddress = pszAddr;
    item.m_nPort = 443;
    item.m_nFlags = 1;
    item.m_sParam1 = "admin";
    item.m_sParam2 = sPassword;
    item.m_sParam3 = "p3";
    return item;
}

StorageVolumeList Volume(int64_t nFilerId, const char* pszName, const std::string& sPath, int64_t nId = 0)
{
    StorageVolumeList item;
    item.m_nVolumeId = nId;
    item.m_nFilerId = nFilerId;
    item.m_sName = pszName;
    item.m_sPath = sPath;
    item.m_sSnapPath = sPath + "/.snap";
    return item;
}

const char* const kFilers = "SELECT filer_type, filer_addr, filer_port, filer_flag, filer_param1, filer_param3 "
                            "FROM storage_filer ORDER BY filer_id";
const char* const kVolumes = "SELECT filer_id, vol_name, vol_path, snap_path FROM storage_volume ORDER BY vol_id";

class OperStorageArrays : public COperatorServerTest {
protected:
    StorageFiler_Response_Msg SendFilers(COperatorConsole& console, const std::vector<StorageFilerList>& items,
                                         int nOperation)
    {
        StorageFiler_Request_Msg request;
        for (const StorageFilerList& item : items)
            request.m_Items.push_back(item);
        StorageFiler_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    StorageVolume_Response_Msg SendVolumes(COperatorConsole& console, const std::vector<StorageVolumeList>& items,
                                           int nOperation)
    {
        StorageVolume_Request_Msg request;
        for (const StorageVolumeList& item : items)
            request.m_Items.push_back(item);
        StorageVolume_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    void Exec(const std::string& sSQL) { EXPECT_NE(Query(sSQL), "<failed>") << sSQL; }
    int64_t IdOf(const std::string& sSQL) { return std::stoll(QueryText(sSQL)); }
};

}  // namespace

// Adds stop at the first duplicate address; passwords are stored only in
// their stored-secret form, never listed nor in an audit remark; a modify
// without a password keeps it; a script kind's parameters stay as sent.
TEST_F(OperStorageArrays, FilersAreCheckedAuditedAndTheirPasswordsNeverLeaveInClear)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    StorageFiler_Response_Msg empty = SendFilers(root, {}, 3);
    EXPECT_EQ(empty.m_Error.m_nNumber, 0) << empty.m_Error.m_sText;
    EXPECT_TRUE(empty.m_Items.empty());

    // The second item repeats the first's address: the third is not tried.
    StorageFiler_Response_Msg added = SendFilers(
        root, {Filer(4, "zfs.example", "s3cret-A"), Filer(1, "zfs.example", "x"), Filer(1, "na.example", "y")}, 0);
    EXPECT_TRUE(HasKey(added.m_Error, "QVERR_FILER_NAME_DUPLICATE")) << added.m_Error.m_sText;
    EXPECT_EQ(added.m_Error.m_nType, 0x301);
    EXPECT_EQ(Query(kFilers), "4|zfs.example|443|1|admin|p3\n");
    const int64_t nZfs = IdOf("SELECT filer_id FROM storage_filer WHERE filer_addr = 'zfs.example'");
    const std::string sStored = QueryText("SELECT filer_param2 FROM storage_filer WHERE filer_id = " +
                                          std::to_string(nZfs));
    EXPECT_EQ(sStored.rfind("aes-256-cbc$", 0), 0u) << sStored;
    EXPECT_EQ(sStored.find("s3cret"), std::string::npos);

    // A text already in the stored form is kept as it is; a script kind's
    // command names are no password.
    StorageFilerList script = Filer(2, "script.example", "create.sh");
    added = SendFilers(root, {Filer(21, "na.example", sStored), script}, 0);
    EXPECT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT filer_addr, filer_param2 = '" + sStored + "', filer_param2 FROM storage_filer "
                    "WHERE filer_type != 4 ORDER BY filer_id"),
              "na.example|t|" + sStored + "\nscript.example|f|create.sh\n");

    StorageFiler_Response_Msg listed = SendFilers(root, {}, 3);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    ASSERT_EQ(listed.m_Items.size(), 3u);
    EXPECT_EQ(listed.m_Items[0].m_nFilerId, nZfs);
    EXPECT_EQ(listed.m_Items[0].m_sAddress, "zfs.example");
    EXPECT_EQ(listed.m_Items[0].m_nPort, 443);
    EXPECT_EQ(listed.m_Items[0].m_nFlags, 1);
    EXPECT_EQ(listed.m_Items[0].m_sParam1, "admin");
    EXPECT_EQ(listed.m_Items[0].m_sParam3, "p3");
    EXPECT_EQ(listed.m_Items[0].m_sParam2, "");
    EXPECT_EQ(listed.m_Items[1].m_sParam2, "");
    EXPECT_EQ(listed.m_Items[2].m_sParam2, "create.sh");

    // Its own address again, no password: the stored one stays; another
    // filer's address is refused.
    StorageFilerList same = Filer(4, "zfs.example", "", nZfs);
    same.m_nPort = 22;
    StorageFiler_Response_Msg kept = SendFilers(root, {same}, 2);
    EXPECT_EQ(kept.m_Error.m_nNumber, 0) << kept.m_Error.m_sText;
    EXPECT_EQ(QueryText("SELECT filer_port || '|' || (filer_param2 = '" + sStored + "') FROM storage_filer "
                        "WHERE filer_id = " + std::to_string(nZfs)),
              "22|true");
    StorageFiler_Response_Msg taken = SendFilers(root, {Filer(4, "na.example", "", nZfs)}, 2);
    EXPECT_TRUE(HasKey(taken.m_Error, "QVERR_FILER_NAME_DUPLICATE")) << taken.m_Error.m_sText;
    // Only the password changes: audited, never with its value.
    StorageFilerList newPassword = Filer(4, "zfs.example", "n3w-B", nZfs);
    newPassword.m_nPort = 22;
    StorageFiler_Response_Msg replaced = SendFilers(root, {newPassword}, 2);
    EXPECT_EQ(replaced.m_Error.m_nNumber, 0) << replaced.m_Error.m_sText;
    const std::string sNew = QueryText("SELECT filer_param2 FROM storage_filer WHERE filer_id = " +
                                       std::to_string(nZfs));
    EXPECT_NE(sNew, sStored);
    EXPECT_EQ(sNew.rfind("aes-256-cbc$", 0), 0u) << sNew;

    // A filer with a volume stays; without, it goes.
    Exec("INSERT INTO storage_volume (filer_id, vol_name, vol_path) VALUES (" + std::to_string(nZfs) +
         ", 'tank', '/tank')");
    StorageFiler_Response_Msg inUse = SendFilers(root, {Filer(0, "", "", nZfs)}, 1);
    EXPECT_TRUE(HasKey(inUse.m_Error, "QVERR_STORAGE_FILER_IN_USE")) << inUse.m_Error.m_sText;
    EXPECT_NE(inUse.m_Error.m_sText.find(std::to_string(nZfs)), std::string::npos) << inUse.m_Error.m_sText;
    const int64_t nScript = IdOf("SELECT filer_id FROM storage_filer WHERE filer_type = 2");
    StorageFiler_Response_Msg deleted = SendFilers(root, {Filer(0, "", "", nScript)}, 1);
    EXPECT_EQ(deleted.m_Error.m_nNumber, 0) << deleted.m_Error.m_sText;
    EXPECT_EQ(QueryText("SELECT count(*) FROM storage_filer"), "2");

    const std::string sZ = std::to_string(nZfs);
    const std::string sN = std::to_string(nZfs + 1);
    const std::string sS = std::to_string(nScript);
    EXPECT_EQ(Query("SELECT userid, type, remark FROM qv_audit WHERE table_id = 51 ORDER BY id"),
              "root|1|Insert: filer_id='" + sZ + "', filer_type='4', filer_addr='zfs.example'\n"
              "root|1|Insert: filer_id='" + sN + "', filer_type='21', filer_addr='na.example'\n"
              "root|1|Insert: filer_id='" + sS + "', filer_type='2', filer_addr='script.example'\n"
              "root|3|Update: filer_id='" + sZ + "', filer_type='4', filer_addr='zfs.example', password changed\n"
              "root|2|Delete: filer_id='" + sS + "'\n");
    EXPECT_EQ(QueryText("SELECT count(*) FROM qv_audit WHERE remark LIKE '%s3cret%' OR remark LIKE '%n3w%' OR "
                        "remark LIKE '%aes-%' OR remark LIKE '%param%'"),
              "0");
}

// The test console's call on a reused response: a refusal's error does
// not stay for the next answer, which has none.
TEST_F(OperStorageArrays, AReusedResponseShowsOnlyTheErrorOfItsLastAnswer)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    Exec("INSERT INTO storage_volume (filer_id, vol_name, vol_path) VALUES (7, 'tank', '/tank')");
    const int64_t nVol = IdOf("SELECT vol_id FROM storage_volume");
    Exec("INSERT INTO storage_locations (path, vol_id) VALUES ('/tank/a', " + std::to_string(nVol) + ")");

    StorageVolume_Request_Msg inUse;
    inUse.m_Items.push_back(Volume(0, "", "", nVol));
    StorageVolume_Request_Msg list;
    StorageVolume_Response_Msg response;
    EXPECT_TRUE(HasKey(root.Call(inUse, response, 1), "QVERR_STORAGE_VOLUME_IN_USE"));
    EXPECT_TRUE(HasKey(response.m_Error, "QVERR_STORAGE_VOLUME_IN_USE")) << response.m_Error.m_sText;
    const CApiError listed = root.Call(list, response, 3);
    EXPECT_EQ(listed.m_nNumber, 0) << listed.m_sText;
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_EQ(response.m_Error.m_sText, "");
    EXPECT_EQ(root.LastError().m_nNumber, 0);
}

// Volume names are unique per filer; a volume holding a location stays;
// a new volume path must hold every location on the volume.
TEST_F(OperStorageArrays, VolumesKeepTheirNamesUniquePerFilerAndHoldTheirLocations)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    StorageVolume_Response_Msg empty = SendVolumes(root, {}, 3);
    EXPECT_EQ(empty.m_Error.m_nNumber, 0) << empty.m_Error.m_sText;
    EXPECT_TRUE(empty.m_Items.empty());

    // The same name on another filer (one without a row) is allowed, twice
    // on one filer not; the item after the refused one is not tried.
    StorageVolume_Response_Msg added = SendVolumes(
        root, {Volume(7, "vol1", "/mnt/vol1"), Volume(8, "vol1", "/mnt/b"), Volume(7, "vol1", "/mnt/c"),
               Volume(7, "vol2", "/mnt/d")},
        0);
    EXPECT_TRUE(HasKey(added.m_Error, "QVERR_VOLUME_NAME_DUPLICATE")) << added.m_Error.m_sText;
    EXPECT_EQ(Query(kVolumes), "7|vol1|/mnt/vol1|/mnt/vol1/.snap\n8|vol1|/mnt/b|/mnt/b/.snap\n");
    const int64_t nVol = IdOf("SELECT vol_id FROM storage_volume WHERE vol_path = '/mnt/vol1'");
    const int64_t nOther = IdOf("SELECT vol_id FROM storage_volume WHERE vol_path = '/mnt/b'");
    const std::string sVol = std::to_string(nVol);

    StorageVolume_Response_Msg listed = SendVolumes(root, {}, 3);
    ASSERT_EQ(listed.m_Items.size(), 2u);
    EXPECT_EQ(listed.m_Items[0].m_nVolumeId, nVol);
    EXPECT_EQ(listed.m_Items[0].m_nFilerId, 7);
    EXPECT_EQ(listed.m_Items[0].m_sName, "vol1");
    EXPECT_EQ(listed.m_Items[0].m_sPath, "/mnt/vol1");
    EXPECT_EQ(listed.m_Items[0].m_sSnapPath, "/mnt/vol1/.snap");

    // Renaming to a name of the same filer's other volume is refused; keeping
    // its own name is not.
    Exec("UPDATE storage_volume SET filer_id = 7 WHERE vol_id = " + std::to_string(nOther));
    StorageVolume_Response_Msg dup = SendVolumes(root, {Volume(7, "vol1", "/mnt/b", nOther)}, 2);
    EXPECT_TRUE(HasKey(dup.m_Error, "QVERR_VOLUME_NAME_DUPLICATE")) << dup.m_Error.m_sText;
    Exec("UPDATE storage_volume SET filer_id = 8 WHERE vol_id = " + std::to_string(nOther));

    // The volume /mnt/vol1 with one location on it: each path of the
    // location either lets the volume keep its path or refuses the change.
    Exec("INSERT INTO storage_locations (path, vol_id) VALUES ('/mnt/vol1', " + sVol + ")");
    const struct {
        const char* pszLocation;
        bool bAccepted;
    } kCases[] = {
        {"/mnt/vol1", true},       {"/mnt/vol1/", true}, {"//mnt/vol1/data", true},
        {"/mnt/vol10/data", false}, {"/mnt", false},
    };
    for (const auto& c : kCases) {
        Exec(std::string("UPDATE storage_locations SET path = '") + c.pszLocation + "' WHERE vol_id = " + sVol);
        StorageVolumeList item = Volume(7, "vol1", "/mnt/vol1", nVol);
        item.m_sSnapPath = std::string("/snap") + c.pszLocation;
        StorageVolume_Response_Msg modified = SendVolumes(root, {item}, 2);
        if (c.bAccepted) {
            EXPECT_EQ(modified.m_Error.m_nNumber, 0) << c.pszLocation << ": " << modified.m_Error.m_sText;
            EXPECT_EQ(QueryText("SELECT snap_path FROM storage_volume WHERE vol_id = " + sVol), item.m_sSnapPath);
        } else {
            EXPECT_TRUE(HasKey(modified.m_Error, "QVERR_STORAGE_VOLUME_MISMATCH")) << c.pszLocation;
            EXPECT_NE(modified.m_Error.m_sText.find(std::string("/mnt/vol1 and ") + c.pszLocation),
                      std::string::npos)
                << modified.m_Error.m_sText;
            EXPECT_NE(QueryText("SELECT snap_path FROM storage_volume WHERE vol_id = " + sVol), item.m_sSnapPath);
        }
    }

    // Each accepted change above altered the snapshot path alone: each
    // left its row, as a rename does.
    Exec("UPDATE storage_locations SET path = '/mnt/vol1/data' WHERE vol_id = " + sVol);
    StorageVolumeList renamed = Volume(7, "vol1x", "/mnt/vol1", nVol);
    StorageVolume_Response_Msg rename = SendVolumes(root, {renamed}, 2);
    EXPECT_EQ(rename.m_Error.m_nNumber, 0) << rename.m_Error.m_sText;

    StorageVolume_Response_Msg inUse = SendVolumes(root, {Volume(0, "", "", nVol)}, 1);
    EXPECT_TRUE(HasKey(inUse.m_Error, "QVERR_STORAGE_VOLUME_IN_USE")) << inUse.m_Error.m_sText;
    EXPECT_NE(inUse.m_Error.m_sText.find(sVol), std::string::npos) << inUse.m_Error.m_sText;
    StorageVolume_Response_Msg deleted = SendVolumes(root, {Volume(0, "", "", nOther)}, 1);
    EXPECT_EQ(deleted.m_Error.m_nNumber, 0) << deleted.m_Error.m_sText;
    StorageVolume_Response_Msg none = SendVolumes(root, {}, 1);
    EXPECT_EQ(none.m_Error.m_nNumber, 0) << none.m_Error.m_sText;
    EXPECT_EQ(Query(kVolumes), "7|vol1x|/mnt/vol1|/mnt/vol1/.snap\n");

    const std::string sO = std::to_string(nOther);
    EXPECT_EQ(Query("SELECT userid, type, remark FROM qv_audit WHERE table_id = 52 ORDER BY id"),
              "root|1|Insert: vol_id='" + sVol + "', filer_id='7', vol_name='vol1', vol_path='/mnt/vol1'\n"
              "root|1|Insert: vol_id='" + sO + "', filer_id='8', vol_name='vol1', vol_path='/mnt/b'\n"
              "root|3|Update: vol_id='" + sVol + "', filer_id='7', vol_name='vol1', vol_path='/mnt/vol1', "
              "snap_path: '/mnt/vol1/.snap'->'/snap/mnt/vol1'\n"
              "root|3|Update: vol_id='" + sVol + "', filer_id='7', vol_name='vol1', vol_path='/mnt/vol1', "
              "snap_path: '/snap/mnt/vol1'->'/snap/mnt/vol1/'\n"
              "root|3|Update: vol_id='" + sVol + "', filer_id='7', vol_name='vol1', vol_path='/mnt/vol1', "
              "snap_path: '/snap/mnt/vol1/'->'/snap//mnt/vol1/data'\n"
              "root|3|Update: vol_id='" + sVol + "', filer_id='7', vol_name: 'vol1'->'vol1x', vol_path='/mnt/vol1', "
              "snap_path: '/snap//mnt/vol1/data'->'/mnt/vol1/.snap'\n"
              "root|2|Delete: vol_id='" + sO + "'\n");
}

// The volumes the arrays report: items for the kinds with a plug-in, with
// the decoded password handed to the plug-in; no row or another kind adds
// nothing; a failed listing ends the request with its error.
TEST_F(OperStorageArrays, TheArraysReportTheirVolumesThroughTheirPlugIns)
{
    const std::string sLog = Path("nas.log");
    ASSERT_TRUE(m_Install.PlacePlugin(std::string(buildpaths::FakeNasPluginDir()) + "/full/libqvstore_zfs.so"));
    StartServer(0, false, {"QV_FAKE_NAS_LIST=tank/a\\ntank/b", "QV_FAKE_NAS_LOG=" + sLog});
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    StorageFiler_Response_Msg added = SendFilers(
        root, {Filer(4, "zfs.example", "pl4in"), Filer(2, "script.example", "create.sh"),
               Filer(1, "na.example", "pw")},
        0);
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    const int64_t nZfs = IdOf("SELECT filer_id FROM storage_filer WHERE filer_type = 4");
    const int64_t nScript = IdOf("SELECT filer_id FROM storage_filer WHERE filer_type = 2");
    const int64_t nNetApp = IdOf("SELECT filer_id FROM storage_filer WHERE filer_type = 1");

    StorageVolume_Response_Msg found =
        SendVolumes(root, {Volume(nZfs + 100, "", ""), Volume(nScript, "", ""), Volume(nZfs, "", "")}, 4);
    EXPECT_EQ(found.m_Error.m_nNumber, 0) << found.m_Error.m_sText;
    ASSERT_EQ(found.m_Items.size(), 2u);
    for (size_t n = 0; n < 2; ++n) {
        EXPECT_EQ(found.m_Items[n].m_nVolumeId, 0);
        EXPECT_EQ(found.m_Items[n].m_nFilerId, nZfs);
        EXPECT_EQ(found.m_Items[n].m_sPath, "");
        EXPECT_EQ(found.m_Items[n].m_sSnapPath, "");
    }
    EXPECT_EQ(found.m_Items[0].m_sName, "tank/a");
    EXPECT_EQ(found.m_Items[1].m_sName, "tank/b");
    const std::string sCalls = ReadWholeTestFile(sLog);
    EXPECT_NE(sCalls.find("StartConnection|zfs.example|"), std::string::npos) << sCalls;
    EXPECT_NE(sCalls.find("|admin|pl4in|"), std::string::npos) << sCalls;

    // The NetApp kind's plug-in is not installed: its listing fails after
    // the ZFS filer's items.
    StorageVolume_Response_Msg failed =
        SendVolumes(root, {Volume(nZfs, "", ""), Volume(nNetApp, "", ""), Volume(nZfs, "", "")}, 4);
    EXPECT_NE(failed.m_Error.m_nNumber, 0);
    EXPECT_NE(failed.m_Error.m_sText.find("libqvstore_netapp.so"), std::string::npos) << failed.m_Error.m_sText;
    StorageVolume_Response_Msg none = SendVolumes(root, {}, 4);
    EXPECT_EQ(none.m_Error.m_nNumber, 0) << none.m_Error.m_sText;
    EXPECT_TRUE(none.m_Items.empty());
}

// The ZFS kind's plug-in logs in to the storage host over SSH with the
// password the operator gave (stored encoded) and lists its datasets; a
// wrong password ends the listing with the plug-in's error.
TEST_F(OperStorageArrays, AZfsHostReportsItsDatasetsOverSsh)
{
    CZfsTestHost host(buildpaths::SourceDir());
    if (!host.Start())
        GTEST_SKIP() << "the ZFS test host cannot start here: " << host.SkipReason();
    host.AddPool("tank");
    host.AddPool("vault");
    ASSERT_TRUE(m_Install.PlacePlugin(buildpaths::ZfsPlugin())) << buildpaths::ZfsPlugin();
    StartServer(0, false,
                {"ARRLIB_BSD_ZFS_PORT=" + std::to_string(host.Port()),
                 "ARRLIB_BSD_ZFS_KNOWNHOSTS=" + host.KnownHostsFile()});
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    StorageFilerList good = Filer(4, "127.0.0.1", host.Password());
    good.m_sParam1 = host.User();
    StorageFilerList bad = Filer(4, "localhost", "not the password");
    bad.m_sParam1 = host.User();
    StorageFiler_Response_Msg added = SendFilers(root, {good, bad}, 0);
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    EXPECT_EQ(QueryText("SELECT count(*) FROM storage_filer WHERE filer_param2 LIKE 'aes-256-cbc$%'"), "2");
    const int64_t nGood = IdOf("SELECT filer_id FROM storage_filer WHERE filer_addr = '127.0.0.1'");
    const int64_t nBad = IdOf("SELECT filer_id FROM storage_filer WHERE filer_addr = 'localhost'");

    StorageVolume_Response_Msg found = SendVolumes(root, {Volume(nGood, "", "")}, 4);
    EXPECT_EQ(found.m_Error.m_nNumber, 0) << found.m_Error.m_sText;
    std::vector<std::string> names;
    for (const StorageVolumeList& item : found.m_Items) {
        EXPECT_EQ(item.m_nFilerId, nGood);
        names.push_back(item.m_sName);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"tank", "vault"}));

    StorageVolume_Response_Msg refused = SendVolumes(root, {Volume(nBad, "", "")}, 4);
    EXPECT_NE(refused.m_Error.m_nNumber, 0);
    EXPECT_EQ(refused.m_Error.m_sText.find("not the password"), std::string::npos) << refused.m_Error.m_sText;
    EXPECT_EQ(ReadWholeTestFile(ErrorFile()).find("not the password"), std::string::npos);
}

// Every operation of both requests is the administrator's.
TEST_F(OperStorageArrays, EveryOperationIsRefusedToTheOtherRoles)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    for (const char* pszAccount : {"dataop", "acctmgr", "viewer"}) {
        COperatorConsole console;
        ASSERT_TRUE(LogIn(console, pszAccount));
        for (int nOperation = 0; nOperation <= 3; ++nOperation) {
            StorageFiler_Response_Msg filers = SendFilers(console, {Filer(4, "x.example", "pw", 1)}, nOperation);
            EXPECT_TRUE(HasKey(filers.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
                << pszAccount << " filer " << nOperation << ": " << filers.m_Error.m_sText;
        }
        for (int nOperation = 0; nOperation <= 4; ++nOperation) {
            StorageVolume_Response_Msg volumes = SendVolumes(console, {Volume(1, "v", "/v", 1)}, nOperation);
            EXPECT_TRUE(HasKey(volumes.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
                << pszAccount << " volume " << nOperation << ": " << volumes.m_Error.m_sText;
        }
    }
    EXPECT_EQ(QueryText("SELECT (SELECT count(*) FROM storage_filer) + (SELECT count(*) FROM storage_volume) + "
                        "(SELECT count(*) FROM qv_audit WHERE table_id IN (51, 52))"),
              "0");
}

}  // namespace operstoragearrays_pg
