#include "activity/archiving/zekdirectoryannouncer.h"

#include <string>

#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "system/chain/genericactivity.h"
#include "system/links/zekarchiverconnection.h"
#include "system/stores/dirstore.h"

namespace zekdirannounce {
namespace {
// The activity's status while a directory is announced, and the kind of
// its text.
constexpr int kAnnouncingStatus = 5;
constexpr int kDirectoryTextKind = 4;
// Blocks of a directory store this announcer creates.
constexpr int kStoreBlockSize = 256;
}  // namespace
}  // namespace zekdirannounce

CZekDirectoryAnnouncer::~CZekDirectoryAnnouncer() = default;

void CZekDirectoryAnnouncer::Init(CBasicPathManager* pPathManager, CGenericActivity* pOwner)
{
    m_pPathManager = pPathManager;
    m_pOwner = pOwner;
    m_pDirStore.reset();
    m_bAnnounced = false;
    m_bHeaderFlag = false;
    m_nJobId = m_nAccountId = m_nClientId = m_nSetId = 0;
    m_nLastApplicationId = m_nLastDirectoryId = m_nLastZekDirId = 0;
}

void CZekDirectoryAnnouncer::OpenSet(int64_t nJobId, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                     bool bHeaderFlag)
{
    m_nJobId = nJobId;
    m_nAccountId = nAccountId;
    m_nClientId = nClientId;
    m_nSetId = nSetId;
    m_bHeaderFlag = bHeaderFlag;
    m_bAnnounced = false;
    m_pDirStore = std::make_shared<CDirStore>(nAccountId, nClientId, nSetId, m_pPathManager,
                                              zekdirannounce::kStoreBlockSize);
    CApiError loadError;
    m_pDirStore->Load(loadError, CDirStore::MODE_READ);
}

bool CZekDirectoryAnnouncer::AnnounceDirectory(CZekArchiverConnection& connection, int64_t nApplicationId,
                                               int64_t nDirectoryId, CApiError& error)
{
    if (m_bAnnounced && nApplicationId == m_nLastApplicationId && nDirectoryId == m_nLastDirectoryId)
        return true;
    CDirDesc desc(m_pPathManager != nullptr ? m_pPathManager->GetExtendFS() : nullptr);
    if (!m_pDirStore || !m_pDirStore->GetEntry(nApplicationId, nDirectoryId, desc, error))
        return false;
    std::string sPath = desc.text1;
    if (!sPath.empty() && sPath.back() == '\\')
        sPath.pop_back();
    int64_t nZekDirId = 0;
    if (!connection.ScanDirectory(m_nJobId, sPath, desc.headerValue3, m_bHeaderFlag ? 0 : 1, nZekDirId, error))
        return false;
    m_nLastZekDirId = nZekDirId;
    if (m_pOwner != nullptr) {
        m_pOwner->SetStatus(zekdirannounce::kAnnouncingStatus);
        m_pOwner->SetStatusText(zekdirannounce::kDirectoryTextKind, CFixedLocalizedString(sPath));
    }
    m_nLastApplicationId = nApplicationId;
    m_nLastDirectoryId = nDirectoryId;
    m_bAnnounced = true;
    return true;
}
