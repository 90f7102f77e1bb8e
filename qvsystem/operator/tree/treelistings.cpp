// The client tree's listings: customers and clients, a client's backup sets,
// a set's top two item levels.
#include "qvsystem/operator/tree/treelistings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "api/eventlog.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operframe.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/setheaderflag.h"
#include "system/stores/storedheaderreaders.h"
#include "util/setname.h"

namespace {

constexpr int32_t kDeleteLockInForce = 1;
// This is 0x80 moved up 16 bits, the place that bit 0x80 of the customer's flag column has in the
// combined status.
constexpr int32_t kAccountLockedBit = 0x800000;
constexpr int32_t kClientLockedFlag = 0x80;
// Bits taken out of a set's type before it is shown: 0x1004 becomes 4.
constexpr uint64_t kSetTypeOtherBits = 0xF000;

const char* OrderClause(int nOrder)
{
    switch (nOrder) {
    case 0:
        return " ORDER BY b.qvbox_snum";
    case 1:
        return " ORDER BY c.company_name";
    case 5:
        return " ORDER BY c.company_name, b.qvbox_snum";
    case 6:
        return " ORDER BY c.account_num";
    // Also serves -1, the order ListTreeCustomersDefault asks for: by account, then by client
    // number.
    default:
        return " ORDER BY c.account_num, b.qvbox_snum";
    }
}

std::string KeyText(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_sText;
}

void PutLE32(char* pOut, int64_t nValue)
{
    // Keeps the low 32 bits. The shifts give the same bytes on any machine: 0x01020304 is written
    // as 04 03 02 01.
    const auto n = static_cast<uint32_t>(nValue);
    for (int i = 0; i < 4; ++i)
        pOut[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
}

// "name (computer)" becomes "name\computer": the last "(" a backslash, the
// final ")" dropped.  False when the name is not of that form.
bool ConvertParenthesisedName(std::string& sName)
{
    if (sName.empty() || sName.back() != ')')
        return false;
    const size_t nOpen = sName.rfind('(');
    // Both tests come before the first change, so a refused name is left untouched. The last
    // bracket counts: "a(b)(pc1)" becomes "a(b)\pc1".
    if (nOpen == std::string::npos)
        return false;
    sName[nOpen] = '\\';
    sName.pop_back();
    return true;
}

// Saves the converted name of the set's root description, under the set's
// exclusive lock taken without waiting: a set in use is left as it is.  The
// description is read again under the lock, so a change made meanwhile is
// kept.
void SaveConvertedName(int64_t nAccountId, int64_t nClientId, int64_t nSetId, const std::string& sSetPath,
                       const std::string& sOwner)
{
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError lockError;
    // The lock needs an owner's name, so an empty one is replaced by "QvTree". A refusal is not
    // reported, as the listing shows the converted name either way.
    if (!GetQvDirector().LockBackupSetNow(nAccountId, nClientId, nSetId, kLockModeReadWrite,
                                          kTreeDescriptionLockType, sOwner.empty() ? "QvTree" : sOwner, pLock,
                                          lockError))
        return;
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError error;
    // The conversion is tried again on what was just read: if someone else has already converted
    // the name, nothing is written.
    if (!desc.Load(sSetPath, error) || !ConvertParenthesisedName(desc.text1))
        return;
    // An error here is dropped. The stored name then keeps its old form, and the next listing of
    // the client tries again.
    desc.Save(sSetPath, error);
}

} // namespace

void ListTreeCustomers(QvTree_Response_Msg& response, int nOrder)
{
    ApiPreparedStatement query;
    // The outer joins keep a customer without clients as one row with empty client columns. Lock
    // la is the account's own (no box id) and lb the client's; COALESCE turns a missing lock into
    // state 0.
    query.m_sSQL = "SELECT c.account_num, b.qvbox_snum, c.company_name,  b.description, b.box_id, c.account_id, "
                   "c.status,  b.status, b.flags, b.type, c.flag,  COALESCE(la.state, 0), COALESCE(lb.state, 0) "
                   "FROM customer c LEFT JOIN qvbox b ON c.account_num = b.account_num  LEFT JOIN delete_lock lb "
                   "ON lb.box_id = b.box_id AND lb.state = :ActiveLocked LEFT JOIN delete_lock la ON "
                   "la.account_id = c.account_id AND la.box_id IS NULL AND la.state = :ActiveLocked";
    // The order is chosen from fixed clauses by number, so no request text gets into the
    // statement.
    query.m_sSQL += OrderClause(nOrder);
    query.SetLong(":ActiveLocked", kDeleteLockInForce);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, response.m_Error);
    if (!rows)
        return;
    response.m_Header.m_nValue = 0;
    response.m_Header.m_sText.clear();
    while (rows->Next() == 0) {
        QvTreeList& row = response.m_Items.emplace_back();
        // Two columns share one number: the status in the low 16 bits, the customer's flag in the
        // high 16. Status 3 with flag 1 gives 0x10003, and a lock on the account makes it
        // 0x810003.
        int32_t nCustomer = static_cast<int32_t>(sysdb::ColumnLong(*rows, 6) & 0xFFFF) |
                            static_cast<int32_t>(static_cast<uint32_t>(sysdb::ColumnLong(*rows, 10)) << 16);
        if (sysdb::ColumnLong(*rows, 11) == kDeleteLockInForce)
            nCustomer |= kAccountLockedBit;
        int32_t nFlags = static_cast<int32_t>(sysdb::ColumnLong(*rows, 8));
        // A lock on the client shows in the client's flags; one on the whole account shows only in
        // the customer status above.
        if (sysdb::ColumnLong(*rows, 12) == kDeleteLockInForce)
            nFlags |= kClientLockedFlag;
        row.m_nAccountID = sysdb::ColumnLong(*rows, 5);
        row.m_nCustomerStatus = nCustomer;
        row.m_nClientStatus = static_cast<int32_t>(sysdb::ColumnLong(*rows, 7));
        row.m_nClientFlags = nFlags;
        row.m_sCompany = sysdb::ColumnText(*rows, 2);
        row.m_sBoxSnum = sysdb::ColumnText(*rows, 1);
        row.m_sAccountNum = sysdb::ColumnText(*rows, 0);
        row.m_sDescription = sysdb::ColumnText(*rows, 3);
        row.m_nClientID = sysdb::ColumnLong(*rows, 4);
        row.m_nClientType = static_cast<int32_t>(sysdb::ColumnLong(*rows, 9));
    }
}

void ListTreeCustomersDefault(QvTree_Response_Msg& response)
{
    ListTreeCustomers(response, -1);
}

void FillTreeSyncState(const CDirDesc& desc, QvTreeList& row)
{
    // The block is the encoded statistics, then the sync time and headerValue2 as four bytes each,
    // low byte first. Its parts lie at fixed offsets, so a change in their order or size changes
    // what the console reads.
    unsigned char stats[CDirStats::kLongSize] = {};
    desc.stats.Encode(stats, true);
    std::memcpy(row.m_Field11, stats, sizeof(stats));
    PutLE32(row.m_Field11 + CDirStats::kLongSize, desc.syncTime);
    PutLE32(row.m_Field11 + CDirStats::kLongSize + 4, desc.headerValue2);
    row.m_nField11Length = CDirStats::kLongSize + 8;
}

void ListTreeBackupSets(const std::string& sClientNumber, QvTree_Response_Msg& response, const std::string& sOwner)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_id, b.box_id FROM customer c, qvbox b WHERE c.account_num = b.account_num AND "
                   "b.qvbox_snum = :Num";
    query.SetString(":Num", sClientNumber);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, response.m_Error);
    if (!rows)
        return;
    if (rows->Next() != 0) {
        operframe::SetKeyFailure(response.m_Error, "QVERR_FAILED_TO_GET_QVBOX_INFO", sClientNumber);
        return;
    }
    const int64_t nAccountId = sysdb::ColumnLong(*rows, 0);
    const int64_t nClientId = sysdb::ColumnLong(*rows, 1);
    // The two ids are all that is needed, so the query's result is freed before the walk through
    // the storage.
    rows.reset();

    response.m_Items.clear();
    const std::string sUnknown = KeyText("STATUS_UNKNOWN");
    CSimpleErrorHolder walkErrors;
    auto pSets = g_sPathManager.NewDirectoryIterator(&walkErrors, nAccountId, nClientId);
    int64_t nSetId = 0;
    while (pSets && pSets->Next(&nSetId, nullptr)) {
        QvTreeList& row = response.m_Items.emplace_back();
        char szPath[96];
        // Three numbers of at most 20 characters, two backslashes and the end mark need 63 bytes,
        // so the text is not cut.
        std::snprintf(szPath, sizeof(szPath), "%lld\\%lld\\%lld", static_cast<long long>(nAccountId),
                      static_cast<long long>(nClientId), static_cast<long long>(nSetId));
        row.m_sDescription = szPath;
        row.m_nClientID = nSetId;
        // The number and the "unknown" texts are set first, so that a set whose description cannot
        // be loaded still appears in the list.
        row.m_sCompany = std::to_string(nSetId);
        row.m_sBoxSnum = sUnknown;
        row.m_sAccountNum = sUnknown;

        std::string sSetPath;
        g_sPathManager.GetSetPath(sSetPath, nAccountId, nClientId, nSetId);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError loadError;
        if (!desc.Load(sSetPath, loadError))
            continue;
        // For a set the row's fields change their use: the account id field holds the
        // description's flags and the customer status its type.
        row.m_nAccountID = static_cast<int64_t>(desc.flags);
        row.m_nCustomerStatus = static_cast<int32_t>(static_cast<uint64_t>(desc.headerValue3) & ~kSetTypeOtherBits);
        std::string sName = desc.text1;
        // Works on a copy, so the row shows the converted name whether or not it can be saved.
        if (ConvertParenthesisedName(sName))
            SaveConvertedName(nAccountId, nClientId, nSetId, sSetPath, sOwner);
        SplitSetName(sName, row.m_sCompany, row.m_sBoxSnum, row.m_sAccountNum);
        FillTreeSyncState(desc, row);
    }
    // Errors of the walk go to the event log and not into the answer, so the sets found are still
    // listed. The type is split for the log: 0x0203 gives 1 from bits 8 to 10, less one, and 3
    // from the low byte.
    for (const CApiError& error : walkErrors.m_Errors)
        AddEventLog(((error.m_nType >> 8) & 7) - 1, error.m_nType & 0xFF, error.m_nNumber, error.m_sText.c_str(), "",
                    0, "");
}

void FillTreeItemRow(int64_t nItemId, bool bFileFlag, const CDirDesc& entry, QvTreeList& row)
{
    // Only the low 16 bits count, with their sign: 0x10004 is kind 4, and the -1 of an item
    // without an entry stays -1 and gets no prefix.
    const int32_t nKind = static_cast<int16_t>(entry.headerValue3);
    row.m_nAccountID = nItemId;
    // Tells the two levels apart: 0 for an item, 1 for a sub-item.
    row.m_nClientStatus = 0;
    row.m_nClientType = bFileFlag ? 1 : 0;
    row.m_nCustomerStatus = nKind;
    std::string sName = entry.text1;
    const char* pszPrefix = "";
    switch (nKind) {
    case 1:
        pszPrefix = "Registry on ";
        break;
    case 2:
        pszPrefix = "Bindery on ";
        break;
    case 3:
        pszPrefix = "NDS on ";
        break;
    case 7:
        pszPrefix = "Service Database on ";
        break;
    case 8:
        pszPrefix = "System State on ";
        break;
    case 4: {
        const size_t nMark = sName.find('?');
        // Only the first question mark is replaced, so the name keeps its length.
        if (nMark != std::string::npos)
            sName[nMark] = '-';
        break;
    }
    default:
        break;
    }
    row.m_sCompany = pszPrefix + sName;
}

// Fills the row of a second-level item, whose stored name repeats its parent's. The parent's part
// is cut off, by its length for kind 4 and at the first backslash otherwise.
void FillTreeSubItemRow(int64_t nItemId, int64_t nSubItemId, int nPrefixLength, bool bFileFlag,
                        const CDirDesc& entry, QvTreeList& row)
{
    const int32_t nKind = static_cast<int16_t>(entry.headerValue3);
    row.m_nAccountID = nItemId;
    row.m_nClientID = nSubItemId;
    row.m_nCustomerStatus = nKind;
    row.m_nClientStatus = 1;
    row.m_nClientType = bFileFlag ? 1 : 0;
    std::string sName = entry.text1;
    if (nKind == 4) {
        const size_t nMark = sName.find('?');
        if (nMark != std::string::npos)
            sName[nMark] = '-';
        const size_t nOpen = sName.find('[');
        const size_t nClose = sName.find(']');
        // The first bracketed part is dropped with its brackets: "Server\db[x]" becomes
        // "Server\db". A "]" standing before the "[" leaves the name whole.
        if (nOpen != std::string::npos && nClose != std::string::npos && nOpen <= nClose)
            sName.erase(nOpen, nClose - nOpen + 1);
        // A negative length means the parent's entry was not found; the name is then cut at its
        // first backslash like the other kinds.
        if (nPrefixLength >= 0) {
            // One more than the parent's length, for the separator: parent "Server" (6) and
            // "Server\db" skip 7 and leave "db".
            const size_t nSkip = static_cast<size_t>(nPrefixLength) + 1;
            // A name shorter than the skip gives an empty text, where substr would throw.
            row.m_sCompany = nSkip <= sName.size() ? sName.substr(nSkip) : std::string();
            return;
        }
    }
    // Cut at the first backslash only: "C:\docs\x" leaves "docs\x", and a name without one leaves
    // an empty text.
    const size_t nSlash = sName.find('\\');
    row.m_sCompany = nSlash != std::string::npos ? sName.substr(nSlash + 1) : std::string();
}

void ListTreeSetItems(const QvTree_Request_Msg& request, QvTree_Response_Msg& response)
{
    const std::string& sText = request.m_Header.m_sText;
    if (sText.size() > kTreeSetPathLimit) {
        operframe::SetKeyFailure(response.m_Error, "QVERR_FAILED_TO_PARSE_PATH");
        return;
    }
    const bool bFileFlag = ReadSetFileFlag(sText);
    const char cSeparator = platformfs::GetCharSeparator();
    const size_t nFirst = sText.find(cSeparator);
    const size_t nSecond = nFirst == std::string::npos ? std::string::npos : sText.find(cSeparator, nFirst + 1);
    if (nSecond == std::string::npos) {
        operframe::SetKeyFailure(response.m_Error, "QVERR_FAILED_TO_PARSE_PATH");
        // Adds the part where the parse stopped: "12" is given back whole, and "12/34" gives "34".
        response.m_Error.AddErrorText(nFirst == std::string::npos ? sText.c_str() : sText.c_str() + nFirst + 1);
        return;
    }
    // strtoll stops at the separator, so the parts need not be cut out; text after the set's
    // number is passed over.
    const int64_t nAccountId = std::strtoll(sText.c_str(), nullptr, 10);
    const int64_t nClientId = std::strtoll(sText.c_str() + nFirst + 1, nullptr, 10);
    const int64_t nSetId = std::strtoll(sText.c_str() + nSecond + 1, nullptr, 10);
    // Only a set's own ids name stored data; anything else would walk
    // another level of the storage.
    if (nAccountId <= 0 || nClientId <= 0 || nSetId <= 0) {
        operframe::SetKeyFailure(response.m_Error, "QVERR_FAILED_TO_PARSE_PATH");
        response.m_Error.AddErrorText(sText.c_str());
        return;
    }

    CDirStore store(nAccountId, nClientId, nSetId, &g_sPathManager);
    CApiError storeError;
    // The load error is not reported. Entries that then cannot be found show as unknown items on
    // the first level and are left out on the second.
    store.Load(storeError, CDirStore::MODE_READ);
    CDiscardingErrorHolder walkErrors;
    auto pItems = g_sPathManager.NewDirectoryIterator(&walkErrors, nAccountId, nClientId, nSetId);
    int64_t nItem = 0;
    while (pItems && pItems->Next(&nItem, nullptr)) {
        CDirDesc entry(g_sPathManager.GetExtendFS());
        CApiError entryError;
        int nPrefixLength = -1;
        if (store.GetEntry(nItem, 0, entry, entryError)) {
            nPrefixLength = static_cast<int>(entry.text1.size());
        } else {
            // Emptied first, so nothing of the failed read shows. The name put in carries the
            // item's number, and the kind -1 matches none of the prefixes.
            entry.Clear();
            entry.text1 = CTranslatedLocalizedString("QVERR_UNKNOWN_FILENAME", CFormattableData(nItem)).m_sText;
            entry.headerValue3 = -1;
        }
        // An item's row comes directly before those of its sub-items, whose account id field
        // repeats the item's id.
        FillTreeItemRow(nItem, bFileFlag, entry, response.m_Items.emplace_back());
        auto pSubItems = g_sPathManager.NewDirectoryIterator(&walkErrors, nAccountId, nClientId, nSetId, nItem);
        int64_t nSubItem = 0;
        while (pSubItems && pSubItems->Next(&nSubItem, nullptr)) {
            CDirDesc subEntry(g_sPathManager.GetExtendFS());
            // The row is added only once the entry is found, so a miss leaves no empty row behind.
            if (store.GetEntry(nItem, nSubItem, subEntry, entryError))
                FillTreeSubItemRow(nItem, nSubItem, nPrefixLength, bFileFlag, subEntry,
                                   response.m_Items.emplace_back());
        }
    }
}

bool ReadSetFileFlag(const std::string& sSetPath)
{
    long nAccountId = 0;
    long nClientId = 0;
    long nSetId = 0;
    // A text without three ids above 0 answers true and no set header is read. ListTreeSetItems
    // calls this before its own checks, which then refuse such ids.
    if (std::sscanf(sSetPath.c_str(), platformfs::GetFormat(3, 0).c_str(), &nAccountId, &nClientId, &nSetId) != 3 ||
        nAccountId <= 0 || nClientId <= 0 || nSetId <= 0)
        return true;
    return ReadSetHeaderFlag(nAccountId, nClientId, nSetId);
}
