// The removal of a client once its data is out (or at once, remove-only).
#include <utility>

#include "activity/migration/migexport.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"

namespace migexportremoval {

ClientRowRemoval& InstalledRemoval()
{
    static ClientRowRemoval removal;
    return removal;
}

// The refresh kind that tells operators a client changed.
constexpr int32_t kRefreshClientChanged = 8;

} // namespace migexportremoval

void SetClientRowRemoval(ClientRowRemoval fnRemoval)
{
    migexportremoval::InstalledRemoval() = std::move(fnRemoval);
}

void CQvMigExport::RemoveClient()
{
    std::string sStored;
    g_sPathManager.GetSetPath(sStored, m_nAccountId, m_nClientId);
    SetStatusText(0, CTranslatedLocalizedString("MON_MSG_DELETING"));
    SetStatusText(4, CFixedLocalizedString(sStored));
    if (!g_sPathManager.GetExtendFS()->RemoveTree(sStored.c_str(), this))
        return;
    CQvDirector& director = GetQvDirector();
    director.DelBackupSize(m_nClientId);
    director.InvalidateExtRootCache(m_nAccountId, m_nClientId, 0);
    // The stored data is gone: a stop now still removes the rows, so no
    // client is left registered without its data.
    CApiError error;
    const ClientRowRemoval& fnRemoval = migexportremoval::InstalledRemoval();
    if (!fnRemoval) {
        SetKeyError(error, 0x301, "QVERR_MIGRATION_EXPORT_NOT_AVAILABLE");
        AddError(error);
    } else {
        DBManager::ProcessManagerUser user;
        ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
        if (pDatabase == nullptr || !fnRemoval(*pDatabase, m_sUser, m_nClientId, m_sClientNumber, error))
            AddError(error);
    }
    director.InvalidateInternalCustomerList();
    director.ForceOperatorRefresh(migexportremoval::kRefreshClientChanged, static_cast<int32_t>(m_nAccountId),
                                  static_cast<int32_t>(m_nClientId), nullptr, m_sClientNumber.c_str());
}
