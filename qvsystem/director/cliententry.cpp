// The lazily loaded address ranges and node registrations of a client.
#include "qvsystem/director/cliententry.h"

#include <algorithm>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

const char kSelectRangesSQL[] =
    "SELECT a.from_addr, a.to_addr FROM qvbox_address a, qvbox b "
    "WHERE a.box_id = b.box_id AND b.qvbox_snum = :BoxNum";
const char kSelectRegistrationsSQL[] =
    "SELECT c.box_cluster_id, c.reg_no, (c.reg_no IS NULL)::integer FROM qvbox_cluster c, qvbox b "
    "WHERE c.box_id = b.box_id AND b.qvbox_snum = :BoxNum";
const char kClearRegistrationsSQL[] =
    "UPDATE qvbox_cluster SET reg_no = NULL "
    "WHERE box_id IN (SELECT box_id FROM qvbox WHERE qvbox_snum = :BoxNum)";

} // namespace

bool CClientEntry::IsAddressAllowed(uint32_t nAddress, int* pnSkippedRows)
{
    if (!m_bAddressesLoaded)
        LoadAddressRanges(pnSkippedRows);
    return m_Addresses.IsAllowed(nAddress);
}

void CClientEntry::LoadAddressRanges(int* pnSkippedRows)
{
    m_bAddressesLoaded = true;
    m_Addresses.Clear();
    ApiPreparedStatement query;
    query.m_sSQL = kSelectRangesSQL;
    query.SetString(":BoxNum", sClientNumber);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;
    int nSkipped = 0;
    while (rows->Next() == 0) {
        const std::string sFrom = sysdb::ColumnText(*rows, 0);
        const std::string sTo = sysdb::ColumnText(*rows, 1);
        const bool bAdded = sTo.empty() ? m_Addresses.AddAddressText(sFrom) : m_Addresses.AddRangeText(sFrom, sTo);
        if (!bAdded)
            ++nSkipped;
    }
    if (pnSkippedRows != nullptr)
        *pnSkippedRows = nSkipped;
}

bool CClientEntry::LoadNodeRegistrations(CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kSelectRegistrationsSQL;
    query.SetString(":BoxNum", sClientNumber);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    m_Registrations.clear();
    while (rows->Next() == 0) {
        NodeRegistration registration;
        registration.nNodeId = sysdb::ColumnLong(*rows, 0);
        registration.bHasDescription = sysdb::ColumnLong(*rows, 2) == 0;
        if (registration.bHasDescription) {
            // The driver fills the buffer (zeros past a shorter value).
            char buffer[sizeof(registration.description)] = {};
            rows->getBinary(1, buffer, sizeof(buffer));
            std::copy(buffer, buffer + sizeof(buffer), registration.description.begin());
        }
        m_Registrations.push_back(registration);
    }
    return true;
}

NodeRegistration CClientEntry::FindNodeRegistration(int64_t nNodeId, CApiError& error)
{
    if (!m_bRegistrationsLoaded) {
        if (!LoadNodeRegistrations(error))
            return NodeRegistration();
        m_bRegistrationsLoaded = true;
    }
    for (const NodeRegistration& registration : m_Registrations) {
        if (registration.nNodeId == nNodeId)
            return registration;
    }
    for (const NodeRegistration& registration : m_Registrations) {
        if (registration.nNodeId == 0)
            return registration;
    }
    return NodeRegistration();
}

void CClientEntry::ClearRegistrations()
{
    CApiError error;
    if (ApiDatabase* pDatabase = sysdb::Connection(error)) {
        ApiPreparedStatement update;
        update.m_sSQL = kClearRegistrationsSQL;
        update.SetString(":BoxNum", sClientNumber);
        update.ExecuteSQL(pDatabase);
    }
    m_Registrations.clear();
    m_bRegistrationsLoaded = false;
}

void CClientEntry::SetRegistrationDeadline(int64_t tDeadline)
{
    tRegistrationDeadline = tDeadline;
    if (tDeadline > 0)
        ClearRegistrations();
}

void CClientEntry::ZeroCookie()
{
    cookie.fill(0);
    bHasCookie = false;
}
