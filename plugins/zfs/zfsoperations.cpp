// The NAS exports that act on the ZFS storage host: each builds its command
// lines (every name quoted as one shell word) and runs them through the
// connection's SshConnection::execute.
#include "nasplugin.h"

#include "pluginlog.h"
#include "settings.h"
#include "shellword.h"
#include "sshconnection.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

using zfsplugin::QuoteShellWord;

namespace {

const char* const kZfs = "/sbin/zfs ";

// Collects one DEBUG line that begins with the operation prefix
// "@<handle>: ".
class COperationLine {
public:
    explicit COperationLine(void* hConnection) : m_Line(Logger::DEBUG)
    {
        if (Logger::Enabled(Logger::DEBUG))
            m_Line << "@" << hConnection << ": ";
    }
    template <class T> COperationLine& operator<<(const T& value)
    {
        m_Line << value;
        return *this;
    }

private:
    Logger m_Line;
};

bool Fail(const std::string& sPrefix, const std::string& sText)
{
    SetError(0, (sPrefix + sText).c_str());
    return false;
}

std::string Text(const char* p) { return p != nullptr ? p : ""; }

// What a finished command said about its failure: its standard error
// without the final line feeds, else how it ended.
std::string FailureText(const SshCommandResult& r)
{
    std::string s = r.sErrorOutput;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    if (!s.empty())
        return s;
    if (!r.sExitSignal.empty())
        return "the command was ended by signal " + r.sExitSignal;
    if (r.nExitStatus < 0)
        return "the command ended without an exit status";
    return "the command ended with status " + std::to_string(r.nExitStatus);
}

// A dataset, snapshot or property name that zfs could take for an option,
// or an empty one: refused before anything runs.
bool CheckName(const std::string& sPrefix, const char* pWhat, const std::string& sName)
{
    if (sName.empty())
        return Fail(sPrefix, std::string("the ") + pWhat + " name is empty");
    if (sName[0] == '-')
        return Fail(sPrefix, std::string("the ") + pWhat + " name '" + sName + "' begins with '-'");
    return true;
}

// What a command's standard output says about its run: nothing, or that
// any output at all fails it (the commands that print nothing when they
// did their work).
enum class COutputRule { kIgnored, kMustBeEmpty };

// Whether the operation's log shows the command line before it runs.
enum class CCommandLog { kNone, kShown };

// Runs one command; false (last error set) when it cannot run, fails, or
// prints on standard output where the rule says it must not.
bool Run(void* hConnection, const std::string& sPrefix, const std::string& sCommand, SshCommandResult& r,
         COutputRule output, CCommandLog log = CCommandLog::kNone)
{
    SshConnection* pConnection = static_cast<SshConnection*>(hConnection);
    std::string sError;
    if (log == CCommandLog::kShown && Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << sPrefix.substr(0, sPrefix.find(" failed")) << ": command :" << sCommand;
    if (!pConnection->execute(sCommand, r, sError))
        return Fail(sPrefix, sError);
    if (!r.Succeeded())
        return Fail(sPrefix, FailureText(r));
    if (output == COutputRule::kMustBeEmpty && !r.sOutput.empty())
        return Fail(sPrefix, r.sReadEnd);
    return true;
}

bool Run(void* hConnection, const std::string& sPrefix, const std::string& sCommand, COutputRule output,
         CCommandLog log = CCommandLog::kNone)
{
    SshCommandResult r;
    return Run(hConnection, sPrefix, sCommand, r, output, log);
}

// The lines of a command's output: each line feed ends one (an empty line
// between two included), text after the last one is a last line.
std::vector<std::string> SplitLines(const std::string& sOutput)
{
    std::vector<std::string> lines;
    size_t nStart = 0;
    while (nStart < sOutput.size()) {
        const size_t nEnd = sOutput.find('\n', nStart);
        if (nEnd == std::string::npos) {
            lines.push_back(sOutput.substr(nStart));
            break;
        }
        lines.push_back(sOutput.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    return lines;
}

// Fills the list from the lines; a line that does not fit in a slot fails
// the whole list (a cut name would name another dataset).
bool FillList(void* hConnection, const std::string& sPrefix, const char* pOperation,
              const std::vector<std::string>& lines, NAS_String_List* pList)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (Logger::Enabled(Logger::DEBUG))
            COperationLine(hConnection) << "vList[" << i << "]: " << lines[i];
        if (lines[i].size() >= static_cast<size_t>(kNasEntrySize))
            return Fail(sPrefix, "a name of " + std::to_string(lines[i].size()) + " characters is longer than " +
                                     std::to_string(kNasEntrySize - 1) + ": '" + lines[i].substr(0, 64) + "...'");
    }
    (void)pOperation;
    if (lines.empty()) {
        pList->count = 0;
        return true;
    }
    char* pBlock = static_cast<char*>(calloc(lines.size(), kNasEntrySize));
    if (pBlock == nullptr)
        return Fail(sPrefix, "out of memory for " + std::to_string(lines.size()) + " entries");
    for (size_t i = 0; i < lines.size(); ++i)
        memcpy(pBlock + i * kNasEntrySize, lines[i].data(), lines[i].size());
    pList->entries = pBlock;
    pList->count = static_cast<int32_t>(lines.size());
    return true;
}

} // namespace

extern "C" {

bool ListVolumes(void* hConnection, NAS_String_List* pList)
{
    const std::string sPrefix = "ListVolumes failed: ";
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "ListVolumes: called.";
    if (hConnection == nullptr)
        return Fail("", "Invalid API connection");
    if (pList == nullptr)
        return Fail(sPrefix, "no list record");
    SshCommandResult r;
    if (!Run(hConnection, sPrefix, std::string(kZfs) + "list -H -o name", r, COutputRule::kIgnored))
        return false;
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "ListVolumes: " << r.sOutput;
    return FillList(hConnection, sPrefix, "ListVolumes", SplitLines(r.sOutput), pList);
}

bool ListSnapshots(void* hConnection, const char* pVolume, NAS_String_List* pList)
{
    const std::string sPrefix = "ListSnapshots failed: ";
    const std::string sVolume = Text(pVolume);
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "ListSnapshots: called. vol='" << sVolume << "'.";
    if (hConnection == nullptr)
        return Fail("", "Invalid API connection");
    if (pList == nullptr)
        return Fail(sPrefix, "no list record");
    if (!CheckName(sPrefix, "volume", sVolume))
        return false;
    // The snapshots of the volume and of the datasets below it, and only
    // those: tank/a does not take in tank/ab's.
    SshCommandResult r;
    if (!Run(hConnection, sPrefix, std::string(kZfs) + "list -t snapshot -H -o name -r " + QuoteShellWord(sVolume), r,
             COutputRule::kIgnored, CCommandLog::kShown))
        return false;
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "ListSnapshots: " << r.sOutput;
    std::vector<std::string> kept;
    for (const std::string& sLine : SplitLines(r.sOutput)) {
        if (sLine.compare(0, sVolume.size(), sVolume) != 0 || sLine.size() <= sVolume.size())
            continue;
        const char c = sLine[sVolume.size()];
        if (c == '@' || c == '/')
            kept.push_back(sLine);
    }
    return FillList(hConnection, sPrefix, "ListSnapshots", kept, pList);
}

bool CreateSnapshot(void* hConnection, const char* pVolume, const char* pSnapshot)
{
    const std::string sPrefix = "CreateSnapshot failed: ";
    const std::string sVolume = Text(pVolume), sSnapshot = Text(pSnapshot);
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "CreateSnapshot: called. vol='" << sVolume << "', snap='" << sSnapshot << "'.";
    if (hConnection == nullptr)
        return Fail("", "Invalid API connection");
    if (!CheckName(sPrefix, "volume", sVolume) || !CheckName(sPrefix, "snapshot", sSnapshot))
        return false;
    return Run(hConnection, sPrefix, std::string(kZfs) + "snapshot " + QuoteShellWord(sVolume + "@" + sSnapshot),
               COutputRule::kMustBeEmpty);
}

bool RollbackSnapshot(void* hConnection, const char* pVolume, const char* pSnapshot)
{
    const std::string sPrefix = "RollbackSnapshot failed: ";
    const std::string sVolume = Text(pVolume), sSnapshot = Text(pSnapshot);
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "RollbackSnapshot: called. vol='" << sVolume << "', snap='" << sSnapshot << "'.";
    if (hConnection == nullptr)
        return Fail("", "Invalid API connection");
    if (!CheckName(sPrefix, "volume", sVolume) || !CheckName(sPrefix, "snapshot", sSnapshot))
        return false;
    return Run(hConnection, sPrefix, std::string(kZfs) + "rollback -r " + QuoteShellWord(sVolume + "@" + sSnapshot),
               COutputRule::kMustBeEmpty);
}

bool CloneSnapshot(void* hConnection, const char* pVolume, const char* pSnapshot, const char* pCloneVolume)
{
    const std::string sPrefix = "CloneSnapshot failed: ";
    const std::string sVolume = Text(pVolume), sSnapshot = Text(pSnapshot), sClone = Text(pCloneVolume);
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "CloneSnapshot: called. vol='" << sVolume << "', snap='" << sSnapshot
                                    << "', clonevol='" << sClone << "'.";
    if (hConnection == nullptr)
        return Fail("", "Invalid API connection");
    if (!CheckName(sPrefix, "volume", sVolume) || !CheckName(sPrefix, "snapshot", sSnapshot) ||
        !CheckName(sPrefix, "clone volume", sClone))
        return false;
    return Run(hConnection, sPrefix,
               std::string(kZfs) + "clone -p " + QuoteShellWord(sVolume + "@" + sSnapshot) + " " + QuoteShellWord(sClone),
               COutputRule::kMustBeEmpty);
}

bool DeleteSnapshot(void* hConnection, const char* pVolume, const char* pSnapshot)
{
    const std::string sPrefix = "DeleteSnapshot failed: ";
    const std::string sVolume = Text(pVolume), sSnapshot = Text(pSnapshot);
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "DeleteSnapshot: called. vol='" << sVolume << "', snap='" << sSnapshot << "'.";
    if (hConnection == nullptr)
        return Fail("", "Invalid API connection");
    if (!CheckName(sPrefix, "volume", sVolume) || !CheckName(sPrefix, "snapshot", sSnapshot))
        return false;
    // Only the snapshot itself: a clone made from it keeps it (and the
    // deletion fails with zfs's text) rather than going with it.
    return Run(hConnection, sPrefix, std::string(kZfs) + "destroy " + QuoteShellWord(sVolume + "@" + sSnapshot),
               COutputRule::kIgnored, CCommandLog::kShown);
}

bool DeleteVolume(void* hConnection, const char* pVolume)
{
    const std::string sPrefix = "DeleteVolume failed: ";
    const std::string sVolume = Text(pVolume);
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "DeleteVolume: called. vol='" << sVolume << "'.";
    if (hConnection == nullptr)
        return Fail("", "Invalid API connection");
    if (!CheckName(sPrefix, "volume", sVolume))
        return false;
    return Run(hConnection, sPrefix, std::string(kZfs) + "destroy -r " + QuoteShellWord(sVolume), COutputRule::kIgnored,
               CCommandLog::kShown);
}

bool CreateSubVolume(void* hConnection, const char* pVolume, const char* pSubVolume)
{
    const std::string sPrefix = "CreateSubVolume failed: ";
    const std::string sVolume = Text(pVolume), sSub = Text(pSubVolume);
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "CreateSubVolume: called. vol='" << sVolume << "', subvol='" << sSub << "'.";
    if (hConnection == nullptr)
        return Fail("", "Invalid API connection");
    if (!CheckName(sPrefix, "volume", sVolume) || !CheckName(sPrefix, "sub-volume", sSub))
        return false;
    std::string sMode, sError;
    if (!zfsplugin::SubVolumeMode(sMode, sError))
        return Fail(sPrefix, sError);
    const std::string sDataset = sVolume + "/" + sSub;
    if (!Run(hConnection, sPrefix, std::string(kZfs) + "create -p " + QuoteShellWord(sDataset), COutputRule::kMustBeEmpty))
        return false;
    // The new dataset's own mount directory gets the mode setting, nothing
    // else and nothing below it.
    SshCommandResult r;
    if (!Run(hConnection, sPrefix, std::string(kZfs) + "get -H -o value mountpoint " + QuoteShellWord(sDataset), r,
             COutputRule::kIgnored))
        return false;
    std::string sMount = r.sOutput;
    while (!sMount.empty() && (sMount.back() == '\n' || sMount.back() == '\r'))
        sMount.pop_back();
    if (sMount.empty() || sMount[0] != '/' || sMount.find('\n') != std::string::npos)
        return Fail(sPrefix, "the dataset " + sDataset + " has no mount directory (mountpoint '" + sMount + "')");
    return Run(hConnection, sPrefix, "/bin/chmod " + sMode + " " + QuoteShellWord(sMount), COutputRule::kMustBeEmpty);
}

bool ShareSubVolume(void* hConnection, const char* pVolume, const char* pSubVolume)
{
    const std::string sPrefix = "ShareSubVolume failed: ";
    const std::string sVolume = Text(pVolume), sSub = Text(pSubVolume);
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "ShareSubVolume: called. vol='" << sVolume << "', subvol='" << sSub << "'.";
    if (hConnection == nullptr)
        return Fail("", "Invalid API connection");
    if (!CheckName(sPrefix, "volume", sVolume) || !CheckName(sPrefix, "sub-volume", sSub))
        return false;
    return Run(hConnection, sPrefix, std::string(kZfs) + "set sharenfs=on " + QuoteShellWord(sVolume + "/" + sSub),
               COutputRule::kMustBeEmpty);
}

bool UnShareSubVolume(void* hConnection, const char* pVolume, const char* pSubVolume)
{
    const std::string sPrefix = "UnShareSubVolume failed: ";
    const std::string sVolume = Text(pVolume), sSub = Text(pSubVolume);
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "UnShareSubVolume: called. vol='" << sVolume << "', subvol='" << sSub << "'.";
    if (hConnection == nullptr)
        return Fail("", "Invalid API connection");
    if (!CheckName(sPrefix, "volume", sVolume) || !CheckName(sPrefix, "sub-volume", sSub))
        return false;
    return Run(hConnection, sPrefix, std::string(kZfs) + "set sharenfs=off " + QuoteShellWord(sVolume + "/" + sSub),
               COutputRule::kMustBeEmpty);
}

bool ShareVolume(void* hConnection, const char* pVolume, const char* pOptions)
{
    const std::string sPrefix = "ShareVolume failed: ";
    const std::string sVolume = Text(pVolume), sOptions = Text(pOptions);
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "ShareVolume: called. vol='" << sVolume << "', options='" << sOptions << "'.";
    if (hConnection == nullptr)
        return Fail("", "Invalid API connection");
    if (!CheckName(sPrefix, "volume", sVolume))
        return false;
    std::string sShare = "on";
    if (static_cast<SshConnection*>(hConnection)->isFreeBSD())
        sShare = sOptions.empty() ? "-alldirs" : "-alldirs -network " + sOptions;
    return Run(hConnection, sPrefix,
               std::string(kZfs) + "set " + QuoteShellWord("sharenfs=" + sShare) + " " + QuoteShellWord(sVolume),
               COutputRule::kMustBeEmpty);
}

bool InheritVolume(void* hConnection, const char* pVolume, const char* pProperty, const char* pValue)
{
    const std::string sPrefix = "InheritVolume failed: ";
    const std::string sVolume = Text(pVolume), sProperty = Text(pProperty), sValue = Text(pValue);
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "InheritVolume: called. vol='" << sVolume << "', property='" << sProperty
                                    << "', " << "value='" << sValue << "'.";
    if (hConnection == nullptr)
        return Fail("", "Invalid API connection");
    if (!CheckName(sPrefix, "volume", sVolume) || !CheckName(sPrefix, "property", sProperty))
        return false;
    if (!Run(hConnection, sPrefix,
             std::string(kZfs) + "inherit -r " + QuoteShellWord(sProperty) + " " + QuoteShellWord(sVolume),
             COutputRule::kMustBeEmpty))
        return false;
    return Run(hConnection, sPrefix,
               std::string(kZfs) + "set " + QuoteShellWord(sProperty + "=" + sValue) + " " + QuoteShellWord(sVolume),
               COutputRule::kMustBeEmpty);
}

bool ReloadMountdService(void* hConnection)
{
    const std::string sPrefix = "RealodMountdService failed: ";
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "RealodMountdService: called.";
    if (hConnection == nullptr)
        return Fail("", "Invalid API connection");
    if (!static_cast<SshConnection*>(hConnection)->isFreeBSD())
        return true;
    return Run(hConnection, sPrefix, "/usr/sbin/service mountd onereload", COutputRule::kMustBeEmpty);
}

bool ConstructSnapPath(void* hConnection, const char* pShare, const char* pSnapshot, char* pOut, int32_t nSize)
{
    const std::string sShare = Text(pShare), sSnapshot = Text(pSnapshot);
    if (Logger::Enabled(Logger::DEBUG))
        COperationLine(hConnection) << "ConstructSnapPath: called. share='" << sShare << "', snap='" << sSnapshot << "'.";
    if (sShare.empty())
        return false;
    std::string sPath = sShare;
    if (sPath.back() != '/' && sPath.back() != '\\')
        sPath += '/';
    sPath += ".zfs/snapshot/" + sSnapshot;
    if (pOut == nullptr || nSize < 1)
        return Fail("ConstructSnapPath failed: ", "no output buffer");
    if (sPath.size() > static_cast<size_t>(nSize - 1)) {
        pOut[0] = '\0';
        return Fail("ConstructSnapPath failed: ", "the path of " + std::to_string(sPath.size()) +
                                                      " characters does not fit in a buffer of " +
                                                      std::to_string(nSize) + " bytes");
    }
    memcpy(pOut, sPath.c_str(), sPath.size() + 1);
    return true;
}

} // extern "C"
