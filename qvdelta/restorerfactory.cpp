// The restorer factory: the kind of a request, the restorers of kinds 1 to
// 4 made once, the file-level restorers one per file and generation.
#include "qvdelta/restorerfactory.h"

#include "platform/qvdebug.h"
#include "qvdelta/deltarestorer.h"
#include "qvdelta/incrementalrestorer.h"
#include "qvdelta/plainrestorer.h"

namespace {
// The debug lines of the file-level path name this source.
constexpr const char* kFactoryDebugSource = "cfileleveldeltarestorer";

void FactoryDebugSlot(int nLine, const char* pszWhat, bool bExists, int64_t nFileId, int64_t nGeneration,
               const char* pszPrefix = nullptr)
{
    if (!g_Debug.IsEnabled())
        return;
    g_Debug << kFactoryDebugSource << nLine;
    if (pszPrefix != nullptr)
        g_Debug << pszPrefix;
    g_Debug << pszWhat << bExists << "] nFileID: [" << static_cast<long>(nFileId) << "] nGenID: ["
            << static_cast<long>(nGeneration) << "]";
    g_Debug.EndLine(0);
}
}  // namespace

int SelectRestorerKind(int nFlags, int64_t nBaseGeneration, int64_t nMarker, int64_t nFirstBlock,
                       int64_t nBlockCount)
{
    const uint64_t nBits = static_cast<uint32_t>(nFlags);
    if ((nBits & kRestoreDeltaFlags) != 0) {
        if (nBaseGeneration == 0 && nMarker == -1 && nFirstBlock >= 0 && nBlockCount > 0)
            return kFileLevelRestorerKind;
        return nBaseGeneration > 0 ? kIncrementalRestorerKind : kDeltaRestorerKind;
    }
    if ((nBits & kRestoreLibraryFlags) != 0)
        return kLibraryRestorerKind;
    return kRegularRestorerKind;
}

FileLevelRestorerSlot::FileLevelRestorerSlot(CBasicPathManager* pPathManager, int64_t nFileId, int64_t nGeneration,
                                             int64_t nFirstBlock, int64_t nBlockCount)
    : m_nFileId(nFileId), m_nGeneration(nGeneration),
      m_pRestorer(std::make_unique<CFileLevelDeltaRestorer>(pPathManager, nFirstBlock, nBlockCount))
{
    FactoryDebugSlot(__LINE__, "CONSTRUCTING OBJECT: [", m_pRestorer != nullptr, m_nFileId, m_nGeneration);
}

FileLevelRestorerSlot::~FileLevelRestorerSlot()
{
    FactoryDebugSlot(__LINE__, "DESTRUCTING OBJECT: [", m_pRestorer != nullptr, m_nFileId, m_nGeneration);
}

CFileLevelDeltaRestorer* FileLevelRestorerSlot::Reserve()
{
    FactoryDebugSlot(__LINE__, "RESERVED RESTORE OBJECT [", m_pRestorer != nullptr, m_nFileId, m_nGeneration, "R[");
    return m_pRestorer.get();
}

CRestorerFactory::CRestorerFactory() = default;

CRestorerFactory::~CRestorerFactory()
{
    m_Kinds.clear();
    m_FileLevel.clear();
}

CGenericRestorer* CRestorerFactory::GetRestorer(int nFlags, CBasicPathManager* pPathManager, int64_t nBaseGeneration,
                                                int64_t nMarker, int64_t nFirstBlock, int64_t nBlockCount,
                                                int64_t nFileId, int64_t nGeneration)
{
    const int nKind = SelectRestorerKind(nFlags, nBaseGeneration, nMarker, nFirstBlock, nBlockCount);
    if (nKind == kFileLevelRestorerKind)
        return FileLevelRestorer(pPathManager, nFirstBlock, nBlockCount, nFileId, nGeneration);

    std::unique_ptr<CGenericRestorer>& pSlot = m_Kinds[nKind];
    if (pSlot != nullptr && nKind == kIncrementalRestorerKind &&
        static_cast<CIncrementalDeltaRestorer*>(pSlot.get())->GetBaseGeneration() != nBaseGeneration) {
        // The base belongs to the request: an incremental restorer made for
        // another base would compare against the wrong generation.
        pSlot.reset();
    }
    if (pSlot == nullptr) {
        switch (nKind) {
        case kDeltaRestorerKind:
            pSlot = std::make_unique<CDeltaRestorer>(pPathManager);
            break;
        case kLibraryRestorerKind:
            pSlot = std::make_unique<CLibraryFileRestorer>(pPathManager);
            break;
        case kIncrementalRestorerKind:
            pSlot = std::make_unique<CIncrementalDeltaRestorer>(pPathManager, nBaseGeneration);
            break;
        default:
            pSlot = std::make_unique<CRegularFileRestorer>(pPathManager);
            break;
        }
    }
    return pSlot.get();
}

CGenericRestorer* CRestorerFactory::FileLevelRestorer(CBasicPathManager* pPathManager, int64_t nFirstBlock,
                                                      int64_t nBlockCount, int64_t nFileId, int64_t nGeneration)
{
    if (g_Debug.IsEnabled()) {
        g_Debug << kFactoryDebugSource << __LINE__ << "REQUEST FOR RESTORE OBJECT FOR nFileID: [" << static_cast<long>(nFileId)
                << "] nGenID: [" << static_cast<long>(nGeneration) << "]";
        g_Debug.EndLine(0);
    }
    for (auto it = m_FileLevel.begin(); it != m_FileLevel.end(); ++it) {
        if ((*it)->m_nFileId != nFileId || (*it)->m_nGeneration != nGeneration)
            continue;
        // Most recently used at the back.
        m_FileLevel.splice(m_FileLevel.end(), m_FileLevel, it);
        FileLevelRestorerSlot& slot = *m_FileLevel.back();
        slot.m_pRestorer->SetBlockRange(nFirstBlock, nBlockCount);
        return slot.Reserve();
    }
    // Make room first: the least recently asked for chains are closed.
    while (m_FileLevel.size() >= m_nFileLevelLimit)
        m_FileLevel.pop_front();
    m_FileLevel.push_back(
        std::make_unique<FileLevelRestorerSlot>(pPathManager, nFileId, nGeneration, nFirstBlock, nBlockCount));
    FactoryDebugSlot(__LINE__, "1#####NEW OBJECT: [", true, nFileId, nGeneration);
    return m_FileLevel.back()->Reserve();
}
