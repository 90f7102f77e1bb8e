// The standby settings of backup sets (VUVConfigure) and the standby-VM
// restore request (VUVRestore) against the real server with logged-in
// consoles; psql reads the tables back after each request, failing
// statements are injected by a test trigger.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/keynumber.h"
#include "common/opensslcli.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/servercluster.h"
#include "common/storedfile.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "common/vuvserver/testvuvserver.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/operator/vuvconfigmessages.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "system/stores/filestore.h"

namespace opervuvconfigure_pg {

namespace {

// These ids match the rows SeedSets inserts: client 12 belongs to account 5 and request 3 is its
// VMware set. Send and Restore use them as defaults, so a change here needs the same change in the
// SQL texts.
constexpr int64_t kAccount = 5;
constexpr int64_t kClient = 12;
constexpr int64_t kRequest = 3;

// Builds the item that opens a machine in a save request. nDisks says how many of the items right
// after it are its disks, so it has to agree with the Disk items that follow. Application 1 keeps
// the machine apart from the set-level row, which has application 0 and directory 0. Flags 3 and
// priority 2 come back as the last two columns of kMachines.
VUVConfigureList Machine(const char* pszName, int64_t nDir, int64_t nConfig, int64_t nDisks)
{
    VUVConfigureList item;
    item.m_sName = pszName;
    item.m_lApplID = 1;
    item.m_lDirID = nDir;
    item.m_lConfigID = nConfig;
    item.m_lDiskCount = nDisks;
    item.m_lFlags = 3;
    item.m_lPoweronPriority = 2;
    return item;
}

// A disk item carries its file id in m_lDirID, the field that holds the directory in a machine
// item. It names no machine; its place behind a Machine item decides whose disk it is.
VUVConfigureList Disk(int64_t nFile, const char* pszName, const char* pszDatastore)
{
    VUVConfigureList item;
    item.m_lDirID = nFile;
    item.m_sDiskName = pszName;
    item.m_sDatastore = pszDatastore;
    return item;
}

// Name, application and directory stay unset. Operation 3 stores such an item as the set's default
// target: one machine row with application and directory 0, and one disk row with file id 0 for
// the datastore.
VUVConfigureList Target(int64_t nServer, int64_t nHost, const char* pszDc, const char* pszHost, const char* pszFolder,
                        const char* pszDatastore)
{
    VUVConfigureList item;
    item.m_lVuvID = nServer;
    item.m_lEsxID = nHost;
    item.m_sDatacenter = pszDc;
    item.m_sHost = pszHost;
    item.m_sFolder = pszFolder;
    item.m_sDatastore = pszDatastore;
    return item;
}

// Sorting by application and directory puts the default row (0, 0) first and the machines after
// it. The generated vm_id is left out, so the expected texts do not depend on it.
const char* const kMachines = "SELECT dir_id, config_id, vuv_id, esx_id, datacenter, host, folder, name, flags, "
                              "poweron_priority FROM vuv_machines ORDER BY appl_id, dir_id";
// The join replaces vm_id by the machine's directory. The default disk row therefore reads as 0|0
// and comes first.
const char* const kDisks = "SELECT m.dir_id, d.file_id, d.datastore, d.name, d.disk_key, d.last_gen FROM vuv_disks d "
                           "JOIN vuv_machines m ON m.vm_id = d.vm_id ORDER BY m.dir_id, d.file_id";

class OperVuvConfigure : public COperatorServerTest {
protected:
    // Sends one VUVConfigure request; nOperation decides what the server makes of it, and the
    // header carries the set's key and the delay. The result of CallOperation is not looked at, so
    // callers have to check m_Error in the answer, or LastError of a console that is not logged
    // in.
    VUVConfigure_Response_Msg Send(COperatorConsole& console, int nOperation,
                                   const std::vector<VUVConfigureList>& items = {}, int64_t nAccount = kAccount,
                                   int64_t nClient = kClient, int64_t nRequest = kRequest, int64_t nDelay = 0)
    {
        VUVConfigure_Request_Msg request;
        request.m_Header.m_lAccountID = nAccount;
        request.m_Header.m_lBoxID = nClient;
        request.m_Header.m_lReqID = nRequest;
        request.m_Header.m_lPoweronPrioDelay = nDelay;
        for (const VUVConfigureList& item : items)
            request.m_Items.push_back(item);
        VUVConfigure_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    // The client is always kClient here, so a different nAccount asks for a set that this account
    // does not own. nNode matters in a cluster, where it names the node that is to run the start.
    VUVRestore_Response_Msg Restore(COperatorConsole& console, int nOperation, int64_t nRequest,
                                    int64_t nAccount = kAccount, int64_t nNode = 0)
    {
        VUVRestore_Request_Msg request;
        request.m_Header.m_nAccountId = nAccount;
        request.m_Header.m_nBoxId = kClient;
        request.m_Header.m_nSetId = nRequest;
        request.m_Header.m_nNodeId = nNode;
        VUVRestore_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    // EXPECT instead of ASSERT: a failing statement marks the test as failed and prints the SQL,
    // but the test goes on.
    void Exec(const std::string& sSQL) { EXPECT_NE(Query(sSQL), "<failed>") << sSQL; }
    // The test's path manager on the server's first storage location, whose
    // root goes to sRoot; StorageCleared takes it away again.
    void UseServerStorage(std::string& sRoot)
    {
        // The row reads as "id|path" with a line end. For example "1|/data/store/\n" gives
        // location 1 and root "/data/store". An ASSERT here leaves only this helper, so callers
        // must check HasFatalFailure before they use sRoot.
        const std::string sLocations = Query("SELECT id, path FROM storage_locations ORDER BY id LIMIT 1");
        const size_t nBar = sLocations.find('|');
        ASSERT_NE(nBar, std::string::npos) << sLocations;
        const int64_t nLocation = std::stoll(sLocations.substr(0, nBar));
        sRoot = sLocations.substr(nBar + 1);
        // Line end and trailing slashes go, because the tests put their own "/" between the root
        // and the relative path.
        while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
            sRoot.pop_back();
        std::vector<extendfs::CStorageLocation*> none;
        // The location gets the server's own id and root, so the paths the test builds and the
        // files it writes lie where the server looks for them.
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(nLocation, sRoot, 1000000, 1LL << 40, 0, 0, 0, 0, 0), none);
    }
    // The path manager is global and outlives the test. Clearing in a destructor also covers the
    // early return of a failed ASSERT, so no later test meets this test's location.
    struct StorageCleared {
        ~StorageCleared() { g_sPathManager.GetExtendFS()->ClearLocations(); }
    };
    // Account 5 owns client 12 (account 6 another client); client 12 has
    // the VMware set 3 and the set 4 of type 5.
    void SeedSets()
    {
        // Client 14 of account 6 makes account 6 an existing account that still does not own
        // client 12. Set id 700 belongs to request 3 and shows up again in the set_id column of
        // vuv_vbs.
        Exec("INSERT INTO customer (account_id, account_num) VALUES (5, 'A-5'), (6, 'A-6')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (12, 'A-5', 'SN-12'), (14, 'A-6', 'SN-14')");
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time, active) VALUES "
             "(700, 12, 3, 'VMs', 29, 10, 1), (701, 12, 4, 'Files', 5, 10, 1)");
    }
    // Every table a refused request must leave alone.
    std::string State()
    {
        // The three tables are joined into one text, divided by "--" lines and sorted by row id,
        // so two calls can be compared as plain strings. Unlike kMachines it includes vm_id and
        // disk_id: rows that were deleted and inserted again under new ids would differ too.
        return Query("SELECT vbs_id, acc_id, box_id, req_id, set_id, flags, poweronprio_delay FROM vuv_vbs "
                     "ORDER BY vbs_id") +
               "--\n" + Query("SELECT vm_id, vbs_id, appl_id, dir_id, config_id, vuv_id, esx_id, datacenter, host, "
                              "folder, name, flags, poweron_priority FROM vuv_machines ORDER BY vm_id") +
               "--\n" + Query("SELECT disk_id, vm_id, file_id, datastore, name, disk_key, last_gen FROM vuv_disks "
                              "ORDER BY disk_id");
    }
    void InjectFailure(const std::string& sTable, const std::string& sEvent, const std::string& sWhen)
    {
        // The function may be created repeatedly, but the trigger has a fixed name. A second
        // injection on the same table must drop the first trigger, or CREATE TRIGGER fails.
        Exec("CREATE OR REPLACE FUNCTION qv_test_fail() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
             "'injected failure'; END $$ LANGUAGE plpgsql");
        // sWhen is the trigger's row condition and may use NEW for an insert. Rows that do not
        // meet it pass, which lets a test pick the statement inside a request that fails.
        Exec("CREATE TRIGGER qv_test_fail BEFORE " + sEvent + " ON " + sTable + " FOR EACH ROW WHEN (" + sWhen +
             ") EXECUTE FUNCTION qv_test_fail()");
    }
};

}  // namespace

// Operation 0: an empty list marks the set configured with its delay; items
// store only what differs from the default target, with the priority sent;
// a machine stored again keeps its server and moves the set's default
// server to the one sent; a machine's
// disks are replaced, a repeated file id keeping its last_gen.
TEST_F(OperVuvConfigure, MachinesAndDisksAreStoredAgainstTheDefaultTarget)
{
    StartServer();
    // An ASSERT inside StartServer returns only from StartServer. Without this check the test
    // would go on with a server that is not running.
    ASSERT_FALSE(HasFatalFailure());
    SeedSets();
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));

    // No row of vuv_vbs is seeded, so this request has to create it. The row then shows flags 2
    // and the delay 45 that was sent.
    EXPECT_EQ(Send(data, 0, {}, kAccount, kClient, kRequest, 45).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT acc_id, box_id, req_id, set_id, flags, poweronprio_delay FROM vuv_vbs"),
              "5|12|3|700|2|45\n");
    EXPECT_EQ(Query(kMachines), "");

    // The default has to be stored before the machines, because the blanks expected below come
    // from comparing each machine with it.
    ASSERT_EQ(Send(data, 3, {Target(1, 2, "dc", "h1", "F", "ds1")}).m_Error.m_nNumber, 0);
    // vm1 equals the default in server, host ids and names, datacenter and folder. All of these
    // are therefore expected as 0 or empty in its row, and only name, flags and priority remain.
    VUVConfigureList first = Machine("vm1", 10, 5, 2);
    first.m_lVuvID = 1;
    first.m_lEsxID = 2;
    first.m_sDatacenter = "dc";
    first.m_sHost = "h1";
    first.m_sFolder = "F";
    // vm2 shares only the datacenter "dc" with the default. Its row keeps 4, 9, h2 and G and
    // leaves just the datacenter empty; priority 7 shows that the value sent is stored, not a
    // fixed one.
    VUVConfigureList second = Machine("vm2", 11, 8, 0);
    second.m_lVuvID = 4;
    second.m_lEsxID = 9;
    second.m_sDatacenter = "dc";
    second.m_sHost = "h2";
    second.m_sFolder = "G";
    second.m_lPoweronPriority = 7;
    // The disk counts divide the flat list: vm1 announces 2, so the next two items are its disks,
    // and the item after them starts vm2, which announces 0.
    VUVConfigure_Response_Msg stored =
        Send(data, 0,
             {first, Disk(6, "vm1_disk1.vmdk", "ds1"), Disk(7, "vm1_disk2.vmdk", "ds2"), second}, kAccount, kClient,
             kRequest, 90);
    ASSERT_EQ(stored.m_Error.m_nNumber, 0) << stored.m_Error.m_sText;
    // The delay goes from 45 to 90 in the same row, while flags 2 stays from the first request.
    EXPECT_EQ(Query("SELECT flags, poweronprio_delay FROM vuv_vbs"), "2|90\n");
    EXPECT_EQ(Query(kMachines), "0|0|1|2|dc|h1|F||0|0\n"
                                "10|5|0|0||||vm1|3|2\n"
                                "11|8|4|9||h2|G|vm2|3|7\n");
    // Disk 6 lies on ds1, the default datastore, and is stored with an empty one; disk 7 on ds2
    // keeps its value. The first line is the default target's own disk row.
    EXPECT_EQ(Query(kDisks), "0|0|ds1||0|0\n"
                             "10|6||vm1_disk1.vmdk|1|0\n"
                             "10|7|ds2|vm1_disk2.vmdk|2|0\n");

    // Again for vm1 on its own server, with disk 6 again and a new disk 8.
    Exec("UPDATE vuv_disks SET last_gen = 77 WHERE file_id = 6");
    // Server 4 differs from the default's server 1, yet vm1's row is expected to stay at 0. The 4
    // goes to the default row instead, and the rest of that row (2, dc, h1, F) does not change.
    // vm2 is not in the request and keeps its 4, although it now equals the default.
    first.m_lVuvID = 4;
    stored = Send(data, 0, {first, Disk(6, "vm1_disk1.vmdk", "ds3"), Disk(8, "vm1_disk3.vmdk", "")}, kAccount,
                  kClient, kRequest, 90);
    ASSERT_EQ(stored.m_Error.m_nNumber, 0) << stored.m_Error.m_sText;
    EXPECT_EQ(Query(kMachines), "0|0|4|2|dc|h1|F||0|0\n"
                                "10|5|0|0||||vm1|3|2\n"
                                "11|8|4|9||h2|G|vm2|3|7\n")
        << "a machine stored before keeps its server; the one sent becomes the set's default";
    // File 7 is missing from the second list and its row is gone. File 6 takes the new datastore
    // ds3 but keeps last_gen 77, and file 8 starts at 0. File 8 has disk_key 3 although it is the
    // second disk sent, so the key is not the position in the request.
    EXPECT_EQ(Query(kDisks), "0|0|ds1||0|0\n"
                             "10|6|ds3|vm1_disk1.vmdk|1|77\n"
                             "10|8||vm1_disk3.vmdk|3|0\n");
    // All requests of this test name the same set and must share one row instead of adding one
    // each.
    EXPECT_EQ(Query("SELECT count(*) FROM vuv_vbs"), "1\n");
}

// Refusals write nothing: the rights (an operator without the data
// operator's role, a console that has not logged in), another account's
// client, an unknown set, a disk count beyond the items, an operation the
// body does not serve; a statement that fails halfway leaves the machine,
// its disks and their last_gen as they were.
TEST_F(OperVuvConfigure, RefusedAndFailedRequestsLeaveTheTablesAsTheyWere)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    SeedSets();
    // Flags 0 and delay 60 are chosen to differ from what a successful save would leave: such a
    // save sets flags 2, and the requests below send delay 30.
    Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags, poweronprio_delay) VALUES "
         "(1, 5, 12, 3, 700, 0, 60)");
    Exec("INSERT INTO vuv_machines (vm_id, vbs_id, appl_id, dir_id, config_id, name, flags) VALUES "
         "(50, 1, 1, 10, 5, 'vm1', 1)");
    // last_gen 33 makes a lost or rebuilt disk row visible, as a freshly inserted disk starts at
    // 0.
    Exec("INSERT INTO vuv_disks (vm_id, file_id, name, disk_key, last_gen) VALUES (50, 6, 'vm1_disk1.vmdk', 1, 33)");
    COperatorConsole data, viewer, anonymous;
    // Three levels of access: dataop may change settings, viewer is logged in without that right,
    // and anonymous has a connection but no login.
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ASSERT_TRUE(Connect(anonymous));
    const std::string sBefore = State();

    // The list would replace disk 6 by disk 7 and change flags and priority of the machine. A
    // refusal that came too late would therefore show in State().
    const std::vector<VUVConfigureList> machine = {Machine("vm1", 10, 5, 1), Disk(7, "vm1_disk2.vmdk", "x")};
    const std::vector<VUVConfigureList> target = {Target(1, 2, "dc", "h", "f", "d")};
    // One refused request: who sends it, what it asks for, and the error key it must answer. The
    // client is kClient in all of them.
    struct Case {
        const char* pszWhat;
        COperatorConsole* pConsole;
        int nOperation;
        std::vector<VUVConfigureList> items;
        int64_t nAccount;
        int64_t nRequest;
        const char* pszKey;
    };
    // Where the account is 6 or 0, or the request is 99, the set cannot be found for that key, and
    // the answer is the same for a foreign set as for an unknown one. In "disks beyond the items"
    // the machine announces 3 disks while only 1 item follows.
    const Case cases[] = {
        {"viewer saves", &viewer, 0, machine, kAccount, kRequest, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"viewer sets the target", &viewer, 3, target, kAccount, kRequest, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"viewer tests a server", &viewer, 7, target, kAccount, kRequest, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"not logged in", &anonymous, 0, machine, kAccount, kRequest, "QVERR_UNAUTHORIZED_REQUEST"},
        {"another account", &data, 0, machine, 6, kRequest, "QVERR_BACKUPSET_NOT_IN_DB"},
        {"another account's target", &data, 3, target, 6, kRequest, "QVERR_BACKUPSET_NOT_IN_DB"},
        {"account 0", &data, 0, machine, 0, kRequest, "QVERR_BACKUPSET_NOT_IN_DB"},
        {"unknown set", &data, 0, machine, kAccount, 99, "QVERR_BACKUPSET_NOT_IN_DB"},
        {"unknown set's target", &data, 3, target, kAccount, 99, "QVERR_BACKUPSET_NOT_IN_DB"},
        {"disks beyond the items", &data, 0, {Machine("vm1", 10, 5, 3), Disk(7, "vm1_disk2.vmdk", "x")}, kAccount,
         kRequest, "QVERR_VUV_DISK_COUNT_BEYOND_ITEMS"},
        {"operation 1", &data, 1, machine, kAccount, kRequest, "QVERR_INVALID_OPERATION"},
        {"operation 2", &data, 2, machine, kAccount, kRequest, "QVERR_INVALID_OPERATION"},
    };
    for (const Case& c : cases) {
        const VUVConfigure_Response_Msg response =
            Send(*c.pConsole, c.nOperation, c.items, c.nAccount, kClient, c.nRequest, 30);
        // For the console without a login the refusal may be recorded at the console instead of in
        // the response, so both places are searched for the key.
        const CApiError& error = c.pConsole == &anonymous ? anonymous.LastError() : response.m_Error;
        EXPECT_TRUE(HasKey(error, c.pszKey) || HasKey(response.m_Error, c.pszKey))
            << c.pszWhat << ": " << error.m_sText << " / " << response.m_Error.m_sText;
        // Compared after each case, so a change is reported under the request that made it.
        EXPECT_EQ(State(), sBefore) << c.pszWhat;
    }

    // The second disk's insert fails after the machine, the flags and the
    // old disks have been rewritten: all of it is undone.
    InjectFailure("vuv_disks", "INSERT", "NEW.file_id = 7");
    // The trigger matches file 7 only. Disk 6 is sent first and passes, so the failure comes in
    // the middle of the work. The new name would show a machine update that was not rolled back.
    const VUVConfigure_Response_Msg failed =
        Send(data, 0, {Machine("vm1-renamed", 10, 5, 2), Disk(6, "vm1_disk1.vmdk", "y"), Disk(7, "vm1_disk2.vmdk", "x")},
             kAccount, kClient, kRequest, 30);
    // The type alone would not tell which statement failed. The trigger's own text in the next
    // check proves that the request got as far as the injected failure and was not refused
    // earlier.
    EXPECT_EQ(failed.m_Error.m_nType, 0x304) << failed.m_Error.m_sText;
    EXPECT_NE(failed.m_Error.m_sText.find("injected failure"), std::string::npos) << failed.m_Error.m_sText;
    // Name vm1, flags 0, delay 60 and disk 6 with last_gen 33 must all be back, which holds only
    // if the whole request runs in one transaction.
    EXPECT_EQ(State(), sBefore);

    // A failing default disk row undoes the default machine row and names
    // the operation.
    Exec("DROP TRIGGER qv_test_fail ON vuv_disks");
    // File id 0 is the disk row of the default target. The set has no default so far, so a default
    // machine row left behind by the failed request would be an extra row in State().
    InjectFailure("vuv_disks", "INSERT", "NEW.file_id = 0");
    const VUVConfigure_Response_Msg failedTarget = Send(data, 3, target);
    EXPECT_EQ(failedTarget.m_Error.m_nType, 0x304) << failedTarget.m_Error.m_sText;
    // The error text must contain the operation's name in brackets, beside the failure itself.
    EXPECT_NE(failedTarget.m_Error.m_sText.find("(setRVDRDefault)"), std::string::npos) << failedTarget.m_Error.m_sText;
    EXPECT_EQ(State(), sBefore);
}

// The default target: none answers no item; a machine's row is never taken
// for it; operation 3 twice leaves one default machine row and one default
// disk row with the second values, which operation 6 answers; operation 3
// without items does nothing.
TEST_F(OperVuvConfigure, TheDefaultTargetIsTheSetLevelRowOnly)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    SeedSets();
    COperatorConsole data, viewer;
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // A viewer may read the default target; only the changing operations need the data operator's
    // role. A set without any settings is no error here, just an empty answer.
    VUVConfigure_Response_Msg none = Send(viewer, 6);
    EXPECT_EQ(none.m_Error.m_nNumber, 0) << none.m_Error.m_sText;
    EXPECT_EQ(none.m_Items.size(), 0u);
    // Unlike operation 0, which stores the set's row even for an empty list, operation 3 without
    // items must not create one.
    EXPECT_EQ(Send(data, 3, {}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT count(*) FROM vuv_vbs"), "0\n");

    // A machine with a server and a host, no default row.
    Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id) VALUES (1, 5, 12, 3, 700)");
    // This row has both a server and a host and would pass as a target by its values. Only
    // application 1 and directory 10 tell it from the set-level row.
    Exec("INSERT INTO vuv_machines (vm_id, vbs_id, appl_id, dir_id, vuv_id, esx_id, host, name) VALUES "
         "(50, 1, 1, 10, 3, 4, 'mh', 'vm1')");
    Exec("INSERT INTO vuv_disks (vm_id, file_id, datastore) VALUES (50, 6, 'mds')");
    none = Send(viewer, 6);
    EXPECT_EQ(none.m_Error.m_nNumber, 0) << none.m_Error.m_sText;
    EXPECT_EQ(none.m_Items.size(), 0u) << "a machine's row is no default";

    // A default naming a server but no host, or a host but no server, is
    // no target.
    for (const auto& [nServer, nHost] : std::vector<std::pair<int64_t, int64_t>>{{7, 0}, {0, 8}}) {
        // The request itself succeeds and stores the row. Operation 6 must still answer no item,
        // since a target needs both server and host: (7, 0) lacks the host and (0, 8) the server.
        ASSERT_EQ(Send(data, 3, {Target(nServer, nHost, "dc", "h0", "F", "ds0")}).m_Error.m_nNumber, 0);
        none = Send(viewer, 6);
        EXPECT_EQ(none.m_Error.m_nNumber, 0) << none.m_Error.m_sText;
        EXPECT_EQ(none.m_Items.size(), 0u) << nServer << " " << nHost;
        // Nor is it what a machine inherits: the machine's values are stored.
        VUVConfigureList machine = Target(nServer, nHost, "dc", "h0", "F", "");
        // The machine repeats the incomplete default in every target field. If that default were
        // inherited, its row would be blank; instead the first round must store 7|0|dc|h0|F and
        // the second 0|8|dc|h0|F.
        machine.m_sName = "vm9";
        machine.m_lApplID = 1;
        machine.m_lDirID = 19;
        ASSERT_EQ(Send(data, 0, {machine}).m_Error.m_nNumber, 0);
        EXPECT_EQ(Query("SELECT vuv_id, esx_id, datacenter, host, folder FROM vuv_machines WHERE dir_id = 19"),
                  std::to_string(nServer) + "|" + std::to_string(nHost) + "|dc|h0|F\n");
        // A machine stored before keeps its server, so without this the second round would meet
        // the row of the first and not store its own values.
        Exec("DELETE FROM vuv_machines WHERE dir_id = 19");
    }

    // This target and the next one are both complete. The second must replace the first, as well
    // as the incomplete row left by the loop, and not add to it.
    ASSERT_EQ(Send(data, 3, {Target(1, 2, "dc", "h1", "F", "ds1")}).m_Error.m_nNumber, 0);
    const VUVConfigure_Response_Msg set = Send(data, 3, {Target(7, 8, "dc2", "h2", "G", "ds2")});
    ASSERT_EQ(set.m_Error.m_nNumber, 0) << set.m_Error.m_sText;
    // A second default row would add a line to this result, so the comparison also proves that
    // there is exactly one.
    EXPECT_EQ(Query("SELECT vuv_id, esx_id, datacenter, host, folder, name FROM vuv_machines WHERE appl_id = 0 "
                    "AND dir_id = 0"),
              "7|8|dc2|h2|G|\n");
    EXPECT_EQ(Query("SELECT d.datastore FROM vuv_disks d JOIN vuv_machines m ON m.vm_id = d.vm_id "
                    "WHERE m.dir_id = 0 AND d.file_id = 0"),
              "ds2\n");
    EXPECT_EQ(Query("SELECT count(*) FROM vuv_vbs"), "1\n");

    // Read back through the viewer's console, so the values come from the database and not from
    // anything kept for the console that stored them.
    const VUVConfigure_Response_Msg read = Send(viewer, 6);
    ASSERT_EQ(read.m_Error.m_nNumber, 0) << read.m_Error.m_sText;
    ASSERT_EQ(read.m_Items.size(), 1u);
    EXPECT_EQ(read.m_Items[0].m_lVuvID, 7);
    EXPECT_EQ(read.m_Items[0].m_lEsxID, 8);
    EXPECT_EQ(read.m_Items[0].m_sDatacenter, "dc2");
    EXPECT_EQ(read.m_Items[0].m_sHost, "h2");
    EXPECT_EQ(read.m_Items[0].m_sFolder, "G");
    EXPECT_EQ(read.m_Items[0].m_sDatastore, "ds2");
    EXPECT_TRUE(HasKey(Send(viewer, 6, {}, 6).m_Error, "QVERR_BACKUPSET_NOT_IN_DB"));
}

// Operation 7: without items nothing happens; a closed port answers the
// link's error; a listening standby-VM server passes.
TEST_F(OperVuvConfigure, TheServerTestOpensALinkToTheFirstItem)
{
    // The peer is a standby-VM server run by the test itself, so the requests that reach it can be
    // counted at the end.
    CTestVuvServer peer;
    ASSERT_TRUE(peer.Start());
    // Writes the public half of the test RSA key in DER form. The configuration line below names
    // this file, so both have to exist before StartServer.
    ASSERT_TRUE(RunOpenssl({"pkey", "-in", TestRsaKey().m_sPemPath, "-pubout", "-outform", "DER", "-out",
                            Path("vuv.der")}));
    ASSERT_EQ(chmod(Path("vuv.der").c_str(), 0600), 0);
    m_sConfigLines = "VUV Public Key File : " + Path("vuv.der") + "\n";
    StartServer(0, false, {}, ", (-29, '1')");
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    // Starting and stopping a server yields a port that was free a moment ago and on which nothing
    // listens now. A fixed number could belong to some other program on the machine.
    CTestVuvServer closed;
    ASSERT_TRUE(closed.Start());
    const int nClosedPort = closed.Port();
    closed.Stop();

    // Operation 7 reads the address from m_sName and the port from m_lApplID, the fields that hold
    // name and application of a machine in a save request.
    auto address = [](int nPort) {
        VUVConfigureList item;
        item.m_sName = "127.0.0.1";
        item.m_lApplID = nPort;
        return item;
    };
    EXPECT_EQ(Send(data, 7).m_Error.m_nNumber, 0);
    // The second item names the listening peer. The request must fail all the same, because only
    // the first item is tried.
    const VUVConfigure_Response_Msg refused = Send(data, 7, {address(nClosedPort), address(peer.Port())});
    EXPECT_TRUE(HasKey(refused.m_Error, "VUV_CONNECTION_NOT_FOUND")) << refused.m_Error.m_sText;
    const VUVConfigure_Response_Msg reached = Send(data, 7, {address(peer.Port())});
    EXPECT_EQ(reached.m_Error.m_nNumber, 0) << reached.m_Error.m_sText;
    // The peer was named in two requests but counts one exchange, so the request with the closed
    // port first never reached it.
    EXPECT_EQ(peer.RequestsOf(5248).size(), 1u) << "one version exchange";
}

// Operation 5: each standby set with the target its machines usually go to.
TEST_F(OperVuvConfigure, TheSetListShowsTheDefaultElseTheMostCommonTarget)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // This test seeds its own rows instead of calling SeedSets, as it needs sets of both accounts
    // in one listing.
    Exec("INSERT INTO customer (account_id, account_num) VALUES (5, 'A-5'), (6, 'A-6')");
    Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (12, 'A-5', 'SN-12'), (13, 'A-6', 'SN-13')");
    // 12/3 three votes, 12/4 a tie and hostless machines, 13/1 a default
    // row, 13/2 after it with a hostless first machine, 13/5 inactive,
    // 13/6 no standby type.
    Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time, active) VALUES "
         "(700, 12, 3, 'A', 29, 10, 1), (701, 12, 4, 'B', 24, 10, 1), (702, 13, 1, 'C', 32, 10, 1), "
         "(703, 13, 2, 'D', 29, 10, 1), (704, 13, 5, 'E', 29, 10, 0), (705, 13, 6, 'F', 5, 10, 1)");
    // vbs_id 1 to 4 stand for the sets 12/3, 12/4, 13/1 and 13/2, in this order, and link the
    // machines below to them. Set 12/4 has flags 0 and is expected in the listing all the same.
    Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, flags) VALUES (1, 5, 12, 3, 2), (2, 5, 12, 4, 0), "
         "(3, 6, 13, 1, 2), (4, 6, 13, 2, 2)");
    Exec("INSERT INTO vuv_servers (server_id, name, addr, port) VALUES (1, 'V1', 'a', 1), (2, 'V2', 'b', 2)");
    Exec("INSERT INTO vuv_esx (esx_id, addr) VALUES (1, 'esx1'), (2, 'esx2')");
    // The votes: set 1 has two machines for h1/F1 and one for h2/F2. Set 2 has one each for h2/F9
    // and h1/F8, and its two machines in ZZ have no host id and do not count. Set 3 has two votes
    // for h1, but row 31 is its default and wins. Set 4 has one vote, from machine 42, as 41 has
    // no host id.
    Exec("INSERT INTO vuv_machines (vm_id, vbs_id, appl_id, dir_id, vuv_id, esx_id, datacenter, host, folder, flags) "
         "VALUES (11, 1, 1, 1, 1, 1, 'dc', 'h1', 'F1', 0), (12, 1, 1, 2, 1, 1, 'dc', 'h1', 'F1', 4), "
         "(13, 1, 1, 3, 2, 2, 'dc', 'h2', 'F2', 0), "
         "(21, 2, 1, 1, 2, 2, 'dc', 'h2', 'F9', 0), (22, 2, 1, 2, 1, 1, 'dc', 'h1', 'F8', 0), "
         "(23, 2, 1, 3, 2, 0, '', '', 'ZZ', 0), (24, 2, 1, 4, 2, 0, '', '', 'ZZ', 0), "
         "(31, 3, 0, 0, 2, 2, 'dc', 'h2', 'FD', 0), (32, 3, 1, 1, 1, 1, 'dc', 'h1', 'F1', 0), "
         "(33, 3, 1, 2, 1, 1, 'dc', 'h1', 'F1', 0), "
         "(41, 4, 1, 1, 2, 0, '', 'hx', 'FX', 0), (42, 4, 1, 2, 1, 1, 'dc', 'h1', 'F1', 0)");
    // Set 3's machines lie on dsX and its default on dsD, so the answer shows which of them was
    // read. Machines 41 and 42 have no disks, which leaves set 4 without a datastore.
    Exec("INSERT INTO vuv_disks (vm_id, file_id, datastore) VALUES (11, 5, 'ds1'), (12, 5, 'ds1'), (13, 5, 'ds2'), "
         "(21, 5, 'ds2'), (22, 5, 'ds1'), (32, 5, 'dsX'), (33, 5, 'dsX'), (31, 0, 'dsD')");
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // With account, client and request 0 the listing covers the sets of all accounts.
    const VUVConfigure_Response_Msg all = Send(viewer, 5, {}, 0, 0, 0);
    ASSERT_EQ(all.m_Error.m_nNumber, 0) << all.m_Error.m_sText;
    // In this answer the item's fields have other meanings than in a save: m_lVuvID holds the
    // account, m_lEsxID the client, m_lApplID the request, m_sDatacenter the client's serial
    // number and m_lDirID the flags. m_sHost is put together from host address, datacenter and
    // host.
    auto line = [](const VUVConfigureList& set) {
        return set.m_sName + "|" + std::to_string(set.m_lVuvID) + "|" + std::to_string(set.m_lEsxID) + "|" +
               std::to_string(set.m_lApplID) + "|" + set.m_sDatacenter + "|" + set.m_sAccountNum + "|" +
               std::to_string(set.m_lDirID) + "|" + std::to_string(set.m_lConfigID) + "|" +
               std::to_string(set.m_lSetType) + "|" + set.m_sHost + "|" + set.m_sFolder + "|" + set.m_sVuvName + "|" +
               set.m_sDatastore;
    };
    std::string sAll;
    for (const VUVConfigureList& set : all.m_Items)
        sAll += line(set) + "\n";
    // A's flags 6 combine the set's 2 with the 4 of its machine 12. B's tie goes to the target of
    // machine 22. D follows C and must show an empty datastore, not the dsD of the set before. The
    // inactive set E and set F of type 5 do not appear.
    EXPECT_EQ(sAll, "A|5|12|3|SN-12|A-5|6|-1|29|esx1\\dc\\h1|F1|V1|ds1\n"
                    "B|5|12|4|SN-12|A-5|0|-1|24|esx1\\dc\\h1|F8|V1|ds1\n"
                    "C|6|13|1|SN-13|A-6|2|-1|32|esx2\\dc\\h2|FD|V2|dsD\n"
                    "D|6|13|2|SN-13|A-6|2|-1|29|esx1\\dc\\h1|F1|V1|\n");

    // A full key narrows the listing to one set, whose line must equal the one in the full
    // listing, the outcome of the tie included.
    const VUVConfigure_Response_Msg one = Send(viewer, 5, {}, 5, 12, 4);
    ASSERT_EQ(one.m_Error.m_nNumber, 0) << one.m_Error.m_sText;
    ASSERT_EQ(one.m_Items.size(), 1u);
    EXPECT_EQ(line(one.m_Items[0]), "B|5|12|4|SN-12|A-5|0|-1|24|esx1\\dc\\h1|F8|V1|ds1");
    EXPECT_EQ(Send(viewer, 5, {}, 6, 12, 4).m_Items.size(), 0u) << "another account's set";
}

// VUVRestore: listing a set of another type answers nothing; the start is a
// data operator's, needs the set's standby configuration and reaches the
// start of the standby activity; another account's set and an unknown
// operation are refused.
TEST_F(OperVuvConfigure, RestoreChecksRightsAccountAndConfigurationBeforeTheStart)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    SeedSets();
    // Flags 4 do not make the set configured: the start below is refused with 4 and accepted with
    // 6, so the value 2 is the part that counts. It is also what a save without items leaves.
    Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags) VALUES (1, 5, 12, 3, 700, 4)");
    COperatorConsole data, viewer;
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // Request 4 is the set of type 5. It is answered without error and without items instead of
    // being refused.
    VUVRestore_Response_Msg listed = Restore(viewer, 0, 4);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(listed.m_Items.size(), 0u);
    listed = Restore(viewer, 0, kRequest);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(listed.m_Items.size(), 0u) << "nothing stored";
    // A VMware set without standby settings gets its vuv_vbs row, not
    // configured, from either operation.
    Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time, active) VALUES "
         "(704, 12, 8, 'VMs2', 29, 10, 1), (705, 12, 9, 'VMs3', 29, 10, 1)");
    // A mere listing by a viewer creates the settings row for request 8; the refused start creates
    // the one for request 9. Both rows appear below with flags 0 and delay 60.
    listed = Restore(viewer, 0, 8);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_TRUE(HasKey(Restore(data, 1, 9).m_Error, "ERR_VUV_VBS_CONFIG"));
    // The filter leaves out the seeded row of request 3, which has flags 4.
    EXPECT_EQ(Query("SELECT acc_id, box_id, req_id, set_id, flags, poweronprio_delay FROM vuv_vbs WHERE req_id > 7 "
                    "ORDER BY req_id"),
              "5|12|8|704|0|60\n5|12|9|705|0|60\n");

    // Set 3 is not configured at this point, so a viewer's start has two reasons to fail. The
    // rights error must come, which shows that the rights are checked before the configuration.
    EXPECT_TRUE(HasKey(Restore(viewer, 1, kRequest).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_TRUE(HasKey(Restore(data, 1, kRequest).m_Error, "ERR_VUV_VBS_CONFIG"));
    // Here too the set lacks its configuration, but for account 6 the answer must be that the set
    // does not exist, and nothing about its settings.
    EXPECT_TRUE(HasKey(Restore(data, 1, kRequest, 6).m_Error, "QVERR_BACKUPSET_NOT_IN_DB"));
    EXPECT_TRUE(HasKey(Restore(data, 0, kRequest, 6).m_Error, "QVERR_BACKUPSET_NOT_IN_DB"));
    Exec("UPDATE vuv_vbs SET flags = 6 WHERE req_id = 3");
    // Outside a cluster the node named is not used.
    const VUVRestore_Response_Msg started = Restore(data, 1, kRequest, kAccount, 3);
    EXPECT_EQ(started.m_Error.m_nNumber, 0) << started.m_Error.m_sText;
    // Starting must not change the flags; the set stays configured for the next start.
    EXPECT_EQ(Query("SELECT flags FROM vuv_vbs WHERE req_id = 3"), "6\n");
}

// Operation 4 over machine directories stored on the server's storage: a
// VMware directory with config.txt (file 5) and two disks (6, 7; 6 stored
// twice) answers three items, one without stored files its machine with
// flags 0x10001, one holding an .xml file nothing; once the set has
// settings, a machine shows its stored row and disks with what equals the
// default target blanked, and the set's delay.  VUVRestore 0 lists every
// stored generation of the set.
TEST_F(OperVuvConfigure, TheMachineListIsTheStoredDataWithTheSettingsStoredForIt)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    SeedSets();
    Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time, active) VALUES "
         "(702, 12, 6, 'HV', 24, 10, 1)");
    std::string sRoot;
    UseServerStorage(sRoot);
    ASSERT_FALSE(HasFatalFailure());
    // Declared after the check above, so it exists once the location is set and clears it however
    // the test ends.
    StorageCleared clear;
    // The path is relative to the storage root and ends in a separator, since put appends the file
    // number directly. The 1 is the application, which the listing returns as m_lApplID.
    auto dirPath = [](int64_t nDir) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kRequest, 1, nDir);
        return sPath;
    };
    auto put = [&](int64_t nDir, int64_t nFile, int64_t nGeneration, const std::string& sName) {
        const std::string sPath = sRoot + "/" + dirPath(nDir) + std::to_string(nFile) + "." + std::to_string(nGeneration);
        std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        // The original name is kept inside the stored file. The disk names in the first listing
        // can only come from there, as no settings exist yet.
        const std::string sBytes = StoredFileOf(NoCipherHeader(0), sName, std::string(), false);
        out.write(sBytes.data(), static_cast<std::streamsize>(sBytes.size()));
        ASSERT_TRUE(static_cast<bool>(out)) << sPath;
    };
    // File 5 is the machine's config.txt and returns as m_lConfigID 5. The two generations of file
    // 6 must count as one disk, which gives a disk count of 2 and not 3.
    put(20, 5, 300, "config.txt");
    put(20, 6, 200, "web01_disk1.vmdk");
    put(20, 6, 300, "web01_disk1.vmdk");
    put(20, 7, 300, "web01_disk2.vmdk");
    // Directory 21 exists and gets a descriptor but has no stored file, which leads to a machine
    // without config file and disks.
    std::filesystem::create_directories(sRoot + "/" + dirPath(21));
    put(22, 5, 300, "vm.xml");
    // The descriptor's text is the name shown for a machine without settings. Directory 20 uses a
    // backslash and 21 a slash; both are expected with a slash in the answer.
    for (const auto& name : {std::make_pair(20, "vm\\web01"), std::make_pair(21, "vm/web02"),
                             std::make_pair(22, "hv")}) {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = name.second;
        CApiError error;
        ASSERT_TRUE(desc.Save(dirPath(name.first), error)) << error.m_sText;
    }
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    auto line = [](const VUVConfigureList& item) {
        return item.m_sName + "|" + std::to_string(item.m_lApplID) + "|" + std::to_string(item.m_lDirID) + "|" +
               std::to_string(item.m_lConfigID) + "|" + std::to_string(item.m_lDiskCount) + "|" +
               std::to_string(item.m_lFlags) + "|" + item.m_sDiskName + "|" + item.m_sHost + "|" +
               item.m_sFolder + "|" + item.m_sDatastore + "|" + std::to_string(item.m_lVuvID) + "|" +
               std::to_string(item.m_lPoweronPriority);
    };
    auto lines = [&](const VUVConfigure_Response_Msg& response) {
        std::string s;
        for (const VUVConfigureList& item : response.m_Items)
            s += line(item) + "\n";
        return s;
    };

    VUVConfigure_Response_Msg listed = Send(viewer, 4);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(listed.m_Header.m_lPoweronPrioDelay, 60) << "the setting's delay without settings";
    // 65537 is 0x10001, that is 0x10000 for the missing files plus the 1 that web01 has as well.
    // Directory 22 with its .xml file gives no line.
    EXPECT_EQ(lines(listed), "vm/web01|1|20|5|2|1|||||0|0\n"
                             "|0|6|0|0|0|web01_disk1.vmdk||||0|0\n"
                             "|0|7|0|0|0|web01_disk2.vmdk||||0|0\n"
                             "vm/web02|1|21|0|0|65537|||||0|0\n");

    Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags, poweronprio_delay) VALUES "
         "(1, 5, 12, 3, 700, 2, 75)");
    // The default target to compare with: server 1, host 2, dc, h1, F and, from the next
    // statement, datastore ds1.
    Exec("INSERT INTO vuv_machines (vm_id, vbs_id, appl_id, dir_id, vuv_id, esx_id, datacenter, host, folder) "
         "VALUES (40, 1, 0, 0, 1, 2, 'dc', 'h1', 'F')");
    Exec("INSERT INTO vuv_disks (vm_id, file_id, datastore) VALUES (40, 0, 'ds1')");
    Exec("INSERT INTO vuv_machines (vm_id, vbs_id, appl_id, dir_id, config_id, vuv_id, esx_id, datacenter, host, "
         "folder, name, flags, poweron_priority) VALUES (41, 1, 1, 20, 5, 3, 0, 'dc2', 'h1', 'G', 'web01', 3, 4)");
    Exec("INSERT INTO vuv_disks (vm_id, file_id, datastore) VALUES (41, 6, 'dsA'), (41, 7, 'ds1')");
    listed = Send(viewer, 4);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(listed.m_Header.m_lPoweronPrioDelay, 75);
    // The stored name web01 replaces the descriptor's vm/web01. Host h1 and the datastore ds1 of
    // disk 7 equal the default and become empty, while folder G, datastore dsA and server 3 stay.
    // Directory 21 has no stored machine and looks as before.
    EXPECT_EQ(lines(listed), "web01|1|20|5|2|3|||G||3|4\n"
                             "|0|6|0|0|0|web01_disk1.vmdk|||dsA|0|0\n"
                             "|0|7|0|0|0|web01_disk2.vmdk||||0|0\n"
                             "vm/web02|1|21|0|0|65537|||||0|0\n");
    // The datacenter is not part of line(), so it is checked on its own.
    EXPECT_EQ(listed.m_Items[0].m_sDatacenter, "dc2") << "a datacenter other than the default's stays";

    EXPECT_TRUE(HasKey(Send(viewer, 4, {}, 6).m_Error, "QVERR_BACKUPSET_NOT_IN_DB"));

    // The restore listing has one item per stored generation. File 6 therefore appears with 200
    // and 300, and the .xml file of directory 22, which operation 4 passes over, is there too.
    const VUVRestore_Response_Msg points = Restore(viewer, 0, kRequest);
    ASSERT_EQ(points.m_Error.m_nNumber, 0) << points.m_Error.m_sText;
    std::vector<std::tuple<int64_t, int64_t, int64_t>> got;
    // m_nFileId holds the directory and m_nEntryNumber the file in it. The items are sorted before
    // comparing, so the test does not rely on the order of the answer.
    for (const VUVRestoreList& item : points.m_Items)
        got.emplace_back(item.m_nFileId, item.m_nEntryNumber, item.m_nGeneration);
    std::sort(got.begin(), got.end());
    const std::vector<std::tuple<int64_t, int64_t, int64_t>> expected = {
        {20, 5, 300}, {20, 6, 200}, {20, 6, 300}, {20, 7, 300}, {22, 5, 300}};
    EXPECT_EQ(got, expected);
}

// A Hyper-V set lists one machine per stored file whose name ends in ".VM"
// (before a bracket, any case) in its host directories: the clustered
// group's plain, a host's with the host in brackets; the newest generation
// is read, from the file store when it is there; a file that does not read
// ends the listing after the machines before it.
TEST_F(OperVuvConfigure, TheHyperVMachineListIsTheMachineFilesOfTheHostDirectories)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    SeedSets();
    // Two sets of different type get the same files. Set 6 stays readable, while set 7 later gets
    // a broken file, so the good and the failing listing do not disturb each other.
    Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time, active) VALUES "
         "(702, 12, 6, 'HV', 24, 10, 1), (703, 12, 7, 'HV2', 32, 10, 1)");
    std::string sRoot;
    UseServerStorage(sRoot);
    ASSERT_FALSE(HasFatalFailure());
    StorageCleared clear;
    auto dirPath = [](int64_t nRequest, int64_t nDir) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, nRequest, 1, nDir);
        return sPath;
    };
    // Takes the raw bytes instead of a name, so that a test can also store something that is no
    // valid stored file.
    auto put = [&](int64_t nRequest, int64_t nDir, int64_t nFile, int64_t nGeneration, const std::string& sBytes) {
        const std::string sPath =
            sRoot + "/" + dirPath(nRequest, nDir) + std::to_string(nFile) + "." + std::to_string(nGeneration);
        std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        out.write(sBytes.data(), static_cast<std::streamsize>(sBytes.size()));
        ASSERT_TRUE(static_cast<bool>(out)) << sPath;
    };
    auto named = [](const std::string& sName) { return StoredFileOf(NoCipherHeader(0), sName, std::string(), false); };
    for (const int64_t nRequest : {6, 7}) {
        // Of directory 30, Web01.vm and "Db.VM (2)" count as machines and the .vhdx does not. In
        // directory 31 Old.xml is only generation 100 of file 5. Lost.VM in directory 32 has a
        // fitting name but lies in no host directory.
        put(nRequest, 30, 5, 100, named("Web01.vm"));
        put(nRequest, 30, 6, 100, named("Web01.vhdx"));
        put(nRequest, 30, 7, 100, named("Db.VM (2)"));
        put(nRequest, 31, 5, 100, named("Old.xml"));
        put(nRequest, 32, 5, 100, named("Lost.VM"));
        {
            // File 5 of directory 31 now exists twice: generation 100 as a plain file and
            // generation 200 in the file store. Only a listing that takes the newest and looks
            // into the store finds App.VM; otherwise it would meet Old.xml and drop the machine.
            CFileStore store(&g_sPathManager);
            CApiError error;
            ASSERT_TRUE(store.Open(kAccount, kClient, nRequest, 1, 31, error, CFileStore::MODE_READ_WRITE))
                << error.m_sText;
            const std::string sBytes = named("App.VM");
            ASSERT_TRUE(store.WriteEntry(5, 200, sBytes.data(), static_cast<int32_t>(sBytes.size()), error))
                << error.m_sText;
            // The store is closed before the server is asked to read the same directory.
            store.Close();
        }
        // The part after "VirtualShare:HyperV" names the host, with either kind of slash before
        // it. Machines under <HAVMs> keep their plain name, those under node1 get " (node1)"
        // added, and "Other" is no host directory.
        for (const auto& name : {std::make_pair(30, "VirtualShare:HyperV\\<HAVMs>"),
                                 std::make_pair(31, "VirtualShare:HyperV/node1"), std::make_pair(32, "Other")}) {
            CDirDesc desc(g_sPathManager.GetExtendFS());
            desc.text1 = name.second;
            CApiError error;
            ASSERT_TRUE(desc.Save(dirPath(nRequest, name.first), error)) << error.m_sText;
        }
    }
    // Five bytes are no readable stored file. It goes to set 7 only, after the loop has filled
    // both sets.
    put(7, 30, 8, 100, "short");
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    auto lines = [](const VUVConfigure_Response_Msg& response) {
        std::vector<std::string> got;
        for (const VUVConfigureList& item : response.m_Items)
            got.push_back(item.m_sName + "|" + std::to_string(item.m_lApplID) + "|" + std::to_string(item.m_lDirID) +
                          "|" + std::to_string(item.m_lConfigID) + "|" + std::to_string(item.m_lDiskCount) + "|" +
                          std::to_string(item.m_lFlags));
        std::sort(got.begin(), got.end());  // directories come in the storage's order
        return got;
    };

    const VUVConfigure_Response_Msg listed = Send(viewer, 4, {}, kAccount, kClient, 6);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(listed.m_Header.m_lPoweronPrioDelay, 60) << "the setting's delay without settings";
    // "App.VM (node1)" got its bracket from the host, while the one in "Db.VM (2)" is part of the
    // stored name. m_lConfigID is the number of the machine file; disk count and flags are 0 for
    // these sets.
    const std::vector<std::string> expected = {"App.VM (node1)|1|31|5|0|0", "Db.VM (2)|1|30|7|0|0",
                                               "Web01.vm|1|30|5|0|0"};
    EXPECT_EQ(lines(listed), expected);

    // An answer with an error carries no items.
    EXPECT_NE(Send(viewer, 4, {}, kAccount, kClient, 7).m_Error.m_nNumber, 0) << "the unreadable file's error";
}

// On two nodes the start goes to the node named, after the checks of the
// node that received it: an unconfigured set is refused there (not sent on),
// a node outside the cluster is refused by the route, the other node
// answers the start; the director's own id runs it there.
TEST_F(OperVuvConfigure, OnTwoNodesTheStartRunsOnTheNodeNamed)
{
    using namespace std::chrono_literals;
    // This test does not call StartServer; the cluster brings its own database and its own two
    // servers, so the rows go in through db instead of Exec.
    CServerCluster cluster(Dir());
    ASSERT_TRUE(cluster.Prepare(2, "", true));
    CServerDatabase& db = cluster.Db();
    ASSERT_TRUE(db.Exec(OperatorTestRoleRows()));
    ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num) VALUES (5, 'A-5')"));
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, account_num) VALUES (12, 'A-5')"));
    ASSERT_TRUE(db.Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_type, lastbkup_time) VALUES "
                        "(700, 12, 3, 29, 10), (701, 12, 4, 29, 10)"));
    // Request 3 is configured (flags 2) and request 4 is not (flags 4), which gives one start that
    // may be sent on and one that must be refused.
    ASSERT_TRUE(db.Exec("INSERT INTO vuv_vbs (acc_id, box_id, req_id, set_id, flags) VALUES (5, 12, 3, 700, 2), "
                        "(5, 12, 4, 701, 4)"));
    // Set before the nodes are started below, so that both run with it.
    cluster.SetEnvironment(OperatorTestEnvironment(Dir()));
    for (size_t i = 0; i < 2; ++i)
        ASSERT_TRUE(cluster.Start(i));
    size_t nDirector = 0;
    // Which node becomes the director is not fixed. Settled reports its index in nDirector, and
    // with two nodes the leaf is the other one: 1 - 0 = 1 or 1 - 1 = 0.
    ASSERT_TRUE(WaitUntil([&] { return cluster.Settled(nDirector); }, 90s)) << cluster.ErrorTexts();
    const size_t nLeaf = 1 - nDirector;
    // The request names a node by its cluster id, not by its index in the test.
    const int64_t nLeafId = cluster.Node(nLeaf).nClusterId;
    const int64_t nDirectorId = cluster.Node(nDirector).nClusterId;

    COperatorConsole data;
    CApiError error;
    // The console is connected to the director, so a start that names the leaf has to be sent on,
    // and one that names the director does not.
    ASSERT_TRUE(data.Connect(cluster.Node(nDirector).nOperatorPort, error)) << error.m_sText;
    ASSERT_EQ(data.LoginW("dataop", OperatorTestPassword("dataop")).m_nNumber, 0);

    // The leaf answers once its link to the director is up.
    VUVRestore_Response_Msg forwarded;
    // The start is sent again until it succeeds or 30 seconds are over. The last answer is kept
    // outside the lambda so that its error text can be printed on failure.
    EXPECT_TRUE(WaitUntil(
        [&] {
            forwarded = Restore(data, 1, kRequest, kAccount, nLeafId);
            return forwarded.m_Error.m_nNumber == 0;
        },
        30s))
        << forwarded.m_Error.m_sText << cluster.ErrorTexts();
    const VUVRestore_Response_Msg here = Restore(data, 1, kRequest, kAccount, nDirectorId);
    EXPECT_EQ(here.m_Error.m_nNumber, 0) << here.m_Error.m_sText;
    // Set 3 is configured and was started just before, so the only thing wrong with this request
    // is node 9.
    EXPECT_TRUE(HasKey(Restore(data, 1, kRequest, kAccount, 9).m_Error, "QVERR_INVALID_N_PLUS_1_ID"));
    // The leaf is reachable by now, so the refusal comes from the flags of set 4 and not from a
    // missing link.
    EXPECT_TRUE(HasKey(Restore(data, 1, 4, kAccount, nLeafId).m_Error, "ERR_VUV_VBS_CONFIG"));
    // Neither the starts nor the refusals may change the flags of the two sets.
    EXPECT_EQ(db.Query("SELECT req_id, flags FROM vuv_vbs ORDER BY req_id"), "3|2\n4|4\n");
}

}  // namespace opervuvconfigure_pg
