/*
 * Answers the operator's requests about stored backup data by turning a path or id into reads of
 * the storage and, for library files, of the database. OperOnFileListGuiOnly checks the message
 * pair, switches on the request's kind and, for the kinds that take a path, has ParsePath fill the
 * ids before the kind's own function runs. The directory functions share one pattern: open a
 * listing, walk its candidates, flush the errors met to the event log. Paged listings may also be
 * answered from a kept listing, which is stored only if the directory's stamps did not change
 * during the walk. Outcomes travel in the answer's error and items, not in the return value.
 */
#include "qvsystem/operator/stored/operfilelist.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "activity/validation/storedvalidation.h"
#include "api/eventlog.h"
#include "extendfs/dataheader.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "extendfs/storedabsence.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/librarylistmessages.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "qvdelta/deltarestorer.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerscan.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/operframe.h"
#include "qvsystem/operator/stored/storedentrysources.h"
#include "qvsystem/operator/stored/storedgeneration.h"
#include "qvsystem/operator/stored/storedlistingcache.h"
#include "system/libraryservice/publicfilestatus.h"
#include "system/stores/librarylink.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storeditemreader.h"

namespace operfilelist {
namespace {

// The values the request's kind is switched on; any other ends in the default branch as an invalid
// operation.
constexpr int32_t kListGenerations = 0;
constexpr int32_t kListDirectory = 1;
constexpr int32_t kLibraryHeader = 2;
constexpr int32_t kVerifyGeneration = 3;
constexpr int32_t kCountEntries = 4;

// How many numbers a path must give, by what it names; ParsePath takes one of these as nCount.
constexpr int kDirectoryNumbers = 5;
constexpr int kFileNumbers = 6;
constexpr int kGenerationNumbers = 7;

// The request's path as text (the record's field may lack its terminator).
std::string PathText(const FileListGuiOnlyReq& ask)
{
    // The scan is bounded by the field's size, so a completely filled field is taken whole instead
    // of being read past its end.
    return std::string(ask.m_szPath, strnlen(ask.m_szPath, sizeof(ask.m_szPath)));
}

// nCount numbers joined by "/" (the seventh after a "."), each above 0;
// false with "QVERR_FAILED_TO_PARSE_PATH" and the path.
bool ParsePath(const std::string& sPath, int nCount, storedviews::GenerationIds& ids, CApiError& error)
{
    // Sized for the longest path, since sscanf below is handed all seven addresses whatever the
    // count.
    long n[kGenerationNumbers] = {};
    // A generation is six joined numbers plus one after the dot: "3/7/2/1/40/9.5" gives 3, 7, 2,
    // 1, 40, 9 and generation 5.
    const std::string sFormat = nCount == kGenerationNumbers ? platformfs::GetFormat(kFileNumbers, 1)
                                                             : platformfs::GetFormat(nCount, 0);
    // The format decides how many of the seven addresses are filled; the surplus ones are ignored.
    // An empty path returns EOF, which is below any nCount and so fails, as does "3/7/2/1" where
    // five numbers are needed.
    const int nRead = std::sscanf(sPath.c_str(), sFormat.c_str(), &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6]);
    bool bParsed = nRead >= nCount;
    for (int k = 0; bParsed && k < nCount; ++k)
        bParsed = n[k] > 0;
    if (!bParsed) {
        operframe::SetKeyFailure(error, "QVERR_FAILED_TO_PARSE_PATH");
        error.AddErrorText(sPath.c_str());
        return false;
    }
    // Copied only once all numbers have passed, so a refused path leaves ids untouched.
    for (int k = 0; k < nCount; ++k)
        ids.n[k] = n[k];
    return true;
}

// Kind 0.
void ListFileGenerations(const FileListGuiOnlyReq& ask, const storedviews::GenerationIds& ids,
                         FileListGuiOnly_Response_Msg& answer)
{
    const int64_t* n = ids.n;
    // The first five numbers name the directory; the sixth, the file, narrows the listing and the
    // walk below.
    storedviews::CStoredDirectoryEntries entries(n[0], n[1], n[2], n[3], n[4]);
    CApiError listError;
    if (!entries.OpenListing(n[5], listError)) {
        // The most specific reason wins: the listing's own error if it has a number, else the
        // first error gathered by the entries, else the general key.
        if (listError.m_nNumber != 0)
            answer.m_Error = listError;
        else if (!entries.Errors().m_Errors.empty())
            answer.m_Error = entries.Errors().m_Errors.front();
        else
            operframe::SetKeyFailure(answer.m_Error, "QVERR_FAILED_TO_GET_DIR_CONTENTS");
        entries.FlushScanErrorsToEventLog("GenScan");
        return;
    }
    // Returning true keeps the walk going. There is no check for repeated ids here, so a
    // generation held in two places gives two items.
    entries.Walk(n[5], [&](const storedviews::SEntryCandidate& entry) {
        FileListGuiOnlyList item;
        if (entries.MakeItem(entry, ask.m_nOption, false, item))
            answer.m_Items.push_back(item);
        return true;
    });
    entries.FlushScanErrorsToEventLog("GenScan");
}

// The page of a kept listing: what the walk below lists, without listing.
void ListKeptPage(const storedviews::CDirectoryListing& listing, storedviews::CStoredDirectoryEntries& entries,
                  int32_t nOption, uint64_t nSkip, int64_t nLimit, FileListGuiOnly_Response_Msg& answer)
{
    const std::vector<storedviews::SEntryCandidate>& all = listing.Candidates();
    // Ids already given an item on this page. The kept candidates may name an id more than once,
    // because the walk that gathered them stored every place.
    std::unordered_set<int64_t> listed;
    for (size_t i = listing.StartAfter(nSkip); i < all.size(); ++i) {
        const storedviews::SEntryCandidate& entry = all[i];
        // Passes over an id of an earlier page that turns up again at a later place, as well as
        // one already listed here.
        if (listing.AmongFirst(entry.nId, nSkip) || listed.count(entry.nId) != 0)
            continue;
        FileListGuiOnlyList item;
        // The id is not recorded on failure, so a later candidate with the same id still gets its
        // try.
        if (!entries.MakeItem(entry, nOption, true, item))
            continue;
        answer.m_Items.push_back(std::move(item));
        // A limit of 0 or less never ends the page. The last id need not be recorded, as nothing
        // follows it.
        if (nLimit > 0 && static_cast<int64_t>(answer.m_Items.size()) >= nLimit)
            return;
        listed.insert(entry.nId);
    }
}

// Kind 1: a page of distinct entries.  The listing is kept for the pages
// that follow while the directory stays as it is (storedlistingcache.h).
void ListStoredDirectory(const FileListGuiOnlyReq& ask, const storedviews::GenerationIds& ids,
                         FileListGuiOnly_Response_Msg& answer)
{
    const int64_t* n = ids.n;
    const int64_t directory[5] = {n[0], n[1], n[2], n[3], n[4]};
    storedviews::CStoredDirectoryEntries entries(n[0], n[1], n[2], n[3], n[4]);
    // Both travel as 32-bit values; the skip count is compared unsigned, so a
    // negative one passes over every entry.
    const uint64_t nSkip = static_cast<uint32_t>(static_cast<int32_t>(ask.m_nField4));
    // The sign is kept here, unlike for the skip count: a field of -1 means no limit, while a skip
    // of -1 becomes 4294967295.
    const int64_t nLimit = static_cast<int32_t>(ask.m_nField5);
    // The shared pointer keeps the listing alive for the whole page, even if the cache lets go of
    // it meanwhile.
    if (const std::shared_ptr<const storedviews::CDirectoryListing> pKept = storedviews::FindKeptListing(directory)) {
        // Stands in for OpenListing, which this path does not call, before MakeItem reads entries.
        entries.PrepareReads();
        ListKeptPage(*pKept, entries, ask.m_nOption, nSkip, nLimit, answer);
        entries.FlushScanErrorsToEventLog("DirScan");
        return;
    }
    CApiError listError;
    if (!entries.OpenListing(0, listError)) {
        operframe::SetKeyFailure(answer.m_Error, "QVERR_FAILED_TO_GET_DIR_CONTENTS");
        entries.FlushScanErrorsToEventLog("DirScan");
        return;
    }
    // Taken before the walk and compared again after it, so that a change made while walking keeps
    // the listing out of the cache.
    const storedviews::SListingStamps stamps = storedviews::TakeListingStamps(directory);
    const bool bMayKeep = storedviews::MayKeepListing(stamps);
    // Holds every candidate, repeated ids included: a later page may need an id's second place
    // when the first cannot be read.
    std::vector<storedviews::SEntryCandidate> all;
    // Ids either skipped or listed; its size also serves as the count of skipped ids.
    std::unordered_set<int64_t> seen;
    bool bPageDone = false;
    // How many of the gathered errors belong to this page, fixed when the page fills or, failing
    // that, after the walk.
    size_t nPageErrors = 0;
    size_t nReadErrors = 0;  // the entries' own: a kept listing's pages meet them again
    // Once the page is full the walk goes on only to gather the listing to
    // keep; nothing is read then.
    const auto endPage = [&]() {
        // The result tells the walk whether to go on. It stops at once if the listing may not be
        // kept or if an error other than an entry's own has already ruled that out.
        bPageDone = true;
        nPageErrors = entries.Errors().m_Errors.size();
        return bMayKeep && nPageErrors == nReadErrors;
    };
    // With skip 1, limit 2 and candidates 5, 8, 5, 9: 5 is skipped, 8 is listed, the second 5 is
    // already seen, and 9 fills the page. All four are gathered if the listing may be kept.
    entries.Walk(0, [&](const storedviews::SEntryCandidate& entry) {
        // Must come before the tests below, which return early for candidates the kept listing
        // still needs.
        if (bMayKeep)
            all.push_back(entry);
        if (bPageDone)
            return true;
        if (seen.count(entry.nId) != 0)
            return true;
        // Listed ids join the set only after it has reached nSkip, so this test cannot become true
        // again. Skipped entries are not read, so an unreadable one still counts towards the skip.
        if (seen.size() < nSkip) {
            seen.insert(entry.nId);
            return true;
        }
        FileListGuiOnlyList item;
        // One read may add several errors or none, so the difference is counted rather than the
        // failed calls.
        const size_t nBefore = entries.Errors().m_Errors.size();
        // An entry that cannot be read stays unseen: a later place may list it.
        if (!entries.MakeItem(entry, ask.m_nOption, true, item)) {
            nReadErrors += entries.Errors().m_Errors.size() - nBefore;
            return true;
        }
        answer.m_Items.push_back(std::move(item));
        // Ends the page before the id is recorded; bPageDone already turns away whatever follows.
        if (nLimit > 0 && static_cast<int64_t>(answer.m_Items.size()) >= nLimit)
            return endPage();
        seen.insert(entry.nId);
        return true;
    });
    // The page never filled, so every error met belongs to it.
    if (!bPageDone)
        nPageErrors = entries.Errors().m_Errors.size();
    // What the walk met past the page is not this page's to report: the
    // pages that list it will.  A listing that met an error of its own is
    // not kept, so that each page reports it as it lists.
    const bool bClean = entries.Errors().m_Errors.size() == nReadErrors;
    // Has to follow the count above, which needs the full list. If the page ended with 2 read
    // errors and the walk met a third afterwards, 3 differs from 2: the listing is not kept, and
    // only the first 2 reach the log.
    entries.DropErrorsAfter(nPageErrors);
    // The stamps are taken anew only when the listing is otherwise fit to keep; the candidates are
    // moved, not copied, into it.
    if (bMayKeep && bClean && storedviews::TakeListingStamps(directory) == stamps)
        storedviews::KeepListing(directory, stamps, std::make_shared<storedviews::CDirectoryListing>(std::move(all)));
    entries.FlushScanErrorsToEventLog("DirScan");
}

// Kind 4.
void CountStoredDirectoryEntries(const storedviews::GenerationIds& ids, FileListGuiOnly_Response_Msg& answer)
{
    const int64_t* n = ids.n;
    storedviews::CStoredDirectoryEntries entries(n[0], n[1], n[2], n[3], n[4]);
    CApiError listError;
    if (!entries.OpenListing(0, listError)) {
        operframe::SetKeyFailure(answer.m_Error, "QVERR_FAILED_TO_GET_DIR_CONTENTS");
        entries.FlushScanErrorsToEventLog("DirScan");
        return;
    }
    std::unordered_set<int64_t> seen;
    // Counts ids without reading the entries, so the number can exceed what a directory listing
    // returns, which leaves unreadable entries out.
    entries.Walk(0, [&](const storedviews::SEntryCandidate& entry) {
        seen.insert(entry.nId);
        return true;
    });
    answer.m_Header.m_nField1 = static_cast<int64_t>(seen.size());
    entries.FlushScanErrorsToEventLog("DirScan");
}

// Kind 2.
void ReadLibraryFileInfo(const FileListGuiOnlyReq& ask, FileListGuiOnly_Response_Msg& answer)
{
    CApiError& error = answer.m_Error;
    // Conversion stops at the first character that is not part of a number; text with no leading
    // number gives 0, and the query then decides.
    const int64_t nPubId = std::strtoll(PathText(ask).c_str(), nullptr, 10);
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    {
        // The block ends the connection, statement and rows before the library file is read from
        // storage.
        operframe::CBodyDatabase connection;
        ApiDatabase* pDatabase = connection.Get(error);
        if (pDatabase == nullptr)
            return;
        ApiPreparedStatement query;
        query.m_sSQL = "SELECT account_id, box_id FROM public_files WHERE pub_id = :PubID";
        query.SetLong(":PubID", nPubId);
        std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            return;
        }
        // Next returns 0 when it has a row, so any other result means the library file's owner is
        // not known.
        if (rows->Next() != 0) {
            operframe::SetKeyFailure(error, "QVERR_FAILED_TO_GET_LIB_INFO", nPubId);
            return;
        }
        nAccountId = sysdb::ColumnLong(*rows, 0);
        nClientId = sysdb::ColumnLong(*rows, 1);
    }
    std::string sPath;
    g_sPathManager.GetIdDirName(sPath, nAccountId, nClientId, nPubId);
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    // The item is added only after this succeeds, so a failed read answers an error and no item.
    if (!LoadFileHeaderByPath(sPath, header, error, 0, nullptr))
        return;
    FileListGuiOnlyList& item = answer.m_Items.emplace_back();
    item.m_nField1 = static_cast<int32_t>(header.backupTime);
    item.m_nField2 = storeditems::FileTimeToUnix(header.modifyTimeLow, header.modifyTimeHigh);
    item.m_dField3 = static_cast<double>(header.fileSize);
    item.m_nField4 = static_cast<int32_t>(header.fileAttributes);
    item.m_nField5 = header.encryptionType;
    item.m_nField6 = header.compressionType;
    // Passing through uint32_t keeps a set top bit from turning the value negative: 0x80000000
    // travels as 2147483648.
    item.m_nField9 = static_cast<int64_t>(static_cast<uint32_t>(header.fileFlags));
    item.m_dField10 = static_cast<double>(header.userValue);
    item.m_dField11 = static_cast<double>(header.streamSize);
}

// Whether a failed library chain shows the library file damaged or gone
// (gone only while every storage location answers its probe); a read or
// lock error shows neither.
bool LibraryFileProvenBad(const CApiError& error)
{
    // Proven damage stands by itself; the storage locations are probed only for an absence, which
    // an unmounted location could also explain.
    if (IsProvenValidationDamage(error))
        return true;
    return IsStoredAbsence(error) && ProbeStorageLocations(*g_sPathManager.GetExtendFS(), nullptr);
}

// Kind 3.
void VerifyStoredGeneration(const storedviews::GenerationIds& ids, CApiError& error)
{
    const int64_t* n = ids.n;
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, n[0], n[1], n[2], n[3], n[4], n[5], n[6]);
    // The reader is held to the end of the function, because the delta scan below borrows it.
    storedviews::HeldReader pHolder = storedviews::OpenStoredGeneration(ids, sPath, error);
    if (!pHolder)
        return;
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    if (!ReadFileHeaderFromSharedReader(*pHolder, header, error)) {
        extendfs::AddPathText(error, sPath.c_str());
        return;
    }
    // Tested before the delta flag, and every path in this branch returns, so a link is judged by
    // its library chain alone.
    if ((header.fileFlags & extendfs::kFileFlagsLibrary) != 0) {
        CSimpleErrorHolder chain;
        if (ResolveLibraryLink(header.fileFlags, n[0], n[1], header.libraryLinkId, &chain,
                               extendfs::g_DefaultScanModeInfo))
            return;
        // The chain failed without giving a reason; the general key makes sure the check does not
        // look passed.
        if (chain.m_Errors.empty()) {
            operframe::SetKeyFailure(error, "QVERR_FAILED_TO_GET_LIB_INFO", header.libraryLinkId);
            return;
        }
        // The chain's first error is the answer, and it also decides below whether the library
        // file gets marked.
        error = chain.m_Errors.front();
        if (!LibraryFileProvenBad(error))
            return;
        // Gathered apart from the answer: a failure to mark is only logged and does not replace
        // the chain's error.
        CSimpleErrorHolder marking;
        InvalidatePublicFile(marking, header.libraryLinkId);
        for (const CApiError& failure : marking.m_Errors)
            LogApiError(failure, "", header.libraryLinkId, "");
        return;
    }
    // Masters are rebuilt as the deltas are: both are read through the chain.
    if ((header.fileFlags & extendfs::kFileFlagsDelta) != 0) {
        CDeltaRestorer restorer(&g_sPathManager);
        StoredFileKey key;
        key.nAccountId = n[0];
        key.nBoxId = n[1];
        key.nSetId = n[2];
        key.nApplicationId = n[3];
        key.nDirectoryId = n[4];
        key.nFileId = n[5];
        key.nGeneration = n[6];
        CApiError scanError;
        // The scan's error is taken over only on failure. The restorer gets a plain pointer to the
        // reader and is closed while pHolder still owns it.
        if (!ScanRestorerStream(restorer, key, scanError, pHolder.get()))
            error = scanError;
        restorer.Close();
    }
}

// Kind 3 checks (and may invalidate): a data operator's or the
// administrator's.
bool MayVerify(Api_Server_Manager* pDispatcher, CApiError& error)
{
    // Gives null for any other kind of connection, which is then refused like an operator who is
    // not logged in.
    auto* pOperator = dynamic_cast<COperatorServerManager*>(pDispatcher);
    const int32_t nAllowed = COperatorServerManager::kRoleDataOperator | COperatorServerManager::kRoleAdministrator;
    // Either of the two roles is enough.
    if (pOperator != nullptr && pOperator->IsLoggedIn() && (pOperator->GetRoleBits() & nAllowed) != 0)
        return true;
    operframe::SetKeyFailure(error, "QVERR_USER_NOT_ALLOWED_OPERATION");
    return false;
}

} // namespace
} // namespace operfilelist

// Always returns 0; success or failure is told by the response's error.
int OperOnFileListGuiOnly(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace operfilelist;
    auto* pAsk = dynamic_cast<FileListGuiOnly_Request_Msg*>(pRequest);
    auto* pAnswer = dynamic_cast<FileListGuiOnly_Response_Msg*>(pResponse);
    // Also reached when there is no response at all, hence the check before the error is written.
    if (pAsk == nullptr || pAnswer == nullptr || nOperation != 0) {
        if (pResponse != nullptr)
            operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    const FileListGuiOnlyReq& ask = pAsk->m_Header;
    CApiError& error = pAnswer->m_Error;
    storedviews::GenerationIds ids;
    switch (ask.m_nKind) {
    case kListGenerations:
        if (ParsePath(PathText(ask), kFileNumbers, ids, error))
            ListFileGenerations(ask, ids, *pAnswer);
        break;
    case kListDirectory:
        if (ParsePath(PathText(ask), kDirectoryNumbers, ids, error))
            ListStoredDirectory(ask, ids, *pAnswer);
        break;
    case kLibraryHeader: ReadLibraryFileInfo(ask, *pAnswer); break;
    case kVerifyGeneration:
        // The role is checked first, so an operator without it gets that refusal even when the
        // path is malformed too.
        if (MayVerify(pDispatcher, error) && ParsePath(PathText(ask), kGenerationNumbers, ids, error))
            VerifyStoredGeneration(ids, error);
        break;
    case kCountEntries:
        if (ParsePath(PathText(ask), kDirectoryNumbers, ids, error))
            CountStoredDirectoryEntries(ids, *pAnswer);
        break;
    default: operframe::SetInvalidOperation(error); break;
    }
    return 0;
}
