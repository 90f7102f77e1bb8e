#include "extendfs/pathmanager.h"

CPathManager g_sPathManager;

CPathManager::CPathManager() : m_ExtendFS(this) {}

CPathManager::~CPathManager() = default;

extendfs::CExtendFSManager* CPathManager::GetExtendFS()
{
    return &m_ExtendFS;
}
