#include "activity/media/mediaresume.h"

#include "activity/media/mediacatalog.h"
#include "api/encryptedvalue.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

bool ReplayMediaSpill(const std::string& sPath, int32_t nItemLevel, MediaResumeState& state, CApiError& error)
{
    state = MediaResumeState{};
    CMediaSpillReader reader;
    if (!reader.Open(sPath, error))
        return false;
    int32_t nType = 0;
    std::string sPayload;
    while (reader.Next(nType, sPayload, error)) {
        bool bParsed = true;
        switch (nType) {
        case kSpillDiskState: {
            MediaDiskState disk;
            if ((bParsed = ParseSpillPayload(sPayload, disk))) {
                state.nDisk = disk.nDisk;
                state.nRemaining = disk.nRemaining;
            }
            break;
        }
        case kSpillFile: {
            MediaFileRecord file;
            if ((bParsed = ParseSpillPayload(sPayload, file)) && file.nFileId > 0) {
                ++state.nFiles;
                state.dStreamBytes += static_cast<double>(file.nStreamSize);
                state.dBytes += static_cast<double>(file.nFileSize);
                state.finished.emplace(file.nFileId, nItemLevel > 7 ? file.nBackupTime : 0);
            }
            break;
        }
        case kSpillDirectory: {
            MediaPathRecord path;
            if ((bParsed = ParseSpillPayload(sPayload, path)))
                state.dirKinds[path.nDirId] = path.nDirType;
            break;
        }
        case kSpillKey: {
            std::string sStored;
            if (!(bParsed = ParseSpillKeyPayload(sPayload, state.nKeyKind, sStored)))
                break;
            state.bKeyFound = true;
            state.sKey.clear();
            if (sStored.empty())
                break;
            CApiError keyError;
            CEncryptedValue stored(CEncryptedValue::TYPE_AES256);
            std::string sPlain;
            if (stored.SetValue(sStored.c_str(), true, keyError) && stored.GetPlainValue(sPlain, false, keyError))
                state.sKey = sPlain.substr(0, 32);
            else
                state.warnings.push_back(keyError);
            break;
        }
        default:
            break;  // stays in the file for the export
        }
        if (!bParsed) {
            SetKeyError(error, 0x301, "QVERR_CD_SPILL_RECORD_MALFORMED", nType);
            error.AddErrorText(sPath.c_str());
            return false;
        }
    }
    if (reader.Failed()) {
        error.AddErrorText(sPath.c_str());
        return false;
    }
    return true;
}
