// The export of a client's or customer's data (its start refuses for now).
#include "activity/migration/migexport.h"

#include <utility>

#include "qvlocale/keyerror.h"

CQvMigExport::CQvMigExport(std::string sAccountNumber, std::string sClientNumber, std::string sDirectory,
                           int32_t nFlags, int64_t nWorkers, std::shared_ptr<CBackupSetLock> pLock,
                           std::string sUser)
    : m_sAccountNumber(std::move(sAccountNumber)),
      m_sClientNumber(std::move(sClientNumber)),
      m_sDirectory(std::move(sDirectory)),
      m_nFlags(nFlags),
      m_nWorkers(nWorkers >= 1 && nWorkers <= 100 ? nWorkers : 3),
      m_pLock(std::move(pLock)),
      m_sUser(std::move(sUser))
{
}

bool CQvMigExport::Start(CApiError& error)
{
    m_pLock.reset();
    SetKeyError(error, 0x301, "QVERR_MIGRATION_EXPORT_NOT_AVAILABLE");
    return false;
}
