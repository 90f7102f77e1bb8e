// The import of a customer's migration export (its start refuses for now).
#include "activity/migration/importcustomer.h"

#include <utility>

#include "qvlocale/keyerror.h"

CQvImportCustomer::CQvImportCustomer(std::string sDirectory, int64_t nReserved, int64_t nExtGroupId,
                                     int64_t nLocationId)
    : m_sDirectory(std::move(sDirectory)),
      m_nReserved(nReserved),
      m_nExtGroupId(nExtGroupId),
      m_nLocationId(nLocationId)
{
}

bool CQvImportCustomer::Start(CApiError& error)
{
    SetKeyError(error, 0x301, "QVERR_MIGRATION_IMPORT_NOT_AVAILABLE");
    return false;
}
