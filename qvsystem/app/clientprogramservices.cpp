/*
 * Answers two kinds of client request from global managers. Product versions are looked up one by
 * one in the version table. A configuration update is found as a reader of the update manager and
 * wrapped in an adapter, so that the request handlers depend on their own reader interface and not
 * on the manager's class.
 */
#include "qvsystem/app/clientprogramservices.h"

#include <utility>

#include "qvsystem/app/serverversion.h"
#include "qvsystem/listeners/clientupdate.h"

namespace {

// The update manager's reader as the handlers see it.
class CUpdateReaderAdapter : public IConfigUpdateReader {
public:
    explicit CUpdateReaderAdapter(std::shared_ptr<ClientUpdateReader> pReader) : m_pReader(std::move(pReader)) {}
    int64_t Read(void* pBuffer, uint32_t nSize, CApiError& error) override
    {
        return m_pReader->Read(pBuffer, nSize, error);
    }

private:
    // Shared ownership keeps the manager's reader alive for as long as a handler holds the
    // adapter.
    std::shared_ptr<ClientUpdateReader> m_pReader;
};

}  // namespace

CServerClientProgramServices g_ServerClientProgramServices;

std::vector<ServerVersionItem> CServerClientProgramServices::ProductVersions(const std::vector<int32_t>& products)
{
    std::vector<ServerVersionItem> items;
    items.reserve(products.size());
    // One item for each requested product, in the order asked, duplicates included.
    for (const int32_t nProduct : products)
        items.push_back(ServerVersionItem{g_Version.GetProductName(nProduct), g_Version.GetMinVersion(nProduct)});
    return items;
}

std::shared_ptr<IConfigUpdateReader> CServerClientProgramServices::FindConfigUpdate(int64_t nAccountId,
                                                                                    int64_t nClientId,
                                                                                    const unsigned char* pClientDigest)
{
    std::shared_ptr<ClientUpdateReader> pReader =
        g_ClientUpdateManager.GetUpdateReader(nAccountId, nClientId, pClientDigest);
    // Tested before wrapping, because the adapter calls through its pointer unchecked and a caller
    // would take a non-null adapter for an update that exists.
    if (!pReader)
        return nullptr;
    return std::make_shared<CUpdateReaderAdapter>(std::move(pReader));
}
