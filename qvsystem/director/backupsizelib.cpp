// The size accounting store's library sizes: one client's on request
// (UpdateBoxLibSize) and every client's at most once an hour on a thread of
// its own (DoCalculateLibSize), with the public library total.  A client
// whose sets' shares (qvset_size.lib_size) no longer add up to its library
// size has them shared out again (IDirectorServices::UpdateSetLibSizes).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/threadstart.h"
#include "qvsystem/director/backupsize.h"
#include "qvsystem/director/backupsizerows.h"
#include "qvsystem/director/directorservices.h"

using backupsizerows::ColumnSize;

namespace {

// Seconds between two full calculations.
constexpr int64_t kLibCalculationInterval = 3600;
// How long a calculation waits for its connection, so that a stop never
// waits without end for a database that is away.
constexpr std::chrono::seconds kConnectionWait{60};

// The pool's last connection of the system database; null when the program
// has no manager or the connection did not come in time.
ApiDatabase* LastConnection(DBManager::ProcessManagerUser& user)
{
    DBManager* pManager = user.Get();
    if (pManager == nullptr)
        return nullptr;
    return pManager->GetConnection(0, true, DBManager::Clock::now() + kConnectionWait);
}

} // namespace

bool BackupSize::UpdateBoxLibSize(int64_t nBoxId, CApiError& error)
{
    int64_t nLibSize = 0;
    {
        DBManager::ProcessManagerUser user;
        ApiDatabase* pDatabase = LastConnection(user);
        if (pDatabase == nullptr) {
            sysdb::SetUnavailableError(error);
            return false;
        }
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT SUM(qv_size) FROM public_files p,  (SELECT distinct pub_id from lib_files where "
                       "box_id=:BoxID) l  WHERE p.pub_id = l.pub_id";
        query.SetLong(":BoxID", nBoxId);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            return false;
        }
        if (rows->Next() == 0)
            nLibSize = ColumnSize(*rows, 0);
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (LibSizeOf(nBoxId) != nLibSize) {
        LibSizeOf(nBoxId) = nLibSize;
        m_Clients[nBoxId].nFlags |= ClientSizeRecord::kChanged;
    }
    return true;
}

void BackupSize::StartLibSizeCalculation()
{
    const int64_t nNow = Now();
    std::lock_guard<std::mutex> lock(m_LibMutex);
    if (m_nLastLibCalculation >= nNow - kLibCalculationInterval)
        return;
    m_nLastLibCalculation = nNow;
    if (m_bLibRunning)
        return;
    m_bLibRunning = true;
    StartDetachedThread([this] { DoCalculateLibSize(); }, __FILE__, __LINE__);
}

void BackupSize::WaitForLibSizeCalculation()
{
    std::unique_lock<std::mutex> lock(m_LibMutex);
    m_LibDone.wait(lock, [this] { return !m_bLibRunning; });
}

void BackupSize::DoCalculateLibSize()
{
    {
        std::lock_guard<std::mutex> lock(m_LibMutex);
        m_bLibRunning = true;
    }
    m_LibDone.notify_all();
    // The end of the run, however it ends: the store's destructor and
    // Shutdown wait for it.  The waiters are woken under the mutex: a
    // destructor that saw the run end may free the store, its condition
    // variable with it, as soon as it has the mutex back.
    struct CEnd {
        BackupSize& store;
        ~CEnd()
        {
            std::lock_guard<std::mutex> lock(store.m_LibMutex);
            store.m_bLibRunning = false;
            store.m_nLastLibCalculation = store.Now();
            store.m_LibDone.notify_all();
        }
    } end{*this};
    if (m_pfnLibHook != nullptr)
        m_pfnLibHook(m_pLibHookContext);

    // The queries run under the database manager's lock and the results are
    // applied under the store's mutex after it is given back: SetBackupSize
    // and Load take the two in the other order.
    std::map<int64_t, int64_t> shares;     // box_id -> the sum of its sets' lib_size
    std::map<int64_t, int64_t> computed;   // box_id -> its library size
    std::optional<int64_t> publicTotal;
    bool bComputed = false;
    {
        DBManager::ProcessManagerUser user;
        ApiDatabase* pDatabase = LastConnection(user);
        if (pDatabase == nullptr)
            return;
        ApiDatabase& database = *pDatabase;
        // Runs a query; null with the failure logged.
        const auto Query = [&database](const char* pszSQL) {
            ApiPreparedStatement query;
            query.m_sSQL = pszSQL;
            std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
            if (!rows) {
                CApiError error;
                sysdb::SetDatabaseError(error, database);
                LogError(error);
            }
            return rows;
        };
        if (std::unique_ptr<ApiResultSet> rows = Query("SELECT box_id FROM qvbox"))
            while (rows->Next() == 0)
                shares[sysdb::ColumnLong(*rows, 0)] = 0;
        if (std::unique_ptr<ApiResultSet> rows =
                Query("select box_id,sum(lib_size) from qvset_size group by box_id"))
            while (rows->Next() == 0)
                shares[sysdb::ColumnLong(*rows, 0)] = ColumnSize(*rows, 1);
        if (std::unique_ptr<ApiResultSet> rows = Query("SELECT SUM(qv_size) FROM public_files"))
            if (rows->Next() == 0)
                publicTotal = ColumnSize(*rows, 0);
        if (std::unique_ptr<ApiResultSet> rows =
                Query("SELECT l.box_id, SUM(p.qv_size) FROM public_files p, (SELECT distinct box_id, pub_id from "
                      "lib_files) l WHERE p.pub_id = l.pub_id group by l.box_id")) {
            bComputed = true;
            while (rows->Next() == 0)
                computed[sysdb::ColumnLong(*rows, 0)] = ColumnSize(*rows, 1);
        }
    }
    std::vector<int64_t> listed;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (publicTotal)
            m_nPublicLibSize = *publicTotal;
        if (!bComputed)
            return;
        for (const auto& [nBoxId, nShares] : shares) {
            const auto it = computed.find(nBoxId);
            const int64_t nLibSize = it == computed.end() ? 0 : it->second;
            if (LibSizeOf(nBoxId) != nLibSize) {
                LibSizeOf(nBoxId) = nLibSize;
                m_Clients[nBoxId].nFlags |= ClientSizeRecord::kChanged;
            }
            if (std::llabs(nLibSize - nShares) > 1)
                listed.push_back(nBoxId);
        }
    }
    IDirectorServices* pServices = GetDirectorServices();
    for (const int64_t nBoxId : listed) {
        CApiError error;
        if (pServices != nullptr && !pServices->UpdateSetLibSizes(nBoxId, error))
            LogError(error);
    }
}
