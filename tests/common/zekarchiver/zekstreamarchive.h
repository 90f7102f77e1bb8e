// What a scripted archiving server keeps of the file data it is sent: the
// handlers of the announcements (ZekJobGeneration, ZekJobLibrary), of the
// file data (ZekJobFileData), of the base's IV (ZekJobCheckFileEncryption),
// of the scan (ZekJobScanFile) and of the chain limit (ZekMaxChainLen),
// installed on a CTestZekArchiver.  Every completed stream is parsed
// (zekfilestream.h) and rebuilt: a regular or library file is its data, a
// library link its library file's, a delta its entries resolved against
// its own blocks and its archived base's.
//
//   CZekStreamArchive archive;
//   archive.Install(archiver);
//   archive.HaveGeneration(9, 1700000001, 5001, 19);   // a base it holds
//   ... the job runs ...
//   const auto files = archive.Files();
//
// Scripts: "have it" per (stored file id, backup time) with the chain
// length a base look-up reports, and per library file id; "want it whole"
// (the scan's known bit) per stored file id; the IV reported for an
// archived reference; the maximum chain length.  The archiving server's
// file id of stored file f is f + kZekFileIdOffset.
//
// Threads: the handlers run on the listener's threads; everything is under
// one leaf mutex.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/zekarchiver/zekfilestream.h"

class CTestZekArchiver;

class CZekStreamArchive {
public:
    static constexpr int64_t kZekFileIdOffset = 100000;

    // One stream that arrived whole.
    struct Archived {
        int64_t nArchiveRef = 0;
        bool bLibrary = false;
        int64_t nFileId = 0;       // the stored file id (library: the library file id)
        int64_t nBackupTime = 0;   // of the announcement
        SZekStreamFile file;
        // The blocks the file is made of, in order, and their bytes joined.
        std::vector<Bytes> resolved;
        std::vector<uint8_t> resolvedTypes;  // a delta's: each block's type byte; else 0
        Bytes plain;
        std::string sFailure;      // why it could not be parsed or rebuilt ("" when it could)
    };

    // Replaces the archiver's handlers of the messages above.
    void Install(CTestZekArchiver& archiver);

    // ---- scripts ----
    // The archiving server holds the generation under nArchiveRef, ending
    // a chain of nChainLength.
    void HaveGeneration(int64_t nFileId, int64_t nBackupTime, int64_t nArchiveRef, int64_t nChainLength);
    // The archiving server holds the library file under nArchiveRef, with
    // that data (a link to it rebuilds to the data).
    void HaveLibrary(int64_t nLibraryId, int64_t nArchiveRef, const Bytes& data = {});
    // Content held under a reference (the base of later deltas), with its
    // IV and its blocks' type bytes (none: 0 each).
    void PutArchived(int64_t nArchiveRef, const std::vector<Bytes>& blocks, const Bytes& iv,
                     const std::vector<uint8_t>& types = {});
    // The IV ZekJobCheckFileEncryption reports for the reference.
    void SetReportedIv(int64_t nArchiveRef, const Bytes& iv);
    // The scan's answer flags of a stored file (default 0: each generation
    // is asked about).
    void SetScanFlags(int64_t nFileId, int64_t nFlags);
    void SetMaxChainLength(int64_t nMax);

    // ---- what arrived ----
    std::vector<Archived> Files();
    // The last stream of generation (file, backup time); when none arrived,
    // an empty record whose sFailure says so.
    Archived Generation(int64_t nFileId, int64_t nBackupTime);
    size_t Cancels();
    // Streams that could not be parsed or rebuilt, with the reason.
    std::vector<std::string> Failures();

private:
    struct Announced {
        bool bLibrary = false;
        int64_t nFileId = 0;
        int64_t nBackupTime = 0;
    };
    int64_t Complete(int64_t nDataRef);
    void Rebuild(Archived& archived);

    std::mutex m_Lock;
    int64_t m_nNextDataRef = 100;
    int64_t m_nNextArchiveRef = 5000;
    int64_t m_nMaxChainLength = 20;
    std::map<std::pair<int64_t, int64_t>, std::pair<int64_t, int64_t>> m_HaveGenerations;
    std::map<int64_t, int64_t> m_HaveLibraries;
    std::map<int64_t, Bytes> m_ReportedIvs;
    std::map<int64_t, int64_t> m_ScanFlags;
    std::map<int64_t, Announced> m_Announced;
    std::map<int64_t, std::map<int64_t, Bytes>> m_Blocks;  // per data reference, per block number
    std::map<int64_t, Archived> m_Archive;                 // per archive reference, preloaded ones too
    std::vector<int64_t> m_Arrived;                        // archive references in order of arrival
    size_t m_nCancels = 0;
};
