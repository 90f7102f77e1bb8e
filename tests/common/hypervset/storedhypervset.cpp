/*
 * Builds the files of a Hyper-V machine backup in memory, hands each to the caller's writer and
 * returns a record of what was written, so that a test can compare against it. Every generation
 * takes the same path: collect its files, derive the component document from them, add the
 * remaining files, then work out each file's path and write it. The order matters, because the
 * document's bytes are fixed when the entries are serialised.
 */
#include "common/hypervset/storedhypervset.h"

#include "common/hypervset/vsscomponentwriter.h"
#include "common/storedfile.h"
#include "extendfs/pathmanager.h"

namespace storedhypervset {
namespace {

// The entry's numbers are 32 bits wide, so ids and generations must fit: the newest default
// generation, 1700259200, is below the limit of 2147483647.
VssComponentEntry EntryOf(int64_t nFileId, int64_t nGeneration, int64_t nFlags, const std::string& sPath)
{
    VssComponentEntry entry;
    entry.nFirst = static_cast<int32_t>(nFileId);
    entry.nSecond = static_cast<int32_t>(nGeneration);
    entry.nThird = static_cast<int32_t>(nFlags);
    entry.sFirst = sPath;
    entry.sSecond = "component";
    entry.sThird = "";
    return entry;
}

}  // namespace
}  // namespace storedhypervset

StoredHyperVSet WriteStoredHyperVSet(const HyperVSetShape& shape, const StoredFileWriter& write)
{
    StoredHyperVSet set;
    set.shape = shape;
    const std::string& sDir = shape.sMachineDir;
    // The shape needs at least one generation, since front() on an empty vector is undefined; the
    // first one is treated as the full backup.
    const int64_t nFull = shape.generations.front();
    for (size_t nIndex = 0; nIndex < shape.generations.size(); ++nIndex) {
        StoredHyperVGeneration generation;
        const int64_t nGen = shape.generations[nIndex];
        generation.nGeneration = nGen;
        // Appends to this round's generation by reference, so the order of the calls below is also
        // the order of the document's entries.
        auto file = [&](int64_t nFileId, int64_t nFileGen, const std::string& sName, const std::string& sPath,
                        int64_t nFlags) {
            StoredHyperVFile stored;
            stored.nFileId = nFileId;
            stored.nGeneration = nFileGen;
            stored.sStoredName = sName;
            stored.sSourcePath = sPath;
            stored.nFlags = nFlags;
            stored.sData = sName + " of generation " + std::to_string(nFileGen) + "\n";
            generation.files.push_back(stored);
        };
        const std::string sDelta = "Web01_" + std::to_string(nIndex) + ".avhdx";
        std::vector<StoredHyperVFile> listed;
        file(kHyperVConfigFile, nGen, "1A2B3C4D.vmcx", sDir + "\\Virtual Machines\\1A2B3C4D.vmcx", 0);
        file(kHyperVMetadataFile, nGen, "Web01.VM Config.xml", sDir + "\\Web01.VM Config.xml", 0x80);
        if (nIndex == 0) {
            file(kHyperVBaseDiskFile, nFull, "Web01.vhdx", sDir + "\\Virtual Hard Disks\\Web01.vhdx", 0);
            file(kHyperVFlrFile, nGen, "Web01.flr", sDir + "\\Web01.FLR", 0);
        } else {
            // The first incremental generation has nIndex 1 and so gets file id 11 and
            // "Web01_1.avhdx".
            file(kHyperVFirstDeltaFile + static_cast<int64_t>(nIndex), nGen, sDelta,
                 sDir + "\\Snapshots\\" + sDelta, 0x18);
        }
        // The document lists itself first (file id 0), then the files above.
        generation.entries.push_back(storedhypervset::EntryOf(0, 0, 0, sDir + "\\components.dat"));
        for (const StoredHyperVFile& stored : generation.files)
            generation.entries.push_back(
                storedhypervset::EntryOf(stored.nFileId, stored.nGeneration, stored.nFlags, stored.sSourcePath));
        generation.document = VssComponentBytes(generation.entries);
        // Added after the document was serialised, so no entry names it.
        file(kHyperVBackupDocumentFile, nGen, "backupdocument.xml", "", 0);
        StoredHyperVFile document;
        document.nFileId = kHyperVDocumentFile;
        document.nGeneration = nGen;
        document.sStoredName = "components.dat";
        document.sData = generation.document;
        // Goes in front only now: during the loop over the files it would have got a second entry,
        // under file id 1.
        generation.files.insert(generation.files.begin(), document);

        // By reference, so that sLogical also reaches the copy put into the returned set.
        for (StoredHyperVFile& stored : generation.files) {
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, shape.nAccount, shape.nClient, shape.nRequest, shape.nAppl, shape.nDir,
                                      stored.nFileId, stored.nGeneration);
            stored.sLogical = sPath;
            extendfs::CDataHeader header = NoCipherHeader(stored.sData.size());
            header.backupTime = static_cast<uint64_t>(stored.nGeneration);
            write(sPath, StoredFileOf(header, stored.sStoredName, stored.sData, false));
        }
        set.generations.push_back(generation);
    }
    return set;
}
