#include "api/connectionresource.h"

#include <mutex>

namespace {
// Process-wide source of the resources' ids; a leaf.
std::mutex g_muxResourceId;
int64_t g_nLastResourceId = 0;
}  // namespace

CApiConnectionResource::CApiConnectionResource()
{
    std::lock_guard<std::mutex> guard(g_muxResourceId);
    m_nResourceId = ++g_nLastResourceId;
}

CApiConnectionResource::~CApiConnectionResource() = default;

void CApiConnectionResource::OnConnectionClosed(const std::shared_ptr<Api_Manager>& /*pManager*/)
{
}
