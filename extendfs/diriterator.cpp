#include "extendfs/diriterator.h"

#include <sys/stat.h>

#include <cerrno>

#include "extendfs/extfserror.h"
#include "extendfs/extfspath.h"
#include "ombrixapi/apierror.h"

namespace extendfs {

CExtDirIterator::CExtDirIterator(std::string sPath, bool bLinkMode, CStorageLocation* pLocation)
    : m_sPath(std::move(sPath)), m_bLinkMode(bLinkMode), m_pLocation(pLocation)
{
}

CExtDirIterator::~CExtDirIterator() = default;

bool CExtDirIterator::Open(CApiError& error)
{
    if (CDirectoryReader::Open(m_sPath.c_str()))
        return true;
    SetSystemErrorNumber(error, errno, m_sPath.c_str());
    return false;
}

bool CExtDirIterator::Next(std::string& sName)
{
    m_bCurrentLink = false;
    while (ReadNext(sName)) {
        if (!IsLinkFileName(sName))
            return true;
        if (!m_bLinkMode) {
            m_bCurrentLink = true;
            return true;
        }
        const std::string sEntry = StripLinkSuffix(sName);
        if (sEntry.empty())
            continue;
        std::string sEntryPath = m_sPath;
        if (sEntryPath.empty() || sEntryPath.back() != '/')
            sEntryPath += '/';
        sEntryPath += sEntry;
        struct stat st;
        if (lstat(sEntryPath.c_str(), &st) == 0)
            continue;  // the entry itself is listed on its own
        sName = sEntry;
        m_bCurrentLink = true;
        return true;
    }
    return false;
}

}  // namespace extendfs
