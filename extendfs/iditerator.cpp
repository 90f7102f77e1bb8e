#include "extendfs/iditerator.h"

#include <cstdlib>

#include "extendfs/extendfsmanager.h"
#include "ombrixapi/apierror.h"

namespace extendfs {

namespace {

bool IsIdDigits(const std::string& s, size_t nFrom, size_t nTo)
{
    if (nFrom >= nTo)
        return false;
    for (size_t i = nFrom; i < nTo; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// "<digits>" or "<digits>.<digits>" or "<digits>.-<digits>".
bool ParseIdName(const std::string& sName, int64_t& nId, int64_t& nGeneration)
{
    const size_t nPoint = sName.find('.');
    if (nPoint == std::string::npos) {
        if (!IsIdDigits(sName, 0, sName.size()))
            return false;
        nId = std::strtoll(sName.c_str(), nullptr, 10);
        nGeneration = 0;
        return true;
    }
    const size_t nGenStart = nPoint + 1 < sName.size() && sName[nPoint + 1] == '-' ? nPoint + 2 : nPoint + 1;
    if (!IsIdDigits(sName, 0, nPoint) || !IsIdDigits(sName, nGenStart, sName.size()))
        return false;
    nId = std::strtoll(sName.c_str(), nullptr, 10);
    nGeneration = std::strtoll(sName.c_str() + nPoint + 1, nullptr, 10);
    return true;
}

}  // namespace

CSubElementsIterator::CSubElementsIterator(CExtendFSManager* pFS, std::string sRootPath, CApiErrorHolder* pHolder,
                                           int nDepth, int64_t nFilterId)
    : m_pFS(pFS), m_sRootPath(std::move(sRootPath)), m_pHolder(pHolder), m_nDepth(nDepth), m_nFilterId(nFilterId)
{
}

CSubElementsIterator::~CSubElementsIterator() = default;

bool CSubElementsIterator::Push(const std::string& sPath)
{
    Level level;
    level.sPath = sPath;
    CApiError error;
    if (!m_pFS->ListDirectory(sPath.c_str(), level.vNames, error)) {
        if (m_pHolder)
            m_pHolder->AddError(error);
        return false;
    }
    m_vStack.push_back(std::move(level));
    return true;
}

bool CSubElementsIterator::Next(int64_t* pId, int64_t* pGeneration)
{
    if (!m_bStarted) {
        m_bStarted = true;
        Push(m_sRootPath);
    }
    while (!m_vStack.empty()) {
        Level& top = m_vStack.back();
        if (top.nNext >= top.vNames.size()) {
            m_vStack.pop_back();
            continue;
        }
        const std::string sName = top.vNames[top.nNext++];
        const int nDepth = static_cast<int>(m_vStack.size());
        if (nDepth < m_nDepth) {
            if (IsIdDigits(sName, 0, sName.size())) {
                std::string sChild = top.sPath;
                if (!sChild.empty() && sChild.back() != '/')
                    sChild += '/';
                Push(sChild + sName);
            }
            continue;
        }
        int64_t nId = 0;
        int64_t nGeneration = 0;
        if (!ParseIdName(sName, nId, nGeneration))
            continue;
        if (m_nFilterId > 0 && nId != m_nFilterId)
            continue;
        if (pId)
            *pId = nId;
        if (pGeneration)
            *pGeneration = nGeneration;
        return true;
    }
    return false;
}

}  // namespace extendfs
