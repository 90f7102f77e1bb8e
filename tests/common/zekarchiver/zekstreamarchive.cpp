/*
 * Answers the job messages from scripted tables and turns the file data that arrives into rebuilt
 * files. An announcement hands out a data reference and remembers what it stands for; data blocks
 * are collected under that reference until the last one makes Complete join, parse and store them
 * under a new archive reference. Rebuild then resolves the content, looking up library files and
 * delta bases in the same archive map that the scripts preload. Handlers, scripts and queries
 * share this state under one mutex, which is already held when Complete and Rebuild run.
 */
#include "common/zekarchiver/zekstreamarchive.h"

#include <algorithm>
#include <cstring>

#include "common/zekarchiver/testzekarchiver.h"
#include "ombrixapi/zek/zekjobdatamessages.h"
#include "ombrixapi/zek/zekjobscanmessages.h"
#include "ombrixapi/zek/zekjobsetupmessages.h"
#include "ombrixapi/zek/zekmessageset.h"

// The handlers capture this object, so it must outlive their use by the archiver. Each takes the
// lock itself and reads the tables at request time, so a script set during a job applies to the
// next request.
void CZekStreamArchive::Install(CTestZekArchiver& archiver)
{
    using namespace zekmessageset;
    archiver.SetHandler(kMaxChainLen, [this](CTestZekArchiver&, Abstract_Api_Structure*,
                                             Abstract_Api_Structure* pResponse, int) {
        if (auto* pAnswer = MessageHeader<ZekMaxChainLenResp>(pResponse)) {
            std::lock_guard<std::mutex> lock(m_Lock);
            pAnswer->m_lMaxChainLen = m_nMaxChainLength;
        }
        return 0;
    });
    archiver.SetHandler(kJobScanFile, [this](CTestZekArchiver&, Abstract_Api_Structure* pRequest,
                                             Abstract_Api_Structure* pResponse, int) {
        const auto* pAsked = MessageItems<ZekJobScanFileList>(pRequest);
        auto* pAnswer = MessageItems<ZekJobScanFileList>(pResponse);
        if (pAsked == nullptr || pAnswer == nullptr)
            return 0;
        *pAnswer = *pAsked;
        std::lock_guard<std::mutex> lock(m_Lock);
        for (ZekJobScanFileList& item : *pAnswer) {
            item.m_lZekFileId = item.m_lFileId + kZekFileIdOffset;
            const auto it = m_ScanFlags.find(item.m_lFileId);
            item.m_lFileFlags = it != m_ScanFlags.end() ? it->second : 0;
        }
        return 0;
    });
    archiver.SetHandler(kJobGeneration, [this](CTestZekArchiver&, Abstract_Api_Structure* pRequest,
                                               Abstract_Api_Structure* pResponse, int nOperation) {
        const auto* pAsked = MessageHeader<ZekJobGenerationReq>(pRequest);
        auto* pAnswer = MessageHeader<ZekJobGenerationResp>(pResponse);
        if (pAsked == nullptr || pAnswer == nullptr)
            return 0;
        // Undoes the offset given out by the scan: stored file 9 was reported as 100009 and comes
        // back as 9, the id used by the scripts and records.
        const int64_t nFileId = pAsked->m_lZekFileId - kZekFileIdOffset;
        std::lock_guard<std::mutex> lock(m_Lock);
        if (nOperation == kZekJobOpLookup) {
            // A miss leaves the answer's fields as they were; a hit reports the scripted archive
            // reference and chain length.
            const auto it = m_HaveGenerations.find({nFileId, pAsked->m_lBackupTime});
            if (it != m_HaveGenerations.end()) {
                pAnswer->m_lZekGenerationId = it->second.first;
                pAnswer->m_lChainLength = it->second.second;
            }
            return 0;
        }
        // An operation other than a look-up is an announcement. The id returned is the data
        // reference its blocks will carry, starting at 100. Libraries draw from the same counter,
        // so one reference cannot stand for two announcements.
        pAnswer->m_lZekGenerationId = m_nNextDataRef;
        m_Announced[m_nNextDataRef++] = {false, nFileId, pAsked->m_lBackupTime};
        return 0;
    });
    archiver.SetHandler(kJobLibrary, [this](CTestZekArchiver&, Abstract_Api_Structure* pRequest,
                                            Abstract_Api_Structure* pResponse, int nOperation) {
        const auto* pAsked = MessageHeader<ZekJobLibraryReq>(pRequest);
        auto* pAnswer = MessageHeader<ZekJobLibraryResp>(pResponse);
        if (pAsked == nullptr || pAnswer == nullptr)
            return 0;
        std::lock_guard<std::mutex> lock(m_Lock);
        if (nOperation == kZekJobOpLookup) {
            const auto it = m_HaveLibraries.find(pAsked->m_lLibraryFileId);
            // An answer of 0 tells the asker that the library is not held.
            pAnswer->m_lZekLibraryId = it != m_HaveLibraries.end() ? it->second : 0;
            return 0;
        }
        pAnswer->m_lZekLibraryId = m_nNextDataRef;
        m_Announced[m_nNextDataRef++] = {true, pAsked->m_lLibraryFileId, 0};
        return 0;
    });
    archiver.SetHandler(kJobCheckFileEncryption, [this](CTestZekArchiver&, Abstract_Api_Structure* pRequest,
                                                        Abstract_Api_Structure* pResponse, int) {
        const auto* pAsked = MessageHeader<ZekJobCheckFileEncryptionReq>(pRequest);
        auto* pAnswer = MessageHeader<ZekJobCheckFileEncryptionResp>(pResponse);
        if (pAsked == nullptr || pAnswer == nullptr)
            return 0;
        std::lock_guard<std::mutex> lock(m_Lock);
        // A scripted IV wins over the one stored with the archived content; with neither, or with
        // a stored IV that is not 16 bytes long, the answer is 16 zero bytes.
        Bytes iv(16, 0);
        if (const auto it = m_ReportedIvs.find(pAsked->m_lZekGenerationId); it != m_ReportedIvs.end())
            iv = it->second;
        else if (const auto held = m_Archive.find(pAsked->m_lZekGenerationId);
                 held != m_Archive.end() && held->second.file.iv.size() == 16)
            iv = held->second.file.iv;
        // The length is capped at the 16 bytes sent, and a shorter scripted IV copies just what it
        // has.
        std::memcpy(pAnswer->m_abIV, iv.data(), std::min<size_t>(iv.size(), 16));
        return 0;
    });
    archiver.SetHandler(kJobFileData, [this](CTestZekArchiver&, Abstract_Api_Structure* pRequest,
                                             Abstract_Api_Structure* pResponse, int nOperation) {
        const auto* pBlock = MessageHeader<ZekJobFileDataReq>(pRequest);
        if (pBlock == nullptr)
            return 0;
        std::lock_guard<std::mutex> lock(m_Lock);
        // A cancel drops the blocks collected so far, so they cannot mix with later data under
        // that reference; the announcement itself stays.
        if (nOperation == kZekFileDataOpCancel) {
            ++m_nCancels;
            m_Blocks.erase(pBlock->m_lDataRef);
            return 0;
        }
        // The length comes from the message, so it is forced into the block's range before it
        // bounds the copy.
        const int32_t nLength = std::clamp<int32_t>(pBlock->m_nDataLen, 0, kZekFileDataBlockSize);
        // Keyed by block number, so arrival order does not matter and a block sent again replaces
        // the earlier one.
        m_Blocks[pBlock->m_lDataRef][pBlock->m_lBlockNo].assign(pBlock->m_Data, pBlock->m_Data + nLength);
        // The last block is stored above before the stream is completed. Complete runs with the
        // lock held and even when there is no response to fill.
        if (nOperation == kZekFileDataOpLast) {
            const int64_t nRef = Complete(pBlock->m_lDataRef);
            if (auto* pAnswer = MessageHeader<ZekJobFileDataResp>(pResponse))
                pAnswer->m_lArchiveRef = nRef;
        }
        return 0;
    });
}

// Affects the look-up answer alone. A delta against this reference also needs its content, which
// PutArchived supplies.
void CZekStreamArchive::HaveGeneration(int64_t nFileId, int64_t nBackupTime, int64_t nArchiveRef,
                                       int64_t nChainLength)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_HaveGenerations[{nFileId, nBackupTime}] = {nArchiveRef, nChainLength};
}

// Fills both the look-up table and the archive, since a kind 2 stream is resolved from the
// archive. The reference is not added to m_Arrived, so Files() and Failures() leave it out.
void CZekStreamArchive::HaveLibrary(int64_t nLibraryId, int64_t nArchiveRef, const Bytes& data)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_HaveLibraries[nLibraryId] = nArchiveRef;
    Archived& archived = m_Archive[nArchiveRef];
    archived.nArchiveRef = nArchiveRef;
    archived.bLibrary = true;
    archived.nFileId = nLibraryId;
    // The data counts as one block, also when it is empty, matching how Rebuild stores a kind 4
    // stream.
    archived.resolved = {data};
    archived.resolvedTypes = {0};
    archived.plain = data;
}

void CZekStreamArchive::PutArchived(int64_t nArchiveRef, const std::vector<Bytes>& blocks, const Bytes& iv,
                                    const std::vector<uint8_t>& types)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    Archived& archived = m_Archive[nArchiveRef];
    archived.nArchiveRef = nArchiveRef;
    archived.file.iv = iv;
    archived.resolved = blocks;
    archived.resolvedTypes = types;
    // Keeps one type per block: missing ones become 0 and surplus ones are cut off.
    archived.resolvedTypes.resize(blocks.size(), 0);
    archived.plain.clear();
    for (const Bytes& block : blocks)
        archived.plain.insert(archived.plain.end(), block.begin(), block.end());
}

void CZekStreamArchive::SetReportedIv(int64_t nArchiveRef, const Bytes& iv)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_ReportedIvs[nArchiveRef] = iv;
}

void CZekStreamArchive::SetScanFlags(int64_t nFileId, int64_t nFlags)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_ScanFlags[nFileId] = nFlags;
}

void CZekStreamArchive::SetMaxChainLength(int64_t nMax)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_nMaxChainLength = nMax;
}

// Returns copies in arrival order, so the caller can read them without the lock while more streams
// come in.
std::vector<CZekStreamArchive::Archived> CZekStreamArchive::Files()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<Archived> files;
    for (const int64_t nRef : m_Arrived)
        files.push_back(m_Archive[nRef]);
    return files;
}

CZekStreamArchive::Archived CZekStreamArchive::Generation(int64_t nFileId, int64_t nBackupTime)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Searches from the newest arrival backwards, so a generation sent twice yields its later
    // stream.
    for (auto it = m_Arrived.rbegin(); it != m_Arrived.rend(); ++it) {
        const Archived& archived = m_Archive[*it];
        if (!archived.bLibrary && archived.nFileId == nFileId && archived.nBackupTime == nBackupTime)
            return archived;
    }
    Archived none;
    none.sFailure = "no stream of file " + std::to_string(nFileId) + " at " + std::to_string(nBackupTime);
    return none;
}

size_t CZekStreamArchive::Cancels()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nCancels;
}

std::vector<std::string> CZekStreamArchive::Failures()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<std::string> failures;
    for (const int64_t nRef : m_Arrived)
        if (!m_Archive[nRef].sFailure.empty())
            failures.push_back(std::to_string(nRef) + ": " + m_Archive[nRef].sFailure);
    return failures;
}

// Joins the blocks of one data reference, gives the result an archive reference and returns it
// even on failure, with the reason kept in the record. The caller must hold m_Lock; taking it
// again here would deadlock.
int64_t CZekStreamArchive::Complete(int64_t nDataRef)
{
    // Blocks numbered from 1 without a gap, each but the last one full.
    Bytes stream;
    std::string sFraming;
    const std::map<int64_t, Bytes>& blocks = m_Blocks[nDataRef];
    int64_t nExpected = 1;
    for (const auto& [nBlockNo, block] : blocks) {
        // The first framing error is kept. With blocks 1 and 3, the second pass expects 2 and
        // reports "block 3 where 2 belongs"; the - 1 undoes the increment just made in the
        // condition.
        if (nBlockNo != nExpected++ && sFraming.empty())
            sFraming = "block " + std::to_string(nBlockNo) + " where " + std::to_string(nExpected - 1) + " belongs";
        if (nBlockNo != blocks.rbegin()->first && block.size() != static_cast<size_t>(kZekFileDataBlockSize) &&
            sFraming.empty())
            sFraming = "block " + std::to_string(nBlockNo) + " of " + std::to_string(block.size()) + " bytes";
        stream.insert(stream.end(), block.begin(), block.end());
    }
    // The map entry can go now that its bytes are copied into the stream; the blocks reference
    // must not be used after this.
    m_Blocks.erase(nDataRef);
    const int64_t nRef = m_nNextArchiveRef++;
    // Stays valid through the rest of the work, because std::map does not move its elements.
    Archived& archived = m_Archive[nRef];
    archived.nArchiveRef = nRef;
    m_Arrived.push_back(nRef);
    // A badly framed stream is not parsed. It still counts as arrived and shows up in Failures(),
    // but its file id and backup time stay 0.
    if (!sFraming.empty()) {
        archived.sFailure = sFraming;
        return nRef;
    }
    if (const auto it = m_Announced.find(nDataRef); it != m_Announced.end()) {
        archived.bLibrary = it->second.bLibrary;
        archived.nFileId = it->second.nFileId;
        archived.nBackupTime = it->second.nBackupTime;
    } else {
        archived.sFailure = "data reference " + std::to_string(nDataRef) + " was never announced";
    }
    std::string sWhy;
    // An unannounced stream is still parsed, so its fields can be inspected, but not rebuilt. A
    // parse error replaces the earlier reason.
    if (!ParseZekFileStream(stream, archived.file, sWhy))
        archived.sFailure = sWhy;
    else if (archived.sFailure.empty())
        Rebuild(archived);
    return nRef;
}

// Fills resolved, resolvedTypes and plain from the parsed file. The caller must hold m_Lock, as
// other archive records are read here; nothing is inserted into the map, so pointers into it stay
// good.
void CZekStreamArchive::Rebuild(Archived& archived)
{
    const SZekStreamFile& file = archived.file;
    archived.resolved.clear();
    archived.resolvedTypes.clear();
    // Kind 4 must come under a library announcement, and the other kinds under a generation.
    if ((file.nKind == 4) != archived.bLibrary) {
        archived.sFailure = "kind " + std::to_string(file.nKind) + " under the other announcement";
        return;
    }
    switch (file.nKind) {
    case 1:
    case 4:
        archived.resolved.push_back(file.data);
        archived.resolvedTypes.push_back(0);
        break;
    case 2: {
        const auto it = m_Archive.find(file.nLibraryRef);
        // The reference has to be held and to be a library; a link to an ordinary file's record is
        // refused.
        if (it == m_Archive.end() || !it->second.bLibrary) {
            archived.sFailure = "library reference " + std::to_string(file.nLibraryRef) + " not held";
            return;
        }
        archived.resolved = it->second.resolved;
        archived.resolvedTypes = it->second.resolvedTypes;
        break;
    }
    case 5: {
        // Stays null when the base reference is 0, and then a non-negative entry fails below.
        const Archived* pBase = nullptr;
        if (file.nBaseRef != 0) {
            const auto it = m_Archive.find(file.nBaseRef);
            if (it == m_Archive.end()) {
                archived.sFailure = "base reference " + std::to_string(file.nBaseRef) + " not held";
                return;
            }
            pBase = &it->second;
        }
        // An own block of size 0 stands for the entry whose index is its
        // number; a non-negative entry for that block of the base.
        for (size_t i = 0; i < file.entries.size(); ++i) {
            int64_t nIndex = static_cast<int64_t>(i);
            std::set<int64_t> redirects;
            for (;;) {
                // The index may come from a block number, and a stream can carry more blocks than
                // entries.
                if (nIndex < 0 || static_cast<size_t>(nIndex) >= file.entries.size()) {
                    archived.sFailure = "entry index " + std::to_string(nIndex) + " out of range";
                    return;
                }
                const int64_t nEntry = file.entries[static_cast<size_t>(nIndex)];
                if (nEntry >= 0) {
                    if (pBase == nullptr || static_cast<size_t>(nEntry) >= pBase->resolved.size()) {
                        archived.sFailure = "entry " + std::to_string(i) + " names base block " +
                                            std::to_string(nEntry) + " that is not held";
                        return;
                    }
                    archived.resolved.push_back(pBase->resolved[static_cast<size_t>(nEntry)]);
                    archived.resolvedTypes.push_back(nEntry < static_cast<int64_t>(pBase->resolvedTypes.size())
                                                         ? pBase->resolvedTypes[static_cast<size_t>(nEntry)]
                                                         : 0);
                    break;
                }
                // The complement maps -1 to block 0 and -2 to block 1, and unlike a negation it
                // cannot overflow for the smallest int64_t.
                const int64_t nBlock = ~nEntry;
                if (static_cast<size_t>(nBlock) >= file.blocks.size()) {
                    archived.sFailure = "entry " + std::to_string(i) + " names block " + std::to_string(nBlock) +
                                        " of " + std::to_string(file.blocks.size());
                    return;
                }
                if (!file.blocks[static_cast<size_t>(nBlock)].empty()) {
                    archived.resolved.push_back(file.blocks[static_cast<size_t>(nBlock)]);
                    // The type byte travels with the entry that names the block.
                    archived.resolvedTypes.push_back(file.entryTypes[static_cast<size_t>(nIndex)]);
                    break;
                }
                // Each redirect must name a block not yet visited for this entry, which guarantees
                // that the loop ends. An empty block 2 named by entry 2 itself is caught on the
                // second visit.
                if (!redirects.insert(nBlock).second) {
                    archived.sFailure = "redirect loop at entry " + std::to_string(i);
                    return;
                }
                nIndex = nBlock;
            }
        }
        break;
    }
    default:
        archived.sFailure = "kind " + std::to_string(file.nKind);
        return;
    }
    // The failures above return before this point, so plain gets bytes after the whole block list
    // has been resolved.
    for (const Bytes& block : archived.resolved)
        archived.plain.insert(archived.plain.end(), block.begin(), block.end());
}
