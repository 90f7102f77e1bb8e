// The validation and optimisation picks (one ordered query each) against a
// model of the order they must give, over generated rows: ties of the
// times, NULL and 0 times, inactive sets, clients listed whole (req_id 0 or
// NULL) and by set, clients listed twice, change-log rows of unknown and
// inactive sets, several directories of a set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "scheduled/topupfixture.h"
#include "system/scheduled/fileoptimizemanager.h"
#include "system/scheduled/validationmanager.h"

namespace {

// One generated row of backup_sets, kept beside the database so that the expected picks can be
// worked out without a query.
struct ModelSet {
    int64_t nAccount;
    int64_t nClient;
    int64_t nReq;
    bool bActive;
    int64_t nTime;   // -1: NULL
};

// A value for the INSERT text; negative stands for an unquoted NULL.
std::string Text(int64_t nValue)
{
    return nValue < 0 ? "NULL" : std::to_string(nValue);
}

class SchedulePicksPg : public CTopUpTest {
protected:
    // Three customers with three clients each, up to four sets a client.
    void Generate(unsigned nSeed, const char* pszColumn)
    {
        // The sequence of mt19937 is fixed by the standard, and the plain modulo avoids the
        // library's distributions, whose results may differ. A seed named in a failure message
        // therefore gives the same rows everywhere.
        std::mt19937 random(nSeed);
        auto pick = [&](int nBelow) { return static_cast<int64_t>(random() % static_cast<unsigned>(nBelow)); };
        std::string sCustomers, sClients, sSets;
        for (int64_t nAccount = 1; nAccount <= 3; ++nAccount) {
            sCustomers += std::string(sCustomers.empty() ? "" : ", ") + "(" + std::to_string(nAccount) + ", 'A" +
                          std::to_string(nAccount) + "')";
            // Account 1 gets clients 90 to 92, account 2 gets 80 to 82 and account 3 gets 70 to
            // 72.
            for (int64_t n = 0; n < 3; ++n) {
                // Client ids not in account order, so account and client orders differ.
                const int64_t nClient = 100 - nAccount * 10 + n;
                sClients += std::string(sClients.empty() ? "" : ", ") + "(" + std::to_string(nClient) + ", 'A" +
                            std::to_string(nAccount) + "', 'C" + std::to_string(nClient) + "')";
                const int64_t nSets = 1 + pick(4);
                for (int64_t nReq = 1; nReq <= nSets; ++nReq) {
                    // One kind in six is NULL and one is 0; the rest get 0, 10 or 20. So few
                    // values make many ties, which the ids must then decide. The braces below
                    // evaluate from left to right, which keeps the order of the draws fixed.
                    const int64_t nKind = pick(6);
                    const ModelSet set{nAccount, nClient, nReq, pick(5) != 0,
                                       nKind == 0 ? -1 : nKind == 1 ? 0 : 10 * pick(3)};
                    m_Sets.push_back(set);
                    sSets += std::string(sSets.empty() ? "" : ", ") + "(" + std::to_string(nClient) + ", " +
                             std::to_string(nReq) + ", " + (set.bActive ? "1" : "0") + ", " + Text(set.nTime) + ")";
                }
            }
        }
        Exec("INSERT INTO customer (account_id, account_num) VALUES " + sCustomers);
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES " + sClients);
        // The column is the time that the tested pick sorts by; the rest of the row is the same
        // for both tests.
        Exec(std::string("INSERT INTO backup_sets (box_id, req_id, active, ") + pszColumn + ") VALUES " + sSets);
    }

    std::vector<ModelSet> m_Sets;
};

// NULL sorts as 0, so a set without a time ties with one whose time is 0 and does not go before or
// after all of them.
int64_t TimeOf(const ModelSet& set)
{
    return set.nTime < 0 ? 0 : set.nTime;
}

} // namespace

TEST_F(SchedulePicksPg, ValidationPicksFollowTheModel)
{
    for (unsigned nSeed = 1; nSeed <= 6; ++nSeed) {
        Exec("DELETE FROM scheduled_validation; DELETE FROM backup_sets; DELETE FROM qvbox; DELETE FROM customer");
        m_Sets.clear();
        Generate(nSeed, "last_validation");
        // Nine clients with one to four sets give 9 to 36 sets; this keeps a change of the
        // generator from leaving too few to compare.
        ASSERT_GT(m_Sets.size(), 12u);
        // The listing of detail 5: every client whole (0 or NULL), by one or
        // two of its sets, twice, or not at all; detail 6 lists everything.
        std::mt19937 random(nSeed * 7919);
        std::set<std::pair<int64_t, int64_t>> listed;   // (client, req 0: whole)
        std::string sRows;
        // Each client once and in ascending order, so the random choices below fall on the same
        // clients for a given seed.
        std::set<int64_t> clients;
        for (const ModelSet& set : m_Sets)
            clients.insert(set.nClient);
        auto add = [&](int64_t nDetail, int64_t nClient, const std::string& sReq) {
            sRows += std::string(sRows.empty() ? "" : ", ") + "(" + std::to_string(nDetail) + ", " +
                     std::to_string(nClient) + ", " + sReq + ")";
        };
        for (int64_t nClient : clients) {
            switch (random() % 5) {
            case 0: add(5, nClient, "0"); listed.insert({nClient, 0}); break;
            case 1: add(5, nClient, "NULL"); listed.insert({nClient, 0}); break;
            // The same set listed twice still has to be picked once; the model's set drops the
            // duplicate by itself.
            case 2: add(5, nClient, "1"); add(5, nClient, "1"); listed.insert({nClient, 1}); break;
            // Set 2 is covered by its own row and by the row for the whole client, and must not
            // come out twice. A client with a single set has no set 2, and that row then adds
            // nothing.
            case 3: add(5, nClient, "2"); add(5, nClient, "0"); listed.insert({nClient, 2}); listed.insert({nClient, 0}); break;
            default: break;
            }
            add(6, nClient, "0");
        }
        Exec("INSERT INTO scheduled_validation (detail_id, box_id, req_id) VALUES " + sRows);

        for (int64_t nDetail : {5, 6}) {
            std::vector<ModelSet> expected;
            for (const ModelSet& set : m_Sets)
                if (set.bActive && (nDetail == 6 || listed.count({set.nClient, 0}) != 0 ||
                                    listed.count({set.nClient, set.nReq}) != 0))
                    expected.push_back(set);
            // Time, then client, then set; the account plays no part. At equal times client 70 of
            // account 3 comes before client 90 of account 1.
            std::sort(expected.begin(), expected.end(), [](const ModelSet& a, const ModelSet& b) {
                return std::make_tuple(TimeOf(a), a.nClient, a.nReq) < std::make_tuple(TimeOf(b), b.nClient, b.nReq);
            });
            std::string sModel, sPicked;
            for (const ModelSet& set : expected)
                sModel += std::to_string(set.nClient) + ":" + std::to_string(set.nReq) + " ";
            // Carries what has been handed out from call to call, so a new one is needed for each
            // detail; the loop ends when nothing is left.
            HandedItems handed;
            int64_t nClient = 0, nSet = 0;
            while (NextBackupSet(nDetail, handed, nClient, nSet))
                sPicked += std::to_string(nClient) + ":" + std::to_string(nSet) + " ";
            // Comparing the whole sequence catches a wrong order as well as a missing, extra or
            // repeated set.
            EXPECT_EQ(sPicked, sModel) << "seed " << nSeed << " detail " << nDetail;
        }
    }
}

TEST_F(SchedulePicksPg, OptimisationPicksFollowTheModelInEveryMode)
{
    for (unsigned nSeed = 1; nSeed <= 6; ++nSeed) {
        Exec("DELETE FROM deltachain_change_log; DELETE FROM backup_sets; DELETE FROM qvbox; DELETE FROM customer");
        m_Sets.clear();
        Generate(nSeed, "last_delta_fix");
        ASSERT_GT(m_Sets.size(), 12u);
        // Change-log rows for about half the sets (some with two
        // directories), and for a set nobody has.
        std::mt19937 random(nSeed * 104729);
        std::set<std::tuple<int64_t, int64_t, int64_t>> changed;
        // Begins with the row of the unknown set (9, 999, 1), which must not be picked. It also
        // means the list is not empty, so each further row can start with a comma.
        std::string sRows = "(9, 999, 1, 1, 1)";
        // Inactive sets get change-log rows too; the model leaves them out by their active flag.
        for (const ModelSet& set : m_Sets) {
            if (random() % 2 == 0)
                continue;
            changed.insert({set.nAccount, set.nClient, set.nReq});
            const std::string sKey = std::to_string(set.nAccount) + ", " + std::to_string(set.nClient) + ", " +
                                     std::to_string(set.nReq);
            sRows += ", (" + sKey + ", 1, 1)";
            // A second directory of the same set, which must not make the set come out twice.
            if (random() % 3 == 0)
                sRows += ", (" + sKey + ", 1, 2)";
        }
        Exec("INSERT INTO deltachain_change_log (account_id, box_id, set_id, appl_id, dir_id) VALUES " + sRows);

        for (int64_t nMode : {0, 1, 2, 3}) {
            std::vector<ModelSet> expected;
            // Modes 0 and 1 take every active set; 2 and 3 only those with a change-log row.
            for (const ModelSet& set : m_Sets)
                if (set.bActive && (nMode < 2 || changed.count({set.nAccount, set.nClient, set.nReq}) != 0))
                    expected.push_back(set);
            // Here the account comes before the client: at equal times client 90 of account 1 goes
            // before client 70 of account 3, the reverse of the validation order.
            std::sort(expected.begin(), expected.end(), [](const ModelSet& a, const ModelSet& b) {
                return std::make_tuple(TimeOf(a), a.nAccount, a.nClient, a.nReq) <
                       std::make_tuple(TimeOf(b), b.nAccount, b.nClient, b.nReq);
            });
            std::string sModel, sPicked;
            for (const ModelSet& set : expected)
                sModel += std::to_string(set.nAccount) + ":" + std::to_string(set.nClient) + ":" +
                          std::to_string(set.nReq) + " ";
            HandedItems handed;
            int64_t nAccount = 0, nClient = 0, nSet = 0;
            while (NextOptimizeSet(nMode, handed, nAccount, nClient, nSet))
                sPicked += std::to_string(nAccount) + ":" + std::to_string(nClient) + ":" + std::to_string(nSet) + " ";
            EXPECT_EQ(sPicked, sModel) << "seed " << nSeed << " mode " << nMode;
        }
    }
}
