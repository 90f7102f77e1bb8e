// The director's size accounting store against PostgreSQL: the operations
// on the records, the write pass into qvset_size and qvbox_size, the load
// with its fix-ups, the refusal of invalid sizes with the rescan request of
// the daily administration (the real manager, writing qvbox.scan_flag and
// qvset_sysadmin_req), and changes made while the tables cannot be read.
// Each test works on temporary copies of the tables on its one connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/pgcluster.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/backupsize.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorservices.h"
#include "common/nulldirectorservices.h"
#include "common/testgate.h"
#include "qvsystem/operator/clients/clientlibrarysizes.h"
#include "system/scheduled/healingmanager.h"
#include "system/scheduled/sysadminmanager.h"

namespace {

// The services the store reaches: the real administration and healing
// managers; the event log as lines "number text".
struct SizeStoreServices : CNullDirectorServices {
    std::vector<std::string> events;

    bool UpdateClientAdminState(int32_t nMode, int64_t nFlags, int64_t nBoxId, int64_t nSetId,
                                bool /*bCounted*/) override
    {
        return g_SysAdminManager.UpdateClientAdminState(nMode, nFlags, nBoxId, nSetId, false);
    }
    void AddHealingSet(int64_t nBoxId, int64_t nSetId) override
    {
        CApiError error;
        if (!g_HealingManager.AddHealingSet(nBoxId, nSetId, error))
            events.push_back("healing failed " + error.m_sText);
    }
    void ReportError(const CApiError& error, const std::string&) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(std::to_string(error.m_nNumber) + " " + error.m_sText);
    }
    // The operator helper, once a test asks for it; the clients it was
    // called for.
    bool UpdateSetLibSizes(int64_t nBoxId, CApiError& error) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        sharedOut.push_back(nBoxId);
        return !bShareOut || ::CalculateClientLibrarySizes(static_cast<uint64_t>(nBoxId), error);
    }
    std::mutex mutex;
    bool bShareOut = false;
    std::vector<int64_t> sharedOut;
    // Not reached by the store.

    // How many events hold the text.
    size_t Count(const std::string& sText) const
    {
        size_t n = 0;
        for (const std::string& sEvent : events)
            n += sEvent.find(sText) != std::string::npos ? 1 : 0;
        return n;
    }
};

constexpr int64_t kTiB = int64_t{1} << 40;

// Sizes of a set or client as "stored/protected" (and "/native" for a client).
struct Sizes {
    int64_t nStored;
    int64_t nProtected;
    int64_t nNative;
};

class BackupSizeStore : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"qvset_size", "qvbox_size", "qvbox", "backup_sets", "qvset_sysadmin_req",
                                     "qvset_healing", "customer", "lib_files", "public_files"})
            ShadowTable(pszTable);
        // The administration knows the clients of customers: one customer
        // of the clients' (empty) account number.
        Exec("INSERT INTO customer (account_id, account_num) VALUES (1, '')");
        g_SysAdminManager.InvalidateClients();
        m_pPrevious = GetDirectorServices();
        SetDirectorServices(&m_Services);
    }
    void TearDown() override
    {
        SetDirectorServices(m_pPrevious);
        CPgTestFixture::TearDown();
    }

    void Register(std::initializer_list<int64_t> clients)
    {
        for (const int64_t nBoxId : clients)
            Exec("INSERT INTO qvbox (box_id) VALUES (" + std::to_string(nBoxId) + ")");
    }
    Sizes Client(int64_t nBoxId)
    {
        Sizes sizes{-1, -1, -1};
        m_Director.GetBoxSize(nBoxId, sizes.nStored, sizes.nProtected, sizes.nNative);
        return sizes;
    }
    std::string SetRows()
    {
        return Rows("SELECT box_id, req_id, qv_size, prot_size, lib_size FROM qvset_size ORDER BY box_id, req_id", 5);
    }
    std::string ClientRow(int64_t nBoxId)
    {
        return Rows("SELECT qv_size, prot_size, lib_size, native_size, qv_max, prot_max FROM qvbox_size "
                    "WHERE box_id = " + std::to_string(nBoxId),
                    6);
    }

    SizeStoreServices m_Services;
    IDirectorServices* m_pPrevious = nullptr;
    CLocalQvDirector m_Director;
};

std::string Text(const Sizes& s)
{
    return std::to_string(s.nStored) + "/" + std::to_string(s.nProtected) + "/" + std::to_string(s.nNative);
}

// Each operation of the table in turn on a loaded client with two sets: the
// set's current sizes and the client's (with its native sum) afterwards.
TEST_F(BackupSizeStore, OperationsKeepEachClientTheSumOfItsSets)
{
    Register({1});
    Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size, native_size) VALUES "
         "(1, 1, 100, 1000, 5), (1, 2, 50, 500, 0)");
    Exec("INSERT INTO qvbox_size (box_id, qv_size, prot_size, native_size, qv_max, prot_max) "
         "VALUES (1, 150, 1500, 5, 150, 1500)");
    struct Case {
        const char* pszOperation;
        void (*pfnRun)(CQvDirector&);
        int64_t nSet;       // the set looked at
        Sizes set;          // its stored/protected/native
        Sizes client;       // GetBoxSize of client 1
    };
    const Case cases[] = {
        {"nothing yet", [](CQvDirector&) {}, 1, {100, 1000, 5}, {150, 1500, 5}},
        {"add", [](CQvDirector& d) { d.AddBackupSize(1, 1, 10, 20, __FILE__, __LINE__); }, 1, {110, 1020, 5},
         {160, 1520, 5}},
        {"add of a negative change within the limit",
         [](CQvDirector& d) { d.AddBackupSize(1, 1, -30, -40, __FILE__, __LINE__); }, 1, {80, 980, 5},
         {130, 1480, 5}},
        {"sub", [](CQvDirector& d) { d.SubBackupSize(1, 2, 50, 500, __FILE__, __LINE__); }, 2, {0, 0, 0},
         {80, 980, 5}},
        {"set", [](CQvDirector& d) { d.SetBackupSize(1, 1, 7, 70, __FILE__, __LINE__); }, 1, {7, 70, 5},
         {7, 70, 5}},
        {"native", [](CQvDirector& d) { d.SetBackupSize(1, 2, 9); }, 2, {0, 0, 9}, {7, 70, 14}},
        {"add to a set without a record", [](CQvDirector& d) { d.AddBackupSize(1, 3, 4, 40, __FILE__, __LINE__); },
         3, {4, 40, 0}, {11, 110, 14}},
        {"del", [](CQvDirector& d) { d.DelBackupSize(1); }, 1, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        c.pfnRun(m_Director);
        const Sizes set{m_Director.GetSetQvSize(1, c.nSet), m_Director.GetSetProtSize(1, c.nSet),
                        m_Director.GetSetNativeSize(1, c.nSet)};
        EXPECT_EQ(Text(set), Text(c.set)) << c.pszOperation;
        EXPECT_EQ(Text(Client(1)), Text(c.client)) << c.pszOperation;
    }
    // After the deletion the set rows are gone and the client's row reads 0,
    // its maxima kept.
    EXPECT_EQ(SetRows(), "");
    EXPECT_EQ(ClientRow(1), "0|0|0|0|150|1500\n");

    // Unknown sets and clients read 0.
    EXPECT_EQ(m_Director.GetSetQvSize(9, 9) + m_Director.GetSetProtSize(9, 9) + m_Director.GetSetNativeSize(9, 9), 0);
    EXPECT_EQ(Text(Client(9)), "0/0/0");
    EXPECT_TRUE(m_Services.events.empty()) << m_Services.events.front();
}

// A first write inserts the set's row (library size 0) and queues the set
// for healing; later writes add the pending changes to the row.  Rows of
// inactive sets whose sizes are all 0 go; an active set keeps its row.
TEST_F(BackupSizeStore, WritePassInsertsUpdatesAndRemovesSetRows)
{
    Register({2});
    Exec("INSERT INTO backup_sets (box_id, req_id, active) VALUES (2, 6, 1)");
    m_Director.AddBackupSize(2, 5, 300, 3000, __FILE__, __LINE__);
    m_Director.AddBackupSize(2, 6, 1, 1, __FILE__, __LINE__);
    EXPECT_EQ(SetRows(), "") << "nothing is written before the pass";
    EXPECT_TRUE(m_Director.UpdateBackupSize());
    EXPECT_EQ(SetRows(), "2|5|300|3000|0\n2|6|1|1|0\n");
    EXPECT_EQ(Rows("SELECT box_id, req_id FROM qvset_healing ORDER BY req_id", 2), "2|5\n2|6\n");
    EXPECT_EQ(ClientRow(2), "301|3001|0|0|301|3001\n");

    // An update of the row adds to what it holds (someone else's change of
    // the row stays).
    Exec("UPDATE qvset_size SET lib_size = 8 WHERE req_id = 5");
    m_Director.AddBackupSize(2, 5, 50, 0, __FILE__, __LINE__);
    m_Director.UpdateBackupSize();
    EXPECT_EQ(SetRows(), "2|5|350|3000|8\n2|6|1|1|0\n");

    // Both sets fall to 0: the inactive one keeps its row while its native
    // size is not 0, the active one keeps its row.
    m_Director.SetBackupSize(2, 5, 3);
    m_Director.SubBackupSize(2, 5, 350, 3000, __FILE__, __LINE__);
    m_Director.SubBackupSize(2, 6, 1, 1, __FILE__, __LINE__);
    m_Director.UpdateBackupSize();
    EXPECT_EQ(SetRows(), "2|5|0|0|8\n2|6|0|0|0\n");
    EXPECT_EQ(ClientRow(2), "0|0|0|3|351|3001\n");
    // Without its native size the inactive set's row goes at its next write.
    m_Director.SetBackupSize(2, 5, 0);
    m_Director.AddBackupSize(2, 5, 0, 0, __FILE__, __LINE__);
    m_Director.UpdateBackupSize();
    EXPECT_EQ(SetRows(), "2|6|0|0|0\n");
    EXPECT_TRUE(m_Services.events.empty()) << m_Services.events.front();
}

// A record marked for removal stays until its DELETE succeeds, so the row
// goes at a later pass; while the active sets cannot be read no set counts
// as inactive, and only the records marked for removal lose their rows.
TEST_F(BackupSizeStore, RemovalsWaitForTheirDeleteAndAFailedActiveListRemovesNothingElse)
{
    Register({4, 5});
    Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size) VALUES (4, 1, 10, 10), (5, 1, 7, 7)");
    EXPECT_EQ(m_Director.GetSetQvSize(4, 1), 10);
    Exec("CREATE FUNCTION pg_temp.refuse_delete() RETURNS trigger LANGUAGE plpgsql AS "
         "$$ BEGIN RAISE EXCEPTION 'delete refused'; END $$");
    Exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON qvset_size FOR EACH ROW "
         "EXECUTE FUNCTION pg_temp.refuse_delete()");
    m_Director.DelBackupSize(4);
    EXPECT_EQ(SetRows(), "4|1|10|10|0\n5|1|7|7|0\n");
    EXPECT_EQ(m_Services.Count("delete refused"), 1u);
    m_Director.UpdateBackupSize();
    EXPECT_EQ(m_Services.Count("delete refused"), 2u) << "tried again at the next pass";
    Exec("DROP TRIGGER refuse_delete ON qvset_size");
    m_Director.UpdateBackupSize();
    EXPECT_EQ(SetRows(), "5|1|7|7|0\n");

    // Set (5, 1) falls to 0 and is in no backup_sets row: removable, but
    // not while the list of active sets cannot be read.
    m_Director.SubBackupSize(5, 1, 7, 7, __FILE__, __LINE__);
    m_Director.AddBackupSize(5, 2, 3, 3, __FILE__, __LINE__);
    Exec("ALTER TABLE backup_sets RENAME COLUMN active TO active_away");
    m_Director.UpdateBackupSize();
    EXPECT_EQ(SetRows(), "5|1|0|0|0\n5|2|3|3|0\n");
    m_Director.DelBackupSize(5);   // marked for removal: goes all the same
    EXPECT_EQ(SetRows(), "");
    Exec("ALTER TABLE backup_sets RENAME COLUMN active_away TO active");
}

// The client row's maxima and time-weighted averages on the store's clock:
// a first row starts the period at its time with every figure the current
// value; later passes follow the averaging rule (a gap of 100 s as a line,
// one of 1000 s holding the old value until 150 s before now); a clock
// before the last update leaves the averages while sizes, maxima and
// update times are written.
int64_t s_tStoreClock = 0;
int64_t StoreClock()
{
    return s_tStoreClock;
}

TEST_F(BackupSizeStore, ClientRowsKeepMaximaAndAveragesOnTheStoresClock)
{
    m_Director.Sizes().SetClock(&StoreClock);
    Register({6});
    s_tStoreClock = 500;
    m_Director.AddBackupSize(6, 1, 10, 10, __FILE__, __LINE__);
    m_Director.UpdateBackupSize();
    const std::string sFigures =
        "SELECT reset_time, prot_update_time, qv_update_time, native_upd_time, prot_avg, qv_avg, prot_max, qv_max, "
        "prot_size FROM qvbox_size WHERE box_id = 6";
    EXPECT_EQ(Rows(sFigures, 9), "500|500|500|500|10|10|10|10|10\n");

    struct Case {
        int64_t tNow;
        const char* pszFigures;   // after the pass
    };
    const Case cases[] = {
        {1100, "0|1100|1100|1100|20|20|30|40|30\n"},
        {2000, "0|2000|2000|2000|16.5|16.5|30|40|30\n"},
        {900, "0|900|900|900|20|20|30|40|30\n"},
    };
    for (const Case& c : cases) {
        // The row as it stood at 1000: period from 0, an average of 20 and
        // a value of 10 held since then; maxima below the new value but one.
        Exec("UPDATE qvbox_size SET reset_time = 0, prot_update_time = 1000, qv_update_time = 1000, "
             "native_upd_time = 1000, prot_avg = 20, qv_avg = 20, prot_max = 25, qv_max = 40, prot_size = 10, "
             "qv_size = 10 WHERE box_id = 6");
        s_tStoreClock = c.tNow;
        m_Director.AddBackupSize(6, 1, 20, 20, __FILE__, __LINE__);
        m_Director.UpdateBackupSize();
        m_Director.SubBackupSize(6, 1, 20, 20, __FILE__, __LINE__);   // back to 10 for the next case
        EXPECT_EQ(Rows(sFigures, 9), c.pszFigures) << "now " << c.tNow;
        m_Director.UpdateBackupSize();
    }
    m_Director.Sizes().SetClock(nullptr);
}

// Library sizes: each public file counts once per client however many of
// its sets use it; the full calculation runs at the first load and then at
// most once an hour on the store's clock; a client whose sets' shares miss
// its library size by 2 or more has them shared out again (by 1: not); a
// client without library files falls to 0 and its row follows at the next
// write pass; one client is recomputed on request; a failed query of the
// public files keeps the public library total.
TEST_F(BackupSizeStore, LibrarySizesAreComputedHourlyAndSharedOutAmongTheSets)
{
    m_Services.bShareOut = true;
    m_Director.Sizes().SetClock(&StoreClock);
    s_tStoreClock = 100000;
    Register({1, 2, 3});
    Exec("INSERT INTO backup_sets (box_id, req_id, active) VALUES (1, 1, 1), (1, 2, 1), (2, 1, 1), (3, 1, 1)");
    Exec("INSERT INTO public_files (pub_id, qv_size) VALUES (1, 1000), (2, 500), (3, 7)");
    Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) VALUES "
         "(1, 1, 1, 1, 1, 1, 1, 1), (1, 1, 1, 1, 1, 1, 1, 2), (1, 1, 1, 2, 1, 1, 5, 1), (2, 1, 1, 2, 1, 1, 6, 1), "
         "(2, 1, 2, 1, 1, 1, 1, 1)");
    Exec("INSERT INTO qvset_size (box_id, req_id, lib_size) VALUES (1, 1, 0), (1, 2, 0), (2, 1, 499), (3, 1, 2)");
    Exec("INSERT INTO qvbox_size (box_id, lib_size) VALUES (1, 0), (2, 500), (3, 40)");

    int64_t nStored = 0, nProtected = 0, nNative = 0;
    m_Director.GetBoxSize(3, nStored, nProtected, nNative);
    EXPECT_EQ(nStored, 40) << "as loaded";
    m_Director.Sizes().WaitForLibSizeCalculation();
    EXPECT_EQ(m_Director.GetStoredSize(), 1507) << "every public file once";
    EXPECT_EQ(Client(1).nStored, 1500) << "file 1 in two sets counts once";
    EXPECT_EQ(Client(2).nStored, 500);
    EXPECT_EQ(Client(3).nStored, 0);
    EXPECT_EQ(m_Services.sharedOut, (std::vector<int64_t>{1, 3})) << "client 2's shares miss by 1 only";
    EXPECT_EQ(Rows("SELECT box_id, req_id, round(lib_size::numeric) FROM qvset_size ORDER BY box_id, req_id", 3),
              "1|1|667\n1|2|833\n2|1|499\n3|1|0\n");
    m_Director.UpdateBackupSize();
    EXPECT_EQ(Rows("SELECT box_id, lib_size, qv_max FROM qvbox_size ORDER BY box_id", 3),
              "1|1500|1500\n2|500|0\n3|0|0\n");

    // Client 2 takes file 1 as well: not seen within the hour, then seen.
    Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) VALUES "
         "(1, 1, 2, 1, 1, 1, 2, 1)");
    s_tStoreClock = 100000 + 1800;
    m_Director.UpdateBackupSize();
    m_Director.Sizes().WaitForLibSizeCalculation();
    EXPECT_EQ(Client(2).nStored, 500) << "within the hour";
    s_tStoreClock = 100000 + 3601;
    m_Director.UpdateBackupSize();
    m_Director.Sizes().WaitForLibSizeCalculation();
    EXPECT_EQ(Client(2).nStored, 1500) << "an hour later";

    // One client on request.
    Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) VALUES "
         "(3, 1, 3, 1, 1, 1, 1, 1)");
    CApiError error;
    EXPECT_TRUE(m_Director.UpdateBoxLibSize(3, error)) << error.m_sText;
    EXPECT_EQ(Client(3).nStored, 7);

    // The public files cannot be read: the total stays, the request fails.
    Exec("ALTER TABLE public_files RENAME COLUMN qv_size TO qv_size_away");
    EXPECT_FALSE(m_Director.UpdateBoxLibSize(3, error));
    s_tStoreClock = 100000 + 3 * 3601;
    m_Director.UpdateBackupSize();
    m_Director.Sizes().WaitForLibSizeCalculation();
    EXPECT_EQ(m_Director.GetStoredSize(), 1507);
    EXPECT_EQ(Client(2).nStored, 1500);
    EXPECT_GE(m_Services.Count("qv_size"), 2u);
    Exec("ALTER TABLE public_files RENAME COLUMN qv_size_away TO qv_size");
    m_Director.Sizes().SetClock(nullptr);
}

// A director that goes while its first load's library calculation ends:
// the calculation's thread is done with the store before the destructor
// frees it (the thread sanitizer sees a wake-up on a freed condition
// variable otherwise).
TEST_F(BackupSizeStore, ADirectorGoesWhileItsLibraryCalculationEnds)
{
    Register({1});
    Exec("INSERT INTO qvset_size (box_id, req_id, lib_size) VALUES (1, 1, 0)");
    for (int i = 0; i < 20; ++i) {
        auto pDirector = std::make_unique<CLocalQvDirector>();
        int64_t nStored = 0, nProtected = 0, nNative = 0;
        pDirector->GetBoxSize(1, nStored, nProtected, nNative);
        EXPECT_EQ(nStored, 0);
    }
}

// Destroying the store while its library calculation runs (held at a gate
// past its running mark) returns only once the calculation has ended.
TEST_F(BackupSizeStore, TheDestructorWaitsForARunningLibraryCalculation)
{
    Register({1});
    CTestGate gate;
    std::atomic<bool> bCalculationEnded{false};
    auto pStore = std::make_unique<BackupSize>();
    pStore->SetLibCalculationHook([](void* pGate) { static_cast<CTestGate*>(pGate)->Wait(); }, &gate);
    pStore->GetStoredSize();   // the first load starts the calculation
    ASSERT_TRUE(gate.WaitArrived(1));

    std::atomic<bool> bDestroyed{false};
    std::thread destroyer([&] {
        pStore.reset();
        bDestroyed = true;
    });
    // The destructor is blocked while the calculation is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(bDestroyed.load());
    bCalculationEnded = true;
    gate.Open();
    destroyer.join();
    EXPECT_TRUE(bDestroyed.load());
    EXPECT_TRUE(bCalculationEnded.load());
}

// Sizes out of range change nothing and ask the daily administration for a
// recount, of the set when backup_sets knows it, else of its client; the
// event log gets the error only when the request is new.
TEST_F(BackupSizeStore, InvalidSizesAreRefusedAndRequestARescanOnce)
{
    Register({3});
    Exec("INSERT INTO backup_sets (box_id, req_id) VALUES (3, 1)");
    m_Director.SetBackupSize(3, 1, 10, 100, __FILE__, __LINE__);
    m_Director.setMaxStoredSize(0);
    EXPECT_EQ(m_Director.Sizes().GetMaxStoredSize(), kTiB);
    struct Case {
        const char* pszCase;
        void (*pfnRun)(CQvDirector&);
        size_t nEvents;   // invalid-size events so far
        const char* pszSetRequest;   // qvset_sysadmin_req's flags of the set
        const char* pszScanFlag;     // qvbox.scan_flag of the client
    };
    const Case cases[] = {
        {"negative set", [](CQvDirector& d) { d.SetBackupSize(3, 1, -5, 100, __FILE__, __LINE__); }, 1, "262144\n",
         "0\n"},
        {"the same again: no new request",
         [](CQvDirector& d) { d.SetBackupSize(3, 1, 10, -1, __FILE__, __LINE__); }, 1, "262144\n", "0\n"},
        {"above the lowered maximum",
         [](CQvDirector& d) { d.SetBackupSize(3, 1, kTiB + 1, 0, __FILE__, __LINE__); }, 1, "262144\n", "0\n"},
        {"add beyond the maximum, either sign, of a set backup_sets lacks",
         [](CQvDirector& d) { d.AddBackupSize(3, 2, -(kTiB + 1), 0, __FILE__, __LINE__); }, 2, "262144\n",
         "262144\n"},
        {"protected beyond 2^52", [](CQvDirector& d) { d.SubBackupSize(3, 2, 0, (int64_t{1} << 52) + 1, __FILE__, __LINE__); },
         2, "262144\n", "262144\n"},
    };
    for (const Case& c : cases) {
        c.pfnRun(m_Director);
        EXPECT_EQ(m_Director.GetSetQvSize(3, 1), 10) << c.pszCase;
        EXPECT_EQ(m_Director.GetSetProtSize(3, 1), 100) << c.pszCase;
        EXPECT_EQ(m_Director.GetSetQvSize(3, 2), 0) << c.pszCase;
        EXPECT_EQ(m_Services.Count("Invalid backup size (box: 3 set: "), c.nEvents) << c.pszCase;
        EXPECT_EQ(Rows("SELECT r.flags FROM qvset_sysadmin_req r JOIN backup_sets b ON b.set_id = r.set_id "
                       "WHERE b.box_id = 3 AND b.req_id = 1",
                       1),
                  c.pszSetRequest)
            << c.pszCase;
        EXPECT_EQ(Rows("SELECT scan_flag FROM qvbox WHERE box_id = 3", 1), c.pszScanFlag) << c.pszCase;
    }
    EXPECT_EQ(m_Services.events.size(), 2u);
    EXPECT_NE(m_Services.events.front().find("File "), std::string::npos) << m_Services.events.front();
    EXPECT_EQ(SetRows(), "3|1|10|100|0\n");
}

// The load mends what it finds: a stored size out of range is loaded as 0
// and rewritten (with a protected size out of range), a client row that
// disagrees with its sets is rewritten, a registered client without a row
// gets one, and the sizes of a client no longer registered fall to 0.
TEST_F(BackupSizeStore, LoadMendsTheRows)
{
    Register({1, 2});
    Exec("INSERT INTO backup_sets (box_id, req_id) VALUES (1, 1)");
    Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size) VALUES "
         "(1, 1, -100, 50), (1, 2, 2251799813685248, -7), (1, 3, 10, -5), (3, 1, 20, 30)");
    Exec("INSERT INTO qvbox_size (box_id, qv_size, prot_size, lib_size) VALUES (1, 999, 45, 4), (3, 20, 30, 0)");

    EXPECT_EQ(Text(Client(1)), "14/45/0") << "stored 0 + 0 + 10 and the library size 4; protected 50 + 0 - 5";
    EXPECT_EQ(SetRows(), "1|1|0|50|0\n1|2|0|0|0\n1|3|10|-5|0\n3|1|20|30|0\n");
    EXPECT_EQ(ClientRow(1), "10|45|4|0|0|0\n");
    EXPECT_EQ(ClientRow(2), "0|0|0|0|0|0\n") << "written at once";
    EXPECT_EQ(Text(Client(3)), "0/0/0");
    EXPECT_EQ(m_Director.GetStoredSize(), 10) << "a client's library size is not counted here";
    // Rescans: set (1, 1) by its request row, the others of client 1 by the
    // client's flag, asked once.
    EXPECT_EQ(Rows("SELECT flags FROM qvset_sysadmin_req", 1), "262144\n");
    EXPECT_EQ(Rows("SELECT scan_flag FROM qvbox WHERE box_id = 1", 1), "262144\n");
    EXPECT_EQ(m_Services.Count("Invalid backup size"), 2u);

    // The unregistered client's rows follow at the write pass.
    m_Director.UpdateBackupSize();
    EXPECT_EQ(SetRows(), "1|1|0|50|0\n1|2|0|0|0\n1|3|10|-5|0\n");
    EXPECT_EQ(ClientRow(3), "0|0|0|0|0|0\n");
}

// Size changes made while the tables cannot be read are kept and applied on
// top of the rows the next good load reads; so are changes a failed write
// left pending when the store was unloaded.
TEST_F(BackupSizeStore, ChangesWhileTheLoadFailsReachTheTables)
{
    Register({1, 2});
    Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size) VALUES (1, 1, 100, 1000), (1, 2, 5, 5), "
         "(2, 1, 70, 700)");
    Exec("ALTER TABLE qvset_size RENAME COLUMN native_size TO native_away");   // the load's query fails
    m_Director.AddBackupSize(1, 1, 10, 100, __FILE__, __LINE__);
    m_Director.SetBackupSize(1, 2, 8, 80, __FILE__, __LINE__);
    m_Director.DelBackupSize(2);
    m_Director.AddBackupSize(2, 3, 1, 2, __FILE__, __LINE__);   // after the deletion
    EXPECT_FALSE(m_Director.Sizes().IsLoaded());
    EXPECT_EQ(m_Director.GetSetQvSize(1, 1), 10) << "the records in memory";
    EXPECT_GE(m_Services.Count("native_size"), 1u);

    Exec("ALTER TABLE qvset_size RENAME COLUMN native_away TO native_size");
    EXPECT_EQ(m_Director.GetSetQvSize(1, 1), 110);
    EXPECT_EQ(m_Director.GetSetQvSize(1, 2), 8);
    EXPECT_EQ(Text(Client(1)), "118/1180/0");
    EXPECT_EQ(Text(Client(2)), "1/2/0");
    m_Director.UpdateBackupSize();
    EXPECT_EQ(SetRows(), "1|1|110|1100|0\n1|2|8|80|0\n2|3|1|2|0\n");
    EXPECT_EQ(ClientRow(1), "118|1180|0|0|118|1180\n");

    // A write that fails, then the store unloads: the change comes back.
    Exec("ALTER TABLE qvset_size ADD CONSTRAINT below_200 CHECK (qv_size < 200)");
    m_Director.AddBackupSize(1, 1, 100, 0, __FILE__, __LINE__);
    m_Director.InvalidateInternalCustomerList();
    EXPECT_EQ(SetRows(), "1|1|110|1100|0\n1|2|8|80|0\n2|3|1|2|0\n");
    Exec("ALTER TABLE qvset_size DROP CONSTRAINT below_200");
    EXPECT_EQ(m_Director.GetSetQvSize(1, 1), 210);
    m_Director.UpdateBackupSize();
    EXPECT_EQ(SetRows(), "1|1|210|1100|0\n1|2|8|80|0\n2|3|1|2|0\n");
}

// The daily administration's rescan requests: flags added to a client's
// scan_flag or a set's request row, true only when a flag was missing.
TEST_F(BackupSizeStore, AdministrationRequestsAddFlagsOnce)
{
    Register({3, 4});
    Exec("INSERT INTO backup_sets (box_id, req_id) VALUES (3, 1)");
    struct Case {
        const char* pszCase;
        int nState;
        int64_t nFlags, nBoxId, nSetId;
        bool bResult, bNew;
        const char* pszScanFlags;    // box 3|box 4
        const char* pszSetRequest;   // the flags of set (3, 1)'s row
    };
    const Case cases[] = {
        {"client", 6, 0x40000, 3, 0, true, true, "262144\n0\n", ""},
        {"the client again", 6, 0x40000, 3, -1, true, false, "262144\n0\n", ""},
        {"another flag", 6, 0x10, 3, 0, true, true, "262160\n0\n", ""},
        {"set", 6, 0x40000, 3, 1, true, true, "262160\n0\n", "262144\n"},
        {"the set again", 6, 0x40000, 3, 1, true, false, "262160\n0\n", "262144\n"},
        {"another flag of the set", 6, 0x20, 3, 1, true, true, "262160\n0\n", "262176\n"},
        {"a set without a backup_sets row: its client", 6, 0x40000, 4, 7, true, true, "262160\n262144\n",
         "262176\n"},
        {"an unknown client", 6, 0x40000, 9, 0, true, false, "262160\n262144\n", "262176\n"},
        {"every client", 6, 0x1, 0, 0, true, true, "262161\n262145\n", "262176\n"},
        {"no event (7)", 7, 0x40000, 3, 0, true, false, "262161\n262145\n", "262176\n"},
        {"a negative client", 6, 0x40000, -3, 0, false, false, "262161\n262145\n", "262176\n"},
    };
    CQvSysAdminManager manager;
    for (const Case& c : cases) {
        // A request answers whether it added a flag; other events are handled.
        EXPECT_EQ(manager.UpdateClientAdminState(c.nState, c.nFlags, c.nBoxId, c.nSetId, false),
                  c.nState == 6 ? c.bNew : c.bResult)
            << c.pszCase;
        EXPECT_EQ(Rows("SELECT scan_flag FROM qvbox ORDER BY box_id", 1), c.pszScanFlags) << c.pszCase;
        EXPECT_EQ(Rows("SELECT flags FROM qvset_sysadmin_req", 1), c.pszSetRequest) << c.pszCase;
    }
}

// A real outage: the database server stops under a store that has
// unloaded; the changes made meanwhile are in the tables once it is back.
TEST(BackupSizeOutage, ChangesMadeWhileTheDatabaseIsDownReachTheTablesOnceItIsBack)
{
    if (const char* pszReason = PgSkipReason())
        GTEST_SKIP() << pszReason;
    CPgCluster cluster;
    const std::string sWhyNot = cluster.Create();
    if (!sWhyNot.empty())
        GTEST_SKIP() << sWhyNot;
    CPgTestManager manager;
    ASSERT_EQ(manager.AddTestDatabase(0, 1, std::stoi(cluster.Port())), 0) << manager.GetLastErrorText();
    DBManager::SetProcessManager(&manager);
    SizeStoreServices services;
    IDirectorServices* pPrevious = GetDirectorServices();
    SetDirectorServices(&services);
    ApiDatabase* pDb = manager.GetConnection(0, false);
    ASSERT_NE(pDb, nullptr);
    ASSERT_EQ(pDb->ExecuteSQL("INSERT INTO qvbox (box_id) VALUES (1)", 0), 0) << pDb->GetErrorString();
    ASSERT_EQ(pDb->ExecuteSQL("INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size) VALUES (1, 1, 100, 1000)",
                              0),
              0);
    {
        CLocalQvDirector director;
        EXPECT_EQ(director.GetSetQvSize(1, 1), 100);
        director.InvalidateInternalCustomerList();   // written and unloaded

        ASSERT_TRUE(cluster.Stop());
        manager.LimitWaits(DBManager::Clock::now());   // no waiting for the server
        director.AddBackupSize(1, 1, 10, 100, __FILE__, __LINE__);
        director.SetBackupSize(1, 2, 5, 50, __FILE__, __LINE__);
        EXPECT_FALSE(director.Sizes().IsLoaded());
        EXPECT_EQ(director.GetSetQvSize(1, 1), 110) << "the records in memory go on";

        ASSERT_TRUE(cluster.Start());
        manager.EndWaitLimit();
        EXPECT_EQ(director.GetSetQvSize(1, 1), 110);
        EXPECT_TRUE(director.Sizes().IsLoaded());
        director.UpdateBackupSize();
    }
    pDb = manager.GetConnection(0, false);
    ASSERT_NE(pDb, nullptr);
    std::unique_ptr<ApiResultSet> rows(pDb->ExecuteQuery(
        "SELECT req_id, qv_size, prot_size FROM qvset_size WHERE box_id = 1 ORDER BY req_id"));
    ASSERT_TRUE(rows);
    std::string sRows;
    while (rows->Next() == 0) {
        for (int n = 0; n < 3; ++n) {
            std::string sValue;
            rows->getString(n, sValue);
            sRows += (n == 0 ? "" : "|") + sValue;
        }
        sRows += "\n";
    }
    rows.reset();
    EXPECT_EQ(sRows, "1|110|1100\n2|5|50\n");
    SetDirectorServices(pPrevious);
    DBManager::SetProcessManager(nullptr);
}

// The averages of the client rows.
TEST(BackupSizeAverage, TimeWeightedAverageFollowsItsRules)
{
    struct Case {
        int64_t nStart, nLast, nNow;
        double dHeld, dNew, dAverage, dExpected;
    };
    const Case cases[] = {
        {0, 1000, 1100, 10, 30, 20, 20},      // a short gap: the straight line
        {0, 1000, 2000, 10, 30, 20, 16.5},    // a long gap: the old value until 150 s before now
        {0, 1000, 1300, 10, 30, 20, 20},      // 300 s still counts as short: (20000 + 300 * 20) / 1300
        {500, 1000, 400, 10, 30, 20, 30},     // now before the period: the new value
        {500, 400, 1000, 10, 30, 20, 20},     // last update before the period: unchanged
        {0, 1000, 1000, 10, 30, 20, 20},      // the clock has not moved: unchanged
        {0, 1000, 900, 10, 30, 20, 20},       // the clock went back: unchanged
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(TimeWeightedAverage(c.nStart, c.nLast, c.nNow, c.dHeld, c.dNew, c.dAverage), c.dExpected)
            << c.nStart << " " << c.nLast << " " << c.nNow;
}

} // namespace
