/*
 * Passes each call to a CReconstructInfo, its own or the caller's, through one pointer, and adds
 * the length, range and error-text handling that the transfer needs. Feed takes bytes only after
 * Begin has left the idle state, and the look-ups then read what was decoded. A failure found here
 * gets a key text and a checkpoint; one that comes from the tables keeps its own text, to which
 * Begin and Feed add their checkpoint.
 */
#include "activity/vdractivity/vdrreconstructinfo.h"

#include "qvlocale/keyerror.h"

namespace vdrreconstructinfo {

constexpr const char* kUnit = "vdractivity/vdrreconstructinfo";

// The key, then the checkpoint of the line.
template <typename... Args>
void Fail(CApiError& error, int nLine, const char* pszKey, const Args&... args)
{
    SetKeyError(error, 0x301, pszKey, args...);
    AddCheckpointText(error, kUnit, nLine);
}

} // namespace vdrreconstructinfo

// m_pOwned must stay declared before m_pTables: members are initialised in declaration order, and
// get() needs the finished object.
CVDRReconstructInfo::CVDRReconstructInfo()
    : m_pOwned(std::make_unique<CReconstructInfo>()), m_pTables(m_pOwned.get())
{
}

// m_pOwned stays null here, so the destructor leaves the caller's tables alone.
CVDRReconstructInfo::CVDRReconstructInfo(CReconstructInfo& tables) : m_pTables(&tables) {}

CVDRReconstructInfo::~CVDRReconstructInfo() = default;

void CVDRReconstructInfo::Reset()
{
    m_pTables->Reset();
}

bool CVDRReconstructInfo::Begin(bool bCompressed, int64_t nEntries, int64_t nBlocks, bool bFileCompressed,
                                int64_t nAvailable, CApiError& error)
{
    // A delta info size smaller than its header gives a negative rest, for example 10 - 16 = -6;
    // it counts as no bytes at all.
    if (nAvailable < 0)
        nAvailable = 0;
    if (!m_pTables->BeginRead(bCompressed, nEntries, nBlocks, bFileCompressed, nAvailable, error)) {
        AddCheckpointText(error, vdrreconstructinfo::kUnit, __LINE__);
        return false;
    }
    return true;
}

int32_t CVDRReconstructInfo::Feed(const void* pData, uint32_t nLength, CApiError& error)
{
    // Tested before the length, so an idle parser answers 0 even for a length with its top bit
    // set.
    if (nLength == 0 || m_pTables->GetState() == kIdle)
        return 0;
    // The count goes back as int32_t, where -1 means failure. 0x7FFFFFFF is the longest chunk
    // whose count still fits.
    if ((nLength & 0x80000000u) != 0) {
        vdrreconstructinfo::Fail(error, __LINE__, "RODOZIRIZ_INVALID_DATA_BLOCK_ERR");
        return -1;
    }
    const int64_t nTaken = m_pTables->Feed(pData, static_cast<int64_t>(nLength), error);
    if (nTaken < 0) {
        AddCheckpointText(error, vdrreconstructinfo::kUnit, __LINE__);
        return -1;
    }
    return static_cast<int32_t>(nTaken);
}

bool CVDRReconstructInfo::VerifyBlockChecksum(int64_t k, const void* pData, int64_t nSize)
{
    return m_pTables->VerifyBlockChecksum(k, pData, nSize);
}

bool CVDRReconstructInfo::GetEntry(int64_t n, int64_t& nEntry, CApiError& error)
{
    return m_pTables->GetEntry(n, nEntry, error);
}

bool CVDRReconstructInfo::GetBlockSize(int64_t k, int32_t& nSize, CApiError& error)
{
    // The range is tested while k is signed; cast first, -1 would become a huge unsigned index.
    // With 3 blocks, 0 to 2 pass.
    if (k < 0 || k >= m_pTables->m_nBlockCount) {
        vdrreconstructinfo::Fail(error, __LINE__, "QVERR_INVALID_RECONSTRUCTION_INDEX", k);
        return false;
    }
    return m_pTables->m_Sizes.GetAt(static_cast<uint64_t>(k), nSize, error);
}

bool CVDRReconstructInfo::GetCodingByte(int64_t k, uint8_t& nCoding, CApiError& error)
{
    if (k < 0 || k >= m_pTables->m_nBlockCount) {
        vdrreconstructinfo::Fail(error, __LINE__, "QVERR_INVALID_RECONSTRUCTION_INDEX", k);
        return false;
    }
    return m_pTables->m_Types.GetAt(static_cast<uint64_t>(k), nCoding, error);
}

bool CVDRReconstructInfo::GetChecksum(int64_t k, uint32_t& nChecksum, CApiError& error)
{
    if (k < 0 || k >= m_pTables->m_nBlockCount) {
        vdrreconstructinfo::Fail(error, __LINE__, "QVERR_INVALID_RECONSTRUCTION_INDEX", k);
        return false;
    }
    return m_pTables->m_Checksums.GetAt(static_cast<uint64_t>(k), nChecksum, error);
}
