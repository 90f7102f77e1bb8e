/*
 * Holds the record of one standby machine and answers questions about it from vuv_machines and
 * vuv_disks. Disk look-ups first find the machine's vm_id by the set's vbs_id and the directory
 * id, then search by that id and the file id; ordering by id makes the lowest row decide when
 * several match. The free functions read columns of the set's vuv_vbs row, format the time suffix
 * of standby names and pick the most frequent text of a result.
 */
#include "activity/vdractivity/vdrvirtualmachine.h"

#include <string.h>
#include <time.h>

#include <map>
#include <memory>

#include "activity/vdractivity/vdrsecrets.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "vuv/vuvpaths.h"

namespace vdrvirtualmachine {
namespace {

constexpr size_t kStandbyNameMax = 80;
constexpr const char kStandbyPrefix[] = "RVDR_";

// The value of the set's vuv_vbs row's column (by client and request) into
// nOut, 0 when there is no row.
bool ReadVbsColumn(const char* pszSQL, int64_t nClientId, int64_t nRequestId, int64_t& nOut, CApiError& error)
{
    // Cleared first, so nOut is 0 after a failure too; only the return value tells a failed
    // statement from a missing row.
    nOut = 0;
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    query.SetLong(":BoxID", nClientId);
    query.SetLong(":ReqID", nRequestId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() == 0)
        nOut = sysdb::ColumnLong(*rows, 0);
    return true;
}

}  // namespace
}  // namespace vdrvirtualmachine

using namespace vdrvirtualmachine;

CVDRVirtualMachine::CVDRVirtualMachine(CBasicPathManager* pPathManager) : m_pPathManager(pPathManager) {}

// Members are copied one by one, so a field added to the class is missing from copies until it
// gets a line here.
CVDRVirtualMachine& CVDRVirtualMachine::operator=(const CVDRVirtualMachine& other)
{
    if (this != &other) {
        // Wiped before the assignment, which may free the old buffer with its bytes still in it.
        // The self-test above is needed because this wipe would otherwise destroy the text about
        // to be copied.
        WipeVDRSecret(m_sHostPassword);
        m_pPathManager = other.m_pPathManager;
        m_nServerId = other.m_nServerId;
        m_nHostId = other.m_nHostId;
        m_nApplId = other.m_nApplId;
        m_nDirId = other.m_nDirId;
        m_nConfigId = other.m_nConfigId;
        m_nGeneration = other.m_nGeneration;
        m_sDatacenter = other.m_sDatacenter;
        m_sHost = other.m_sHost;
        m_sFolder = other.m_sFolder;
        m_nDiskCount = other.m_nDiskCount;
        m_sServerAddress = other.m_sServerAddress;
        m_nServerPort = other.m_nServerPort;
        m_sHostAddress = other.m_sHostAddress;
        m_sHostUser = other.m_sHostUser;
        m_sHostPassword = other.m_sHostPassword;
        m_Disks = other.m_Disks;
        m_sName = other.m_sName;
        m_nFlags = other.m_nFlags;
        m_nLastGeneration = other.m_nLastGeneration;
        m_nPowerOnPriority = other.m_nPowerOnPriority;
        m_nVbsId = other.m_nVbsId;
        m_nVmId = other.m_nVmId;
        m_nState = other.m_nState;
        m_bConfigKind = other.m_bConfigKind;
        m_HostError = other.m_HostError;
    }
    return *this;
}

CVDRVirtualMachine::~CVDRVirtualMachine()
{
    WipeVDRSecret(m_sHostPassword);
}

void CVDRVirtualMachine::SetFolder(const std::string& sFolder)
{
    // The root folder is kept as an empty text. Only an exact "/" is changed; "/vm" stays as it
    // is.
    m_sFolder = sFolder == "/" ? std::string() : sFolder;
}

void CVDRVirtualMachine::SetHostPassword(const std::string& sPassword)
{
    // sPassword must not refer to m_sHostPassword itself, as the wipe would empty it before the
    // copy.
    WipeVDRSecret(m_sHostPassword);
    m_sHostPassword = sPassword;
}

int64_t CVDRVirtualMachine::GetVmId(int64_t nVbsId, CApiError& error) const
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT vm_id FROM vuv_machines WHERE vbs_id = :VbsID AND dir_id = :DirID ORDER BY vm_id";
    query.SetLong(":VbsID", nVbsId);
    query.SetLong(":DirID", m_nDirId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    // Gives 0 both for a failed query and for no row; a caller that needs the difference has to
    // look at error.
    if (!rows || rows->Next() != 0)
        return 0;
    return sysdb::ColumnLong(*rows, 0);
}

// Finds the vm_id afresh on each call and, being const, does not keep it. A failed query, an
// unknown machine and an unknown disk all give 0.
int64_t CVDRVirtualMachine::GetDiskLastGen(int64_t nFileId) const
{
    CApiError error;
    const int64_t nVmId = GetVmId(m_nVbsId, error);
    if (nVmId == 0)
        return 0;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT last_gen FROM vuv_disks WHERE vm_id = :VmID AND file_id = :FileID ORDER BY disk_id";
    query.SetLong(":VmID", nVmId);
    query.SetLong(":FileID", nFileId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows || rows->Next() != 0)
        return 0;
    return sysdb::ColumnLong(*rows, 0);
}

bool CVDRVirtualMachine::GetDiskDatastore(int64_t nFileId, std::string& sDatastore)
{
    CApiError error;
    // The id is looked up once and kept in m_nVmId, where 0 means not known yet, so a failed
    // look-up is tried again on the next call.
    if (m_nVmId == 0)
        m_nVmId = GetVmId(m_nVbsId, error);
    if (m_nVmId == 0)
        return false;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT datastore FROM vuv_disks WHERE vm_id = :VmID AND file_id = :FileID ORDER BY disk_id";
    query.SetLong(":VmID", m_nVmId);
    query.SetLong(":FileID", nFileId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    // A known machine without a row for this disk still gives true, with sDatastore left as it
    // was.
    if (rows->Next() == 0)
        sDatastore = sysdb::ColumnText(*rows, 0);
    return true;
}

// Compares the machine row's last_gen with the generation asked for, then each disk's. bAllDisks
// is written only when the result is true, so it must not be read after false.
bool CVDRVirtualMachine::IsGenerationRestored(int64_t nGeneration, bool& bAllDisks, CApiError& error) const
{
    if (m_nVbsId == 0)
        return false;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT last_gen FROM vuv_machines WHERE vbs_id = :VbsID AND appl_id = :ApplID AND dir_id = :DirID "
                   "ORDER BY vm_id";
    query.SetLong(":VbsID", m_nVbsId);
    query.SetLong(":ApplID", m_nApplId);
    query.SetLong(":DirID", m_nDirId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows || rows->Next() != 0)
        return false;
    if (sysdb::ColumnLong(*rows, 0) != nGeneration)
        return false;
    // The machine's rows are released before the loop, whose disk look-ups run statements of their
    // own.
    rows.reset();
    bAllDisks = true;
    // With the machine and one disk at generation 12 and another disk at 11, asking for 12 gives
    // true with bAllDisks false. An empty disk list leaves bAllDisks true.
    for (const VuvDiskEntry& disk : m_Disks) {
        if (GetDiskLastGen(disk.m_nFileId) != nGeneration)
            bAllDisks = false;
    }
    return true;
}

// Uses the part of the name after its last slash: "Prod/web01" becomes "RVDR_web01", followed by
// the time suffix when one is asked for.
std::string CVDRVirtualMachine::GetStandbyName(bool bSuffix, int64_t nTime) const
{
    const size_t nSlash = m_sName.rfind('/');
    std::string sBase = kStandbyPrefix + (nSlash == std::string::npos ? m_sName : m_sName.substr(nSlash + 1));
    const std::string sSuffix = bSuffix ? FormatStandbyTimeSuffix(nTime) : std::string();
    // Only the base is shortened, so the time stays whole: a 16-byte suffix leaves 64 bytes for
    // prefix and name. The limit counts bytes, not characters.
    if (sBase.size() + sSuffix.size() > kStandbyNameMax)
        sBase.resize(kStandbyNameMax - sSuffix.size());
    return sBase + sSuffix;
}

std::string CVDRVirtualMachine::GetInventoryPath() const
{
    // Empty parts keep their separators, so the path of a machine in the root folder ends in one.
    return ToForwardSlashes(m_sHostAddress + "\\" + m_sDatacenter + "\\" + m_sFolder);
}

// The flags follow from position, so this has to run again after disks are added, removed or
// reordered. A single disk is both first and last.
void CVDRVirtualMachine::MarkFirstAndLastDisk()
{
    for (size_t i = 0; i < m_Disks.size(); ++i) {
        m_Disks[i].m_bFirstDisk = i == 0;
        m_Disks[i].m_bLastDisk = i + 1 == m_Disks.size();
    }
}

std::string FormatStandbyTimeSuffix(int64_t nTime)
{
    struct tm local = {};
    // Local time to the minute: two names made for one machine within the same minute get the same
    // suffix.
    PlatformLocalTime(static_cast<long>(nTime), &local);
    char szText[64] = {};
    strftime(szText, sizeof szText, "_%Y-%m-%d-%H%M", &local);
    return szText;
}

// The account id plays no part; the row is found by client and request id alone.
bool GetPowerOnPriorityDelay(int64_t /*nAccountId*/, int64_t nClientId, int64_t nRequestId, int64_t& nDelay,
                             CApiError& error)
{
    return ReadVbsColumn("SELECT poweronprio_delay FROM vuv_vbs WHERE box_id = :BoxID AND req_id = :ReqID",
                         nClientId, nRequestId, nDelay, error);
}

bool GetVuvVbsId(int64_t /*nAccountId*/, int64_t nClientId, int64_t nRequestId, int64_t& nVbsId, CApiError& error)
{
    return ReadVbsColumn("SELECT vbs_id FROM vuv_vbs WHERE box_id = :BoxID AND req_id = :ReqID", nClientId,
                         nRequestId, nVbsId, error);
}

std::string MostFrequentText(ApiResultSet& rows)
{
    std::map<std::string, int64_t> counts;
    // Reads the rows to their end, so the caller cannot use them afterwards. Empty texts are
    // counted like others, so an empty result may be the winner or mean no rows.
    while (rows.Next() == 0)
        ++counts[sysdb::ColumnText(rows, 0)];
    std::string sBest;
    int64_t nBest = 0;
    // The map runs in byte order: the first text of the highest count wins.
    for (const auto& entry : counts) {
        // The strict comparison keeps the earlier text on a tie: b, a, b, a counts two each and
        // gives a.
        if (entry.second > nBest) {
            sBest = entry.first;
            nBest = entry.second;
        }
    }
    return sBest;
}
