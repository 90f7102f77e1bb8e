/*
 * Turns a machine's configuration document into a list of member files, finds each in the stored
 * set and derives its path on the host. SetDocument builds the entries and MapStoredFiles the map
 * from file id to location; RefOf joins the two into the reference that the presence and size
 * checks open. Host paths start from TailOf, which picks the metadata or the data rule, and both
 * CheckHostPaths and GetTargetPath judge that same tail. Pointers handed out by FindEntry and
 * FindMissingFiles lead into the entry list, so a new SetDocument call ends their validity.
 */
#include "activity/vdractivity/hyperv/hypervmachinefiles.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "activity/vdractivity/vdrstoredconfig.h"
#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/vuvinventorymessages.h"
#include "platform/platform.h"
#include "qvlocale/keyerror.h"
#include "system/stores/filestore.h"
#include "system/stores/vsscompinfo.h"
#include "vuv/vuvlink.h"

namespace hypervmachinefiles {
namespace {

constexpr int32_t kKeyType = 0x301;
constexpr int32_t kInfoRemove = 1;
constexpr int32_t kInfoList = 2;

// Changes bytes in place and keeps the length, so an offset found in the lowered copy also fits
// the original string; GetHostRelativePath depends on that. The unsigned char parameter keeps
// bytes from 0x80 up out of tolower as negative values, which would be undefined.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The part after the last ".", lower case; empty without a ".".
std::string Extension(const std::string& sName, bool& bHasDot)
{
    // Searches the whole path, not just the last component: "C:\a.vhd\disk" gives "vhd\disk",
    // which equals none of the extensions compared by the callers.
    const size_t nDot = sName.rfind('.');
    // Tells "name." from "name", since both give an empty extension.
    bHasDot = nDot != std::string::npos;
    return bHasDot ? Lower(sName.substr(nDot + 1)) : std::string();
}

bool IsReservedChar(char c)
{
    // strchr also finds the terminating zero of its string, so a zero byte has to be excluded
    // explicitly.
    return strchr("<>:\"/\\|?*", c) != nullptr && c != '\0';
}

bool HasControlChar(const std::string& s)
{
    // Compared as unsigned char: with a signed char the bytes of non-ASCII text would be negative
    // and count as below 0x20.
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Only dots and blanks (".", "..", "..." and the like): names the host's
// file system resolves to the folder itself or its parent.
bool IsDotsOnly(const std::string& s)
{
    // An empty string gives false here, so callers that must refuse it test for it themselves.
    return !s.empty() && s.find_first_not_of(". ") == std::string::npos;
}

// The last path component (after the last backslash; the whole path
// without one).
std::string BaseName(const std::string& sPath)
{
    const size_t nSlash = sPath.rfind('\\');
    return nSlash == std::string::npos ? sPath : sPath.substr(nSlash + 1);
}

}  // namespace
}  // namespace hypervmachinefiles


bool IsHyperVMetadataFile(int64_t nFlags)
{
    // Either bit is enough: 0x80 alone gives true, 0x10 alone gives false.
    return (nFlags & (kHyperVFileMetadata | kHyperVFileMetadataOther)) != 0;
}

bool IsHyperVIncrementalFile(int64_t nFlags)
{
    // Needs 0x08 itself: 0x18 is incremental, while 0x90 is a metadata file but not an incremental
    // one.
    return (nFlags & kHyperVFileMetadata) != 0 && (nFlags & (kHyperVFileIncrementalA | kHyperVFileIncrementalB)) != 0;
}

bool IsVirtualDiskFileName(const std::string& sName)
{
    bool bHasDot = false;
    const std::string sExtension = hypervmachinefiles::Extension(sName, bHasDot);
    return bHasDot && (sExtension == "vhd" || sExtension == "avhd" || sExtension == "vhdx" || sExtension == "avhdx");
}

void GetHostRelativePath(const std::string& sSourcePath, std::string& sRelative)
{
    // Drops the source folder, so "D:\vm\a\disk.vhdx" becomes "\Virtual Hard Disks\disk.vhdx".
    // Images of the same name from different folders would meet at one path; the machine thread's
    // CheckDuplicateDisks ends the restore in that case.
    if (IsVirtualDiskFileName(sSourcePath)) {
        sRelative = "\\Virtual Hard Disks\\" + hypervmachinefiles::BaseName(sSourcePath);
        return;
    }
    const std::string sLower = hypervmachinefiles::Lower(sSourcePath);
    const size_t nMachines = sLower.rfind("\\virtual machines\\");
    const size_t nSnapshots = sLower.rfind("\\snapshots\\");
    if (nMachines != std::string::npos || nSnapshots != std::string::npos) {
        // npos is the largest size_t value, so a plain maximum of both offsets would choose the
        // marker that was not found. With "D:\VMs\Virtual Machines\x\Snapshots\a.bin" the later
        // marker wins and the result is "\Snapshots\a.bin".
        size_t nFrom = nMachines;
        if (nFrom == std::string::npos || (nSnapshots != std::string::npos && nSnapshots > nFrom))
            nFrom = nSnapshots;
        sRelative = sSourcePath.substr(nFrom);
        return;
    }
    const size_t nLast = sSourcePath.rfind('\\');
    // A backslash at offset 0 has nothing before it, and nLast - 1 would wrap around to npos and
    // search the whole string again.
    if (nLast == std::string::npos || nLast == 0) {
        sRelative = sSourcePath;
        return;
    }
    // "D:\vm\conf\a.bin" gives "\conf\a.bin". "D:\a.bin" has a single backslash and stays whole;
    // its ":" then makes IsRefusedHostTail refuse it.
    const size_t nSecond = sSourcePath.rfind('\\', nLast - 1);
    sRelative = nSecond == std::string::npos ? sSourcePath : sSourcePath.substr(nSecond);
}

std::string GetHyperVMetadataTail(const std::string& sSourcePath)
{
    std::string sPath = sSourcePath;
    const size_t nMark = sPath.find(".VM ");
    if (nMark != std::string::npos) {
        // Backslashes after the mark are replaced too, and this must happen before the last
        // backslash is searched. "C:\x\Backup.VM a\b.xml" becomes "C:\x\Backup.VM a_b.xml" and
        // gives "\Backup.VM a_b.xml"; cutting first would leave just "\b.xml".
        for (size_t i = nMark; i < sPath.size(); ++i) {
            if (hypervmachinefiles::IsReservedChar(sPath[i]))
                sPath[i] = '_';
        }
    }
    const size_t nSlash = sPath.rfind('\\');
    return nSlash == std::string::npos ? sPath : sPath.substr(nSlash);
}

// Replaces one character by one and leaves dots, blanks and control characters alone, which is why
// CheckHostPaths and GetTargetPath test the display name for those separately.
std::string HyperVFolderName(const std::string& sDisplayName)
{
    std::string sName = sDisplayName;
    for (char& c : sName) {
        if (hypervmachinefiles::IsReservedChar(c))
            c = '_';
    }
    return sName;
}

bool IsRefusedHostTail(const std::string& sTail)
{
    if (sTail.empty() || hypervmachinefiles::HasControlChar(sTail) || sTail.find(':') != std::string::npos ||
        sTail.find('/') != std::string::npos)
        return true;
    // A leading backslash joins the tail to its folder; every component
    // after it must be a plain name (no empty one: "\\" starts a UNC path).
    const size_t nStart = sTail[0] == '\\' ? 1 : 0;
    // Walks the components one by one: "\data\..\x" is refused at its second part, "\data\a.xml"
    // passes. A trailing backslash puts nFrom at the end of the string, where substr still works
    // and gives an empty, refused part.
    size_t nFrom = nStart;
    for (;;) {
        const size_t nEnd = sTail.find('\\', nFrom);
        const std::string sPart = sTail.substr(nFrom, nEnd == std::string::npos ? std::string::npos : nEnd - nFrom);
        if (sPart.empty() || hypervmachinefiles::IsDotsOnly(sPart))
            return true;
        if (nEnd == std::string::npos)
            return false;
        nFrom = nEnd + 1;
    }
}

std::vector<std::string> SelectOldTempFolders(const std::vector<std::string>& names, const std::string& sNewStamp)
{
    std::vector<std::string> old;
    for (const std::string& sName : names) {
        // Equal length and fixed digit positions, with the year first, make byte order follow the
        // written date and time. The comparison below is strict, so the new stamp's own folder is
        // never selected.
        if (sName.size() != sNewStamp.size())
            continue;
        bool bStamp = true;
        for (size_t i = 0; i < sName.size() && bStamp; ++i)
            bStamp = i == 8 ? sName[i] == '-' : std::isdigit(static_cast<unsigned char>(sName[i])) != 0;
        if (bStamp && sName < sNewStamp)
            old.push_back(sName);
    }
    return old;
}

CHyperVMachineFiles::CHyperVMachineFiles(const CHyperVBackupSet& set, const CHyperVVirtualMachine& machine,
                                         int64_t nRestorePoint)
    : m_pPathManager(set.m_pPathManager),
      m_nAccountKeyType(set.m_nAccountKeyType),
      m_nClientKeyType(set.m_nClientKeyType),
      m_pAccountKey(&set.m_sAccountKey),
      m_pClientKey(&set.m_sClientKey),
      m_Machine(machine),
      m_nRestorePoint(nRestorePoint)
{
    // The document is itself a stored file, with the configuration id as its file id. The
    // generation is copied here, so the machine's m_nGeneration must be set before the object is
    // built; a later change would not reach this reference.
    m_Document = {set.m_nAccountId, set.m_nClientId,   set.m_nRequestId,     machine.m_nApplId,
                  machine.m_nDirId, machine.m_nConfigId, machine.m_nGeneration};
}

bool CHyperVMachineFiles::LoadMachineFiles(IVDRClock& clock, const std::function<bool()>& isStopped,
                                           CApiError& error)
{
    const FileRestoreKey key{m_Document.nAccountId, m_Document.nClientId, m_Document.nRequestId, m_Document.nApplId,
                             m_Document.nDirId,     m_Document.nFileId,   m_Document.nGeneration};
    VDRStoredKeys keys;
    keys.nAccountKeyType = m_nAccountKeyType;
    keys.pAccountKey = m_pAccountKey;
    keys.nClientKeyType = m_nClientKeyType;
    keys.pClientKey = m_pClientKey;
    std::string sDocument;
    if (ReadVDRStoredContent(key, keys, clock, isStopped, sDocument, error) < 0) {
        // A number of 0 means the read failed without filling the error, and the caller would have
        // nothing to report.
        if (error.m_nNumber == 0)
            SetKeyError(error, hypervmachinefiles::kKeyType, "QVERR_VUV_CONFIG_READ_FAILED", m_Machine.m_sName, m_Document.nGeneration);
        return false;
    }
    SetDocument(sDocument);
    return true;
}

void CHyperVMachineFiles::SetDocument(const std::string& sDocument)
{
    VssComponentList list;
    int64_t nRemaining = static_cast<int64_t>(sDocument.size());
    // A malformed entry ends the parse; the entries before it count.
    ParseVssComponents(list, reinterpret_cast<const unsigned char*>(sDocument.data()), nRemaining, true, true);
    m_Entries.clear();
    for (const VssComponentEntry& component : list.entries) {
        bool bHasDot = false;
        if (hypervmachinefiles::Extension(component.sFirst, bHasDot) == "flr" && bHasDot)
            continue;
        HyperVFileEntry entry;
        entry.nFileId = component.nFirst;
        entry.nGeneration = component.nSecond;
        entry.nFlags = component.nThird;
        entry.sSourcePath = component.sFirst;
        entry.sSecond = component.sSecond;
        entry.sThird = component.sThird;
        // Id and generation are replaced together, because the pair has to name the document
        // exactly as m_Document does.
        if (entry.nFileId == 0) {
            entry.nFileId = m_Document.nFileId;
            entry.nGeneration = m_Document.nGeneration;
        }
        m_Entries.push_back(entry);
    }
}

bool CHyperVMachineFiles::CheckHostPaths(CApiError& error)
{
    const std::string sDisplay = m_Machine.GetDisplayName();
    // Reserved characters need no test here, since HyperVFolderName replaces them when the folder
    // name is made.
    if (sDisplay.empty() || hypervmachinefiles::IsDotsOnly(sDisplay) || hypervmachinefiles::HasControlChar(sDisplay)) {
        SetKeyError(error, hypervmachinefiles::kKeyType, "ERR_VUV_HOST_PATH_REFUSED", m_Machine.m_sName, sDisplay);
        return false;
    }
    for (const HyperVFileEntry& entry : m_Entries) {
        // The empty source path needs its own test: its tail would be just "\data" or "\metadata",
        // which IsRefusedHostTail accepts.
        if (entry.sSourcePath.empty() || IsRefusedHostTail(TailOf(&entry))) {
            SetKeyError(error, hypervmachinefiles::kKeyType, "ERR_VUV_HOST_PATH_REFUSED", m_Machine.m_sName, entry.sSourcePath);
            return false;
        }
    }
    return true;
}

// The map's key is the file id without a generation, so a hit says where the file belongs but not
// that the wanted generation is there.
void CHyperVMachineFiles::MapStoredFiles()
{
    WalkHyperVStoredSet(*m_pPathManager, m_Document.nAccountId, m_Document.nClientId, m_Document.nRequestId,
                        [this](const HyperVStoredItem& item) {
                            m_StoredFiles[item.ref.nFileId] = {item.ref.nApplId, item.ref.nDirId};
                            return true;
                        });
}

std::pair<int64_t, int64_t> CHyperVMachineFiles::StoredLocation(int64_t nFileId) const
{
    const auto found = m_StoredFiles.find(nFileId);
    return found != m_StoredFiles.end() ? found->second : std::pair<int64_t, int64_t>(0, 0);
}

// Takes the generation from the entry, as a file's stored generation can differ from the
// machine's. An id missing from the map gives appl and dir id 0, so MapStoredFiles has to run
// first.
HyperVStoredRef CHyperVMachineFiles::RefOf(const HyperVFileEntry& entry) const
{
    const std::pair<int64_t, int64_t> location = StoredLocation(entry.nFileId);
    return {m_Document.nAccountId, m_Document.nClientId, m_Document.nRequestId, location.first, location.second,
            entry.nFileId,         entry.nGeneration};
}

std::vector<const HyperVFileEntry*> CHyperVMachineFiles::FindMissingFiles() const
{
    std::vector<const HyperVFileEntry*> missing;
    for (const HyperVFileEntry& entry : m_Entries) {
        if (m_StoredFiles.count(entry.nFileId) == 0) {
            missing.push_back(&entry);
            continue;
        }
        std::string sPath;
        // The id is in the map; opening the file shows whether this entry's generation is stored
        // as well.
        if (!OpenHyperVStoredFile(*m_pPathManager, RefOf(entry), sPath))
            missing.push_back(&entry);
    }
    return missing;
}

bool CHyperVMachineFiles::GetStoredFileSize(const HyperVStoredRef& ref, int64_t& nSize, CApiError& error) const
{
    nSize = 0;
    std::string sPath;
    const VuvStoredReader pReader = OpenHyperVStoredFile(*m_pPathManager, ref, sPath);
    extendfs::CDataHeader header;
    if (!pReader || !ReadHyperVStoredHeader(pReader, header, nullptr, error)) {
        error.AddErrorText(sPath.c_str());
        return false;
    }
    nSize = static_cast<int64_t>(header.streamSize);
    return true;
}

// Needs m_Mutex held by the caller. std::mutex cannot be locked twice by one thread, so code
// already under the lock calls this and not GetMachineFolder. An empty cache string means not
// built yet.
std::string CHyperVMachineFiles::MachineFolderLocked()
{
    if (m_sMachineFolder.empty())
        m_sMachineFolder = m_Machine.m_sFolder + "\\" + HyperVFolderName(m_Machine.GetDisplayName());
    return m_sMachineFolder;
}

// Also needs m_Mutex held. The stamp comes from the restore point, not from the generation, and is
// formed anew on each call with the same result.
std::string CHyperVMachineFiles::TempFolderLocked()
{
    struct tm local = {};
    PlatformLocalTime(static_cast<long>(m_nRestorePoint), &local);
    char szStamp[32] = {};
    strftime(szStamp, sizeof(szStamp), "%Y%m%d-%H%M%S", &local);
    return MachineFolderLocked() + "\\temp\\" + szStamp;
}

std::string CHyperVMachineFiles::GetMachineFolder()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return MachineFolderLocked();
}

std::string CHyperVMachineFiles::GetTempFolder()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return TempFolderLocked();
}

const HyperVFileEntry* CHyperVMachineFiles::FindEntry(int64_t nFileId) const
{
    for (const HyperVFileEntry& entry : m_Entries) {
        if (entry.nFileId == nFileId)
            return &entry;
    }
    return nullptr;
}

std::string CHyperVMachineFiles::GetSourcePath(int64_t nFileId) const
{
    const HyperVFileEntry* pEntry = FindEntry(nFileId);
    return pEntry != nullptr ? pEntry->sSourcePath : std::string();
}

// Accepts a null entry and gives "\data" for it, because GetTargetPath calls this before it tests
// the pointer.
std::string CHyperVMachineFiles::TailOf(const HyperVFileEntry* pEntry) const
{
    const std::string sSource = pEntry != nullptr ? pEntry->sSourcePath : std::string();
    if (pEntry != nullptr && IsHyperVMetadataFile(pEntry->nFlags))
        return "\\metadata" + GetHyperVMetadataTail(sSource);
    std::string sRelative;
    GetHostRelativePath(sSource, sRelative);
    return "\\data" + sRelative;
}

std::string CHyperVMachineFiles::GetTargetPath(int64_t nFileId)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto cached = m_TargetPaths.find(nFileId);
    if (cached != m_TargetPaths.end())
        return cached->second;
    const std::string sDisplay = m_Machine.GetDisplayName();
    const HyperVFileEntry* pEntry = FindEntry(nFileId);
    const std::string sTail = TailOf(pEntry);
    std::string sTarget;
    // Repeats the conditions of CheckHostPaths, so a refused file gets an empty path even when
    // that check was not run.
    if (pEntry != nullptr && !pEntry->sSourcePath.empty() && !sDisplay.empty() &&
        !hypervmachinefiles::IsDotsOnly(sDisplay) && !hypervmachinefiles::HasControlChar(sDisplay) &&
        !IsRefusedHostTail(sTail))
        sTarget = TempFolderLocked() + sTail;
    // Empty results are cached too, so an id without a usable path is not worked out again.
    m_TargetPaths.emplace(nFileId, sTarget);
    return sTarget;
}

size_t CHyperVMachineFiles::RemoveOldTempFolders(VUVConnection& connection)
{
    const std::string sTempFolder = GetTempFolder();
    // Always found, since TempFolderLocked puts "\temp\" before the stamp; the split gives the
    // directory to list and the stamp to compare with.
    const size_t nSlash = sTempFolder.rfind('\\');
    const std::string sStamp = sTempFolder.substr(nSlash + 1);
    const std::string sTempDir = sTempFolder.substr(0, nSlash);

    VUVHyperVInfo_Request_Msg request;
    request.m_Header.m_sPath = sTempDir;
    request.m_Header.m_sAddr = m_Machine.m_sHostAddress;
    request.m_Header.m_sUsername = m_Machine.m_sHostUser;
    // The password's field keeps one zero byte; GetHost refuses longer ones.
    const size_t nPassword = std::min(m_Machine.m_sHostPassword.size(), sizeof(request.m_Header.m_szPsw) - 1);
    memcpy(request.m_Header.m_szPsw, m_Machine.m_sHostPassword.data(), nPassword);
    VUVHyperVInfo_Response_Msg listing;
    connection.SendRequest(request, listing, hypervmachinefiles::kInfoList);
    std::vector<std::string> names;
    for (const VUVHyperVInfoList& item : listing.m_Items)
        names.push_back(item.m_sName);
    const std::vector<std::string> old = SelectOldTempFolders(names, sStamp);
    for (const std::string& sName : old) {
        // The same request is sent again with a new path, so the host address and account set
        // above still apply.
        request.m_Header.m_sPath = sTempDir + "\\" + sName;
        VUVHyperVInfo_Response_Msg removed;
        connection.SendRequest(request, removed, hypervmachinefiles::kInfoRemove);
    }
    return old.size();
}
