// The import of a client's migration export (its start refuses for now).
#include "activity/migration/importclient.h"

#include <utility>

#include "qvlocale/keyerror.h"

CImportClient::CImportClient(std::string sClientNumber, std::string sDirectory, int64_t nLocationId,
                             std::shared_ptr<CBackupSetLock> pLock)
    : m_sClientNumber(std::move(sClientNumber)),
      m_sDirectory(std::move(sDirectory)),
      m_nLocationId(nLocationId),
      m_pLock(std::move(pLock))
{
}

bool CImportClient::Start(CApiError& error)
{
    m_pLock.reset();
    SetKeyError(error, 0x301, "QVERR_MIGRATION_IMPORT_NOT_AVAILABLE");
    return false;
}
