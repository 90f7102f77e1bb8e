// Library links of the generations the self-healing checks: a stub's link
// must lead, strictly upwards, to a library file that holds the data (all
// of it: one that ends before the length its header announces is proven
// damage, "FILE_SIZE_NOT_MATCH_ERR"); a
// stub whose library bits name the wrong level is pointed at the level that
// really holds the file.
//
// Nothing is given up on a guess: a library file that cannot be read for a
// reason that may pass (a failed or cut-short read, a location that is
// away, lack of memory) keeps the generation and its public file, and a
// library file counts as missing everywhere only when a probe of every
// storage location passes.
#include "activity/healing/qvhealing.h"

#include <functional>
#include <string>

#include "activity/healing/healingreadwatch.h"
#include "extendfs/announceddata.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedabsence.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/libraryservice/publicfilestatus.h"
#include "system/stores/headerpatch.h"
#include "system/stores/librarylink.h"

namespace {

constexpr int32_t kLibFixType = 0x101;
constexpr int32_t kLibWarningType = 0x201;
constexpr int32_t kLibErrorType = 0x301;

static_assert(HDR_LIB_CLIENT == extendfs::kFileFlagClientLibrary &&
                  HDR_LIB_ACCOUNT == extendfs::kFileFlagAccountLibrary &&
                  HDR_LIB_SYSTEM == extendfs::kFileFlagPublicLibrary,
              "the healing's library bits are the header's");

// How a look at a library file ended.
enum class LibOutcome {
    kOk,        // read (chain: resolved)
    kAbsent,    // the file is not there (proof only with every location answering)
    kProven,    // the file or the chain is proven unusable
    kPassing,   // could not be told this time; keep everything
};

// The header bit of a library level (1 client, 2 account, 3 system).
uint64_t LevelBit(int nLevel)
{
    switch (nLevel) {
    case 1: return HDR_LIB_CLIENT;
    case 2: return HDR_LIB_ACCOUNT;
    case 3: return HDR_LIB_SYSTEM;
    default: return 0;
    }
}

// Reads the data header of a library file; header.userValue becomes the
// file's size.  The error (path appended) is set unless kOk.
LibOutcome ReadLibraryHeader(const std::string& sPath, extendfs::CDataHeader& header, CApiError& error)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    extendfs::ExtendBinaryFile* pFile =
        pFS->OpenFile(sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED,
                      error, extendfs::g_DefaultScanModeInfo);
    if (pFile == nullptr) {
        const bool bAbsent = IsStoredAbsence(error);
        error.AddErrorText(sPath.c_str());
        return bAbsent ? LibOutcome::kAbsent : LibOutcome::kPassing;
    }
    healing::CReadWatch watch(*pFile);
    const int64_t nSize = pFile->GetSize();
    const bool bRead = extendfs::ReadFileHeaderFromReader(watch, header, error);
    pFile->Release();
    if (!bRead) {
        error.AddErrorText(sPath.c_str());
        return watch.SawPassingFailure() || error.Category() != 1 ? LibOutcome::kPassing : LibOutcome::kProven;
    }
    header.userValue = nSize;
    return LibOutcome::kOk;
}

// A library file holds data when it is longer than its header, name and ACL
// can be.
bool HoldsData(const extendfs::CDataHeader& header)
{
    const int64_t nName = static_cast<int64_t>(header.nameLength) << (header.nameIsUnicode ? 1 : 0);
    return header.userValue > static_cast<int64_t>(header.aclLength) + nName + 96;
}

// The library file's data, plain as it always is, holds at least what its
// header announces (extendfs/announceddata.h); else the error with the path.
bool HoldsAnnouncedData(const extendfs::CDataHeader& header, const std::string& sPath, CApiError& error)
{
    const int64_t nName = static_cast<int64_t>(header.nameLength) << (header.nameIsUnicode ? 1 : 0);
    const int64_t nSignature = (header.fileFlags & HDR_TRAILER) != 0 ? 16 : 0;
    const int64_t nData = header.userValue - static_cast<int64_t>(extendfs::DataHeaderSize(header)) - nName -
                          static_cast<int64_t>(header.aclLength) - nSignature;
    return extendfs::CheckStoredDataLength(header, nData, sPath, error);
}

// What the checks need of the activity.
struct LibraryEnv {
    CApiErrorHolder& holder;
    std::function<bool()> probeLocations;

    void Report(CApiError error, const std::string& sPath)
    {
        error.AddErrorText(sPath.c_str());
        holder.AddError(error);
    }
    void ReportKey(int32_t nType, const char* pszKey, const std::string& sPath)
    {
        CApiError error;
        SetKeyError(error, nType, pszKey);
        Report(error, sPath);
    }
    // Clears bits in the library file's header on disk; "QVERR_FIX_LIBFILE"
    // or the write's error.
    void ClearLibraryFileBits(const std::string& sPath, const extendfs::CDataHeader& header, uint64_t nBits)
    {
        CApiError error;
        if (SetHeaderFlags(sPath, static_cast<uint32_t>(header.fileFlags & ~nBits), header.backupTime, error))
            ReportKey(kLibFixType, "QVERR_FIX_LIBFILE", sPath);
        else
            holder.AddError(error);
    }
};

// Follows a link from the stub's library bits up to the file that holds the
// data.  kOk, or a failure reported to the holder: kPassing when a library
// file could not be read for a reason that may pass, else kAbsent or
// kProven.
LibOutcome FollowChain(LibraryEnv& env, uint64_t nFlags, int64_t nAccountId, int64_t nClientId, int64_t nPublicId)
{
    int nReached = 0;
    uint64_t nBits = nFlags & HDR_LIB_ANY;
    std::string sLibrary;
    CApiError error;
    LibOutcome outcome = LibOutcome::kOk;
    for (;;) {
        const int nLevel = storeditems::LibraryLinkLevel(nBits);
        if (nLevel == 0 || nLevel <= nReached || nPublicId < 1) {
            SetKeyError(error, kLibErrorType,
                        nPublicId < 1 ? "RODOZIRIZ_FILE_INCONSISTENT_ERR" : "QVERR_RECURSIVE_LIB_LINK");
            if (!sLibrary.empty())
                error.AddErrorText(sLibrary.c_str());
            outcome = LibOutcome::kProven;
            break;
        }
        sLibrary = storeditems::LibraryFilePath(nBits, nAccountId, nClientId, nPublicId);
        extendfs::CDataHeader header;
        outcome = ReadLibraryHeader(sLibrary, header, error);
        if (outcome != LibOutcome::kOk)
            break;
        if ((header.fileFlags & HDR_LIB_ANY) == 0) {
            if ((header.fileFlags & HDR_DELTA_OR_MASTER) != 0)
                env.ClearLibraryFileBits(sLibrary, header, HDR_DELTA_OR_MASTER);
            else if (!HoldsData(header)) {
                SetKeyError(error, kLibErrorType, "QVERR_LIBFILE_HOLDS_NO_DATA");
                error.AddErrorText(sLibrary.c_str());
                outcome = LibOutcome::kProven;
                break;
            } else if (!HoldsAnnouncedData(header, sLibrary, error)) {
                outcome = LibOutcome::kProven;
                break;
            }
            return LibOutcome::kOk;
        }
        if (header.libraryLinkId != nPublicId) {
            SetKeyError(error, kLibErrorType, "RODOZIRIZ_FILE_INCONSISTENT_ERR");
            error.AddErrorText(sLibrary.c_str());
            outcome = LibOutcome::kProven;
            break;
        }
        nReached = nLevel;
        nBits = header.fileFlags & HDR_LIB_ANY;
    }
    env.holder.AddError(error);
    return outcome;
}

// The level (1 to 3) of a usable library file of the public file, else 0
// with bPassing telling whether that may change on a later run (the public
// file is then left alone; otherwise it is invalidated).
int LocateLibraryFile(LibraryEnv& env, int64_t nAccountId, int64_t nClientId, int64_t nPublicId, bool& bPassing)
{
    bPassing = false;
    bool bAbsentAbove = false;   // a level looked at so far does not have the file
    // The public file goes only on proof: no level above the one looked at
    // may be one that could not be looked at or that may sit on a location
    // that is away.
    auto invalidate = [&] {
        if (bPassing || (bAbsentAbove && !env.probeLocations())) {
            bPassing = true;
            return 0;
        }
        InvalidatePublicFile(env.holder, nPublicId);
        return 0;
    };
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    for (int nLevel = 3; nLevel >= 1; --nLevel) {
        const std::string sLibrary = storeditems::LibraryFilePath(LevelBit(nLevel), nAccountId, nClientId, nPublicId);
        CApiError existsError;
        if (!pFS->CheckExists(sLibrary.c_str(), existsError)) {
            if (IsStoredAbsence(existsError))
                bAbsentAbove = true;
            else
                bPassing = true;
            continue;
        }
        extendfs::CDataHeader header;
        CApiError error;
        const LibOutcome outcome = ReadLibraryHeader(sLibrary, header, error);
        if (outcome != LibOutcome::kOk) {
            env.holder.AddError(error);
            if (outcome != LibOutcome::kProven) {
                bPassing = true;
                return 0;
            }
        } else if (HoldsData(header)) {
            if ((header.fileFlags & HDR_LIB_ANY) == 0) {
                // Cut short, it is no usable copy of the public file.
                if (HoldsAnnouncedData(header, sLibrary, error))
                    return nLevel;
                env.holder.AddError(error);
                return invalidate();
            }
            env.ReportKey(kLibWarningType, "QVERR_LIBFILE_MARKED_AS_LINK", sLibrary);
            env.ClearLibraryFileBits(sLibrary, header, HDR_LIB_ANY);
        }
        return invalidate();
    }
    return invalidate();
}

LibraryEnv MakeLibraryEnv(CQvHealing& activity, const healing::HealingReadContext& context)
{
    LibraryEnv env{activity, context.probeLocations};
    if (!env.probeLocations)
        env.probeLocations = [&activity] { return ProbeStorageLocations(*g_sPathManager.GetExtendFS(), &activity); };
    return env;
}

}  // namespace

bool CQvHealing::CheckLibraryLink(HealingGenInfo& gen)
{
    const HealingEntry entry = GetEntry();
    LibraryEnv env = MakeLibraryEnv(*this, MakeReadContext());
    const uint64_t nBits = gen.m_nFlags & HDR_LIB_ANY;
    if (storeditems::LibraryLinkLevel(nBits) != 0) {
        const LibOutcome outcome = FollowChain(env, gen.m_nFlags, entry.acc_id, entry.box_id, gen.m_nLinkId);
        if (outcome == LibOutcome::kOk || outcome == LibOutcome::kPassing)
            return true;
    } else {
        env.ReportKey(kLibWarningType, "QVERR_MULTIPLE_LIBRARY_LOCATIONS_SPECIFIED", gen.m_sPath);
    }
    bool bPassing = false;
    const int nLevel = LocateLibraryFile(env, entry.acc_id, entry.box_id, gen.m_nLinkId, bPassing);
    if (nLevel == 0)
        return bPassing;
    gen.m_nFlags = (gen.m_nFlags & ~HDR_LIB_ANY) | LevelBit(nLevel);
    gen.m_nMarks |= GEN_FLAGS_CHANGED;
    env.ReportKey(kLibFixType, "QVERR_FIX_LIBLOCATION", gen.m_sPath);
    return true;
}

bool CQvHealing::CheckLibraryChain(uint64_t nFlags, int64_t nAccountId, int64_t nClientId, int64_t nPublicId)
{
    LibraryEnv env = MakeLibraryEnv(*this, MakeReadContext());
    return FollowChain(env, nFlags, nAccountId, nClientId, nPublicId) == LibOutcome::kOk;
}

int CQvHealing::FindLibraryLocation(int64_t nPublicId)
{
    const HealingEntry entry = GetEntry();
    LibraryEnv env = MakeLibraryEnv(*this, MakeReadContext());
    bool bPassing = false;
    return LocateLibraryFile(env, entry.acc_id, entry.box_id, nPublicId, bPassing);
}
