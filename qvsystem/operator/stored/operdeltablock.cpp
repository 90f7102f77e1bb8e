#include "qvsystem/operator/stored/operdeltablock.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/streaminspectmessages.h"
#include "platform/platformfs.h"
#include "qvdelta/deltareader.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/stored/storedgeneration.h"
#include "system/stores/filestore.h"
#include "system/stores/storedheaderreaders.h"

namespace {

// The header flags of a library file (its data lies in the library).
constexpr uint64_t kLibraryFileFlags = 0xe0000;
constexpr int kPathNumbers = 7;

using storedviews::HeldReader;

void SetNotDelta(CApiError& error, const char* pszText)
{
    error.SetError(-1, pszText, static_cast<short>(operframe::kKeyErrorType));
}

// Lists the window's blocks that the open delta holds.
bool ListDeltaBlocks(CDeltaReader& reader, const FileDeltaBlockReq& ask, FileDeltaBlock_Response_Msg& answer)
{
    CReconstructInfo& info = reader.m_Info;
    answer.m_Header.m_lTotalBlocks = info.m_nEntryCount;
    answer.m_Header.m_lDeltaBlocks = info.m_nBlockCount;
    // The request's numbers travel as 32-bit values; the end is taken in
    // 64 bits, so a window near the top of the range cannot wrap.
    const int64_t nStart = static_cast<int32_t>(ask.m_lStartBlock);
    const int64_t nCount = static_cast<int32_t>(ask.m_lScanCount);
    const int64_t nEnd = std::min(nStart + nCount, info.m_nEntryCount);
    int64_t nMost = static_cast<int32_t>(ask.m_lMaxItems);
    if (nMost <= 0)
        nMost = kDeltaBlockDefaultMax;
    CApiError& error = answer.m_Error;
    for (int64_t j = nStart; j < nEnd; ++j) {
        int64_t nEntry = 0;
        if (!info.GetEntry(j, nEntry, error))
            return false;
        if (nEntry >= 0)
            continue;
        const int64_t nBlock = ~nEntry;
        if (nBlock >= info.m_nBlockCount) {
            SetKeyError(error, operframe::kKeyErrorType, "QVERR_INVALID_REQUESTED_BLOCK_INDEX", nBlock);
            return false;
        }
        if (static_cast<int64_t>(answer.m_Items.size()) >= nMost) {
            answer.m_Header.m_bMore = 1;
            break;
        }
        int32_t nSize = 0;
        uint32_t nChecksum = 0;
        if (!info.m_Sizes.GetAt(static_cast<uint64_t>(nBlock), nSize, error))
            return false;
        if (info.m_bChecksumsPresent && !info.m_Checksums.GetAt(static_cast<uint64_t>(nBlock), nChecksum, error))
            return false;
        FileDeltaBlockList& item = answer.m_Items.emplace_back();
        item.m_lBlockNo = j;
        item.m_lBlockSize = nSize;
        item.m_lChecksum = static_cast<int32_t>(nChecksum);
    }
    return true;
}

} // namespace

int OperOnFileDeltaBlock(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                         Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    auto* pAsk = dynamic_cast<FileDeltaBlock_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<FileDeltaBlock_Response_Msg*>(pResponse);
    if (pAsk == nullptr || pAnswer == nullptr || nOperation != 0) {
        if (pResponse != nullptr)
            operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    const FileDeltaBlockReq& ask = pAsk->m_Header;
    CApiError& error = pAnswer->m_Error;
    long n[kPathNumbers] = {};
    const int nRead = std::sscanf(ask.m_sPath.c_str(), platformfs::GetFormat(6, 1).c_str(), &n[0], &n[1], &n[2],
                                  &n[3], &n[4], &n[5], &n[6]);
    if (nRead < kPathNumbers) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_TO_PARSE_PATH");
        error.AddErrorText(ask.m_sPath.c_str());
        return 0;
    }
    // Below block 0 no entry exists: refused before anything is opened.
    if (static_cast<int32_t>(ask.m_lStartBlock) < 0) {
        operframe::SetKeyFailure(error, "QVERR_INVALID_REQUESTED_BLOCK_INDEX",
                                 static_cast<int64_t>(static_cast<int32_t>(ask.m_lStartBlock)));
        return 0;
    }
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, n[0], n[1], n[2], n[3], n[4], n[5], n[6]);
    storedviews::GenerationIds ids;
    for (int k = 0; k < kPathNumbers; ++k)
        ids.n[k] = n[k];
    HeldReader pHolder = storedviews::OpenStoredGeneration(ids, sPath, error);
    if (!pHolder)
        return 0;
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    if (!ReadFileHeaderFromSharedReader(*pHolder, header, error))
        return 0;
    if ((header.fileFlags & kLibraryFileFlags) != 0) {
        SetNotDelta(error, "This is a library file. There is no delta info");
        return 0;
    }
    if ((header.fileFlags & kDeltaFileFlag) == 0) {
        SetNotDelta(error, "This is a regular file. There is no delta info");
        return 0;
    }
    CDeltaReader reader(g_sPathManager.GetExtendFS());
    if (!reader.Open(sPath, nullptr, error, pHolder.get())) {
        extendfs::AddPathText(error, sPath.c_str());
        return 0;
    }
    if (!ListDeltaBlocks(reader, ask, *pAnswer)) {
        pAnswer->m_Items.clear();
        pAnswer->m_Header = FileDeltaBlockResp();
    }
    return 0;
}
