/*
 * Fetches sizes over a zek archiver connection and stores them in the zek columns of two tables.
 * One read of qvbox gives the map from client number to box id that both exchanges use: first per
 * set into qvset_size, then per client into qvbox_size. Each exchange is a request, its answer and
 * a transaction of its own, so a committed first step stays when the second fails. A failure is
 * logged where it is noticed and ends the work with false.
 */
#include "qvsystem/maintenance/zeksizes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/zeksizerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "system/links/zekarchiverconnection.h"

// A named namespace: the unity build joins this file with others.
namespace zeksizes {
namespace {

constexpr const char* kEventText = "Zek Size";

void LogSizeError(const CApiError& error)
{
    LogApiError(error, "", 0, kEventText);
}

// Client number to box id, from qvbox.
bool ReadClients(ApiDatabase& database, std::map<std::string, int64_t>& clients, CApiError& error)
{
    ApiPreparedStatement select;
    select.m_sSQL = "select box_id, qvbox_snum from qvbox";
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    // Column 1 is the client number and column 0 the box id, as in the select; if a number occurs
    // twice, the row read last wins.
    while (rows->Next() == 0)
        clients[sysdb::ColumnText(*rows, 1)] = sysdb::ColumnLong(*rows, 0);
    return true;
}

// One table's zek columns: all to 0, then each answered item's, in one
// transaction.  bPerSet: qvset_size by box id and set number, else
// qvbox_size by box id.
bool WriteSizes(ApiDatabase& database, const std::map<std::string, int64_t>& clients,
                const ZekSize_Response_Msg& answer, bool bPerSet, CApiError& error)
{
    sysdb::CTransaction transaction(database);
    if (!transaction.Begin(error))
        return false;
    // Clearing first makes a box or set that the answer no longer mentions end at 0 instead of
    // keeping its old size.
    ApiPreparedStatement reset;
    reset.m_sSQL = bPerSet ? "UPDATE qvset_size SET zek_prot_size = 0, zek_qv_size = 0"
                           : "UPDATE qvbox_size SET zek_prot_size = 0, zek_qv_size = 0";
    if (!sysdb::Execute(database, reset, error))
        return false;
    for (const ZekSizeList& item : answer.m_Items) {
        const auto client = clients.find(item.m_sBoxSerial);
        // An item whose client number is not in qvbox is passed over without failing the step.
        if (client == clients.end())
            continue;
        ApiPreparedStatement update;
        update.m_sSQL = bPerSet ? "UPDATE qvset_size SET zek_prot_size = :ProtSize, zek_qv_size = :QVSize "
                                  "WHERE box_id = :BoxID and req_id = :ReqID"
                                : "UPDATE qvbox_size SET zek_prot_size = :ProtSize, zek_qv_size = :QVSize "
                                  "WHERE box_id = :BoxID";
        update.SetDouble(":ProtSize", item.m_dProtectedSize);
        update.SetDouble(":QVSize", item.m_dStoredSize);
        update.SetLong(":BoxID", client->second);
        // The per-client statement has no :ReqID, so it is bound only for sets.
        if (bPerSet)
            update.SetLong(":ReqID", item.m_nSetNumber);
        // One failed update leaves before Commit, so the reset and the updates already made are
        // not committed either.
        if (!sysdb::Execute(database, update, error))
            return false;
    }
    return transaction.Commit(error);
}

// One question and its answer's sizes; false with the error logged.
bool ExchangeStep(CZekArchiverConnection& link, ApiDatabase& database, const std::map<std::string, int64_t>& clients,
                  bool bPerSet, double& dStoredTotal)
{
    ZekSize_Request_Msg request;
    ZekSize_Response_Msg answer;
    link.SendRequest(request, answer, bPerSet ? kZekSizeOpPerSet : kZekSizeOpPerClient);
    // The exchange's failure arrives inside the answer; it is tested before WriteSizes, which
    // would otherwise reset the table for an answer without usable items.
    if (answer.m_Error.m_nNumber != 0) {
        LogSizeError(answer.m_Error);
        return false;
    }
    CApiError error;
    if (!WriteSizes(database, clients, answer, bPerSet, error)) {
        LogSizeError(error);
        return false;
    }
    // Sums every answered item, including those WriteSizes passed over: stored sizes of 5 and 7
    // give 12 even if the second client is unknown. The caller's value is touched only after the
    // commit.
    dStoredTotal = 0;
    for (const ZekSizeList& item : answer.m_Items)
        dStoredTotal += item.m_dStoredSize;
    return true;
}

}  // namespace
}  // namespace zeksizes

bool ExchangeZekSizes(CZekArchiverConnection& link, ApiDatabase& database, double& dStoredTotal)
{
    using namespace zeksizes;
    std::map<std::string, int64_t> clients;
    CApiError error;
    if (!ReadClients(database, clients, error)) {
        LogSizeError(error);
        return false;
    }
    // Receives the per-set sum, which is dropped; the caller's total comes from the per-client
    // answer alone and keeps its old value when either step fails.
    double dSets = 0;
    return ExchangeStep(link, database, clients, true, dSets) &&
           ExchangeStep(link, database, clients, false, dStoredTotal);
}
