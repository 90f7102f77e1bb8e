// The workers of the replication send: the check of one directory with the
// partner and the sending of the generations it lacks, oldest first, each
// through the shared file sender its kind asks for.
#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "activity/replication/replicationsendactivity.h"
#include "activity/replication/replicationresumerow.h"
#include "activity/replication/replicationsendsupport.h"
#include "api/apimanager.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extfserror.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "group/filesendcache.h"
#include "group/groupconnection.h"
#include "group/grouplinkcalls.h"
#include "group/replicsendhelper.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "system/stores/dirstore.h"
#include "system/stores/direntrycache.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedrecordio.h"
#include "system/stores/zekstub.h"

namespace replsend {

void FillCheckDirHeader(GrpCheckDirReq& header, int64_t nAppId, int64_t nDirId, const CDirDesc& desc);
bool ListLevel(CBasicPathManager& paths, CApiErrorHolder& activity, const std::string& sPath, int64_t nAccountId,
               int64_t nClientId, int64_t nSetId, int64_t nAppId, int64_t nDirId,
               std::vector<std::pair<int64_t, int64_t>>& out);

namespace {

constexpr uint64_t kDeltaBits = 0xC000;
constexpr uint64_t kStoredDelta = 0x4000;
constexpr uint64_t kLibraryBits = 0xE0000;

// The rows of the directory's private-file map that belong to the file's
// generations, into the file item's table (generations without a row are
// left out).
void SelectPrivateFileInfo(int64_t nFileId, const std::vector<int64_t>& generations,
                           const std::map<std::pair<int64_t, int64_t>, ReplicPrivateFileInfo>& directory,
                           ReplicPrivateFileMap& item)
{
    for (int64_t nGen : generations) {
        auto found = directory.find({nFileId, nGen});
        if (found != directory.end())
            item[nGen] = found->second;
    }
}

}  // namespace

}  // namespace replsend


std::unique_ptr<unsigned char[]> ReplicationSendActivity::NewSendBuffer()
{
    std::unique_ptr<unsigned char[]> pBuffer(new (std::nothrow) unsigned char[kReplicSendBufferSize]);
    if (!pBuffer) {
        CApiError error;
        SetKeyError(error, replsend::kKeyErrorType, "QVERR_NOT_ENOUGH_MEMORY", kGrpFileDataMax);
        CGenericSystemActivity::AddError(error);
    }
    return pBuffer;
}

void ReplicationSendActivity::ProcessWorkQueue(bool bMainThread)
{
    std::unique_ptr<unsigned char[]> pBuffer = NewSendBuffer();
    if (!pBuffer)
        return;
    CFileSendCacheReplic cache(m_pConnection);
    try {
        ReplicationWorkItem item;
        while (!Interrupted() && NextItem(item, bMainThread)) {
            if (item.nKind == ReplicationWorkItem::kFiles)
                SendFiles(item, pBuffer.get(), cache);
            else
                CheckDirectory(item);
        }
    } catch (const std::exception& e) {
        ReportException(e.what());
    } catch (...) {
        ReportException("unknown exception");
    }
}

bool ReplicationSendActivity::ListDirectory(int64_t nAppId, int64_t nDirId, const CDirDesc& desc,
                                            std::vector<std::pair<int64_t, int64_t>>& entries)
{
    const std::string sPath = SetPath(nAppId, nDirId);
    std::shared_ptr<CBackupIDCacheDirEntry> pCached;
    if (m_pDirEntries)
        pCached = m_pDirEntries->Get(nAppId, nDirId, desc.syncTime);
    if (pCached) {
        std::lock_guard<std::mutex> lock(pCached->m_mux);
        for (const auto& [nFile, nGen] : pCached->m_Pairs)
            if (nGen > 0)
                entries.emplace_back(nFile, nGen);
    } else {
        std::vector<std::pair<int64_t, int64_t>> listed;
        if (!replsend::ListLevel(PathManager(), *this, sPath, m_nAccountID, m_nClientID, m_nSetId, nAppId, nDirId,
                                 listed))
            return false;
        for (const auto& entry : listed)
            if (entry.second > 0)
                entries.push_back(entry);
        // The directory's small files: a store that exists but cannot be
        // read whole would leave them out of the list.
        CFileStore store(&PathManager());
        CApiError storeError;
        if (!store.Open(m_nAccountID, m_nClientID, m_nSetId, nAppId, nDirId, storeError, CFileStore::MODE_READ) ||
            store.IsDamaged()) {
            if (storeError.m_nNumber != 0)
                CGenericSystemActivity::AddError(storeError);
            CApiError skipped;
            SetKeyError(skipped, replsend::kKeyErrorType, "QVERR_REPLICATION_LEVEL_SKIPPED");
            extendfs::AddPathText(skipped, sPath.c_str());
            CGenericSystemActivity::AddError(skipped);
            return false;
        }
        if (store.IsOpen()) {
            std::vector<std::pair<int32_t, int32_t>> stored;
            store.ListEntries(stored);
            for (const auto& [nFile, nGen] : stored)
                entries.emplace_back(nFile, nGen);
        }
    }
    CZekStub stub(&PathManager());
    const uint32_t nPush =
        stub.ReadPushTime(m_nAccountID, m_nClientID, m_nSetId, nAppId, nDirId, 0, extendfs::g_DefaultScanModeInfo);
    if (nPush > 0)
        entries.emplace_back(kGrpTimePushFileId, static_cast<int64_t>(nPush));
    return true;
}

void ReplicationSendActivity::CheckDirectory(const ReplicationWorkItem& item)
{
    CDirDesc desc(PathManager().GetExtendFS());
    CApiError error;
    if (!m_pDirStore ||
        !m_pDirStore->GetEntry(item.nAppId, item.nDirId, desc, error)) {
        CGenericSystemActivity::AddError(error);
        return;
    }
    std::vector<std::pair<int64_t, int64_t>> entries;
    if (!ListDirectory(item.nAppId, item.nDirId, desc, entries))
        return;
    if (Interrupted())
        return;
    GrpCheckDir_Request_Msg check;
    replsend::FillCheckDirHeader(check.m_Header, item.nAppId, item.nDirId, desc);
    for (const auto& [nFile, nGen] : entries) {
        GrpCheckDirList entry;
        entry.m_nFileId = nFile;
        entry.m_nGenId = nGen;
        check.m_Items.push_back(entry);
    }
    GrpCheckDir_Response_Msg wanted;
    CallGroupSession(*GetPartnerManager(), &check, &wanted, 0);
    if (wanted.m_Error.m_nNumber != 0 || wanted.m_Items.empty() || Interrupted())
        return;

    std::map<std::pair<int64_t, int64_t>, ReplicPrivateFileInfo> privateFiles;
    LoadPrivateFiles(item.nDirId, privateFiles);
    std::map<int64_t, std::vector<int64_t>> byFile;
    for (const GrpCheckDirList& entry : wanted.m_Items)
        byFile[entry.m_nFileId].push_back(entry.m_nGenId);
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        for (auto& [nFile, generations] : byFile) {
            ReplicationWorkItem files;
            files.nKind = ReplicationWorkItem::kFiles;
            files.nAppId = item.nAppId;
            files.nDirId = item.nDirId;
            files.nFileId = nFile;
            replsend::SelectPrivateFileInfo(nFile, generations, privateFiles, files.privateFiles);
            files.generations = std::move(generations);
            m_Files.push_back(std::move(files));
            ++m_nQueued;
        }
    }
    m_QueueReady.notify_all();
}

void ReplicationSendActivity::LoadPrivateFiles(int64_t nDirId,
                                               std::map<std::pair<int64_t, int64_t>, ReplicPrivateFileInfo>& out)
{
    if (m_PrivateDirectories.count(nDirId) == 0)
        return;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT file_id, gen_id, backup_time, file_size, full_sig, first_sig FROM private_files WHERE "
                   "account_id = :AccID AND box_id = :BoxID AND req_id = :ReqID AND dir_id = :DirID";
    query.SetLong(":AccID", m_nAccountID);
    query.SetLong(":BoxID", m_nClientID);
    query.SetLong(":ReqID", m_nSetId);
    query.SetLong(":DirID", nDirId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    while (rows && rows->Next() == 0) {
        ReplicPrivateFileInfo info;
        info.nBackupTime = sysdb::ColumnLong(*rows, 2);
        info.nFileSize = sysdb::ColumnLong(*rows, 3);
        if (!rows->isNULL(4))
            rows->getBinary(4, reinterpret_cast<char*>(info.FullSig), sizeof info.FullSig);
        if (!rows->isNULL(5))
            rows->getBinary(5, reinterpret_cast<char*>(info.FirstSig), sizeof info.FirstSig);
        out[{sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1)}] = info;
    }
}

bool ReplicationSendActivity::ReadRecord(const ReplicationWorkItem& item, CFileStore* pStore, int64_t nGenId,
                                         FileSendRecord& record)
{
    const std::string sPath = SetPath(item.nAppId, item.nDirId, item.nFileId, nGenId);
    QvDataReaderHold reader;
    CApiError error;
    const int64_t nFileKey = item.nFileId;
    const int64_t nGenKey = nGenId;
    if (pStore != nullptr && pStore->IsOpen() && pStore->HasEntry(nFileKey, nGenKey))
        reader.Reset(pStore->OpenEntry(nFileKey, nGenKey, error).release());
    else
        reader.Reset(storeditems::OpenStoredFile(sPath, storeditems::kOpenRead, error));
    if (reader.Get() == nullptr) {
        CGenericSystemActivity::AddError(error);
        return false;
    }
    extendfs::CDataHeader header;
    extendfs::CDeltaHeader delta;
    if (!ReadDeltaInfoHeader(*reader.Get(), header, delta, error)) {
        extendfs::AddPathText(error, sPath.c_str());
        CGenericSystemActivity::AddError(error);
        return false;
    }
    record.nBackupTime = header.backupTime;
    record.nGenId = nGenId;
    record.nFlags = static_cast<int64_t>(header.fileFlags & 0xFFFFFFFFu);
    if ((header.fileFlags & replsend::kLibraryBits) != 0) {
        record.nBaseRef = header.libraryLinkId;
    } else if ((header.fileFlags & replsend::kStoredDelta) != 0) {
        record.nBaseRef = delta.previousId;
        record.nBaseTime = delta.previousBackupTime;
    }
    record.nHeaderSize = static_cast<int64_t>(header.streamSize);
    record.nFileSize = static_cast<int64_t>(header.fileSize);
    record.nStoredLength = header.userValue;
    std::memcpy(record.Iv, header.encryptIv, sizeof record.Iv);
    return true;
}

void ReplicationSendActivity::ResumePointOf(const ReplicationWorkItem& item, int64_t nGenId,
                                            ReplicationResumePoint& point)
{
    point = ReplicationResumePoint();
    if (m_Resume.count({item.nAppId, item.nDirId, item.nFileId, nGenId}) == 0)
        return;
    GrpResumeInfo_Request_Msg question;
    question.m_Header.m_nAppId = item.nAppId;
    question.m_Header.m_nDirId = item.nDirId;
    question.m_Header.m_nFileId = item.nFileId;
    question.m_Header.m_nGenId = nGenId;
    GrpResumeInfo_Response_Msg answer;
    CallGroupSession(*GetPartnerManager(), &question, &answer, 0);
    const GrpResumeInfoResp& info = answer.m_Header;
    // A prefix longer than the sender keeps cannot be compared: from block 0.
    if (answer.m_Error.m_nNumber != 0 || info.m_nResumable == 0 || info.m_nExtraDataLength < 0 ||
        static_cast<size_t>(info.m_nExtraDataLength) > ReplicationResumePoint::kExtraMax)
        return;
    point.nFileType = static_cast<int32_t>(info.m_nFileType);
    point.nSeqId = info.m_nSeqId;
    std::memcpy(point.Signature, info.m_Signature, sizeof point.Signature);
    point.extra.assign(info.m_ExtraData, info.m_ExtraData + info.m_nExtraDataLength);
}

bool ReplicationSendActivity::FindDeltaBase(int64_t nAppId, int64_t nDirId, int64_t nFileId, int64_t nBackupTime,
                                            const unsigned char* pIv, int64_t& nGenId, int64_t& nBaseTime)
{
    nGenId = 0;
    nBaseTime = 0;
    std::vector<int64_t> generations;
    if (auto it =
            PathManager().NewDirectoryIterator(this, m_nAccountID, m_nClientID, m_nSetId, nAppId, nDirId, nFileId)) {
        int64_t nFile = 0;
        int64_t nGen = 0;
        while (it->Next(&nFile, &nGen))
            if (nGen >= 1)
                generations.push_back(nGen);
    }
    for (int64_t nGen : generations) {
        const std::string sPath = SetPath(nAppId, nDirId, nFileId, nGen);
        extendfs::CDataHeader header;
        CApiError error;
        if (!LoadFileHeaderByPath(sPath, header, error, 0, nullptr)) {
            extendfs::AddPathText(error, sPath.c_str());
            CGenericSystemActivity::AddError(error);
            continue;
        }
        if ((header.fileFlags & replsend::kDeltaBits) != 0 && header.backupTime < nBackupTime &&
            header.libraryLinkId <= 0 &&
            header.backupTime > nBaseTime && std::memcmp(header.encryptIv, pIv, sizeof header.encryptIv) == 0) {
            nGenId = nGen;
            nBaseTime = header.backupTime;
        }
    }
    return nGenId != 0;
}

void ReplicationSendActivity::SendFiles(const ReplicationWorkItem& item, unsigned char* pBuffer,
                                        CFileSendCache& cache)
{
    CBasicPathManager& paths = PathManager();
    std::shared_ptr<CFileStore> pStore;
    if (m_pFileStores && item.nFileId != kGrpTimePushFileId)
        pStore = m_pFileStores->Get(item.nAppId, item.nDirId, CFileStore::MODE_READ);
    CFileStore* pOpenStore = pStore && pStore->IsOpen() ? pStore.get() : nullptr;
    ReplicPrivateFileMap privateFiles = item.privateFiles;

    std::vector<FileSendRecord> records;
    for (int64_t nGen : item.generations) {
        if (Interrupted())
            return;
        FileSendRecord record;
        if (item.nFileId == kGrpTimePushFileId) {
            record.nBackupTime = nGen;
            record.nGenId = nGen;
        } else {
            if (!ReadRecord(item, pOpenStore, nGen, record))
                continue;
            auto found = privateFiles.find(nGen);
            if (found != privateFiles.end() &&
                (found->second.nBackupTime != record.nBackupTime || found->second.nFileSize != record.nFileSize))
                privateFiles.erase(found);
        }
        records.push_back(record);
    }
    std::sort(records.begin(), records.end(), [](const FileSendRecord& a, const FileSendRecord& b) {
        return a.nBackupTime != b.nBackupTime ? a.nBackupTime < b.nBackupTime : a.nGenId < b.nGenId;
    });

    for (size_t i = 0; i < records.size(); ++i) {
        if (Interrupted())
            return;
        FileSendRecord& record = records[i];
        record.bSent = false;
        ReplicationResumePoint resume;
        ResumePointOf(item, record.nGenId, resume);
        const unsigned char* pDigest = resume.nSeqId > 0 ? resume.Signature : nullptr;
        // The delta base the receiver's row names (0 for kinds without one),
        // read by the row's own layout.
        ReplicationBlockPrefix resumePrefix;
        UnpackResumeExtra(resume.nFileType, resume.extra, resumePrefix);
        const int64_t nResumeBase = resumePrefix.nBaseGeneration;
        const uint64_t nFlags = static_cast<uint64_t>(record.nFlags);
        CApiError error;
        bool bSent = false;

        auto rebuilt = [&](int64_t nBase, int64_t nBaseTime) {
            return SendRebuiltDelta(*this, m_nAccountID, m_nClientID, m_nSetId, item.nAppId, item.nDirId,
                                    item.nFileId, record.nGenId, cache, error, privateFiles, paths, nBase, nBaseTime,
                                    resume.nFileType, resume.nSeqId, pDigest, nResumeBase);
        };
        // The base of a delta that is rebuilt: an earlier generation of this
        // item sent now with the same key, or (large files only) the newest
        // older delta-chain generation the partner holds.
        auto searchBase = [&](int64_t& nBase, int64_t& nBaseTime) {
            nBase = 0;
            nBaseTime = 0;
            for (size_t j = i; j-- > 0;) {
                if ((static_cast<uint64_t>(records[j].nFlags) & replsend::kDeltaBits) == 0)
                    continue;
                if (records[j].bSent && records[j].nGenId >= 1 &&
                    std::memcmp(records[j].Iv, record.Iv, sizeof record.Iv) == 0) {
                    nBase = records[j].nGenId;
                    nBaseTime = records[j].nBackupTime;
                    return;
                }
                break;
            }
            if (record.nHeaderSize > kReplicBaseSearchMin || record.nStoredLength > kReplicBaseSearchMin) {
                int64_t nFound = 0;
                int64_t nFoundTime = 0;
                if (FindDeltaBase(item.nAppId, item.nDirId, item.nFileId, record.nBackupTime, record.Iv, nFound,
                                  nFoundTime) &&
                    CheckFileAtPeer(*this, item.nAppId, item.nDirId, item.nFileId, nFound, nFoundTime)) {
                    nBase = nFound;
                    nBaseTime = nFoundTime;
                }
            }
        };

        if (item.nFileId == kGrpTimePushFileId) {
            bSent = SendTimePushFile(*this, pBuffer, m_nAccountID, m_nClientID, m_nSetId, item.nAppId, item.nDirId,
                                     item.nFileId, record.nGenId, cache, paths, error,
                                     !(resume.nFileType == 0 && resume.nSeqId > 0), resume.nSeqId, pDigest);
        } else if ((nFlags & replsend::kLibraryBits) != 0) {
            const unsigned char* pLibrarySig =
                resume.nFileType == kReplicKindLibraryData && resume.extra.size() >= 16 ? resume.extra.data() : nullptr;
            bSent = SendLibraryFile(*this, pOpenStore, pBuffer, m_nAccountID, m_nClientID, m_nSetId, item.nAppId,
                                    item.nDirId, item.nFileId, record.nGenId, record.nBaseRef, cache, paths, error,
                                    resume.nFileType, resume.nSeqId, pDigest, pLibrarySig);
        } else if ((nFlags & replsend::kStoredDelta) != 0 && record.nBaseRef >= 1) {
            bool bBaseHeld = false;
            for (size_t j = i; j-- > 0;) {
                if (records[j].nGenId == record.nBaseRef) {
                    bBaseHeld = records[j].bSent;
                    break;
                }
            }
            if (!bBaseHeld)
                bBaseHeld = CheckFileAtPeer(*this, item.nAppId, item.nDirId, item.nFileId, record.nBaseRef,
                                            record.nBaseTime);
            if (bBaseHeld) {
                bSent = SendStoredFile(*this, pOpenStore, pBuffer, m_nAccountID, m_nClientID, m_nSetId, item.nAppId,
                                       item.nDirId, item.nFileId, record.nGenId, cache, error, privateFiles, paths,
                                       resume.nFileType, resume.nSeqId, pDigest, nResumeBase, record.nBaseRef,
                                       record.nBaseTime);
            } else {
                bSent = rebuilt(0, 0);
            }
        } else if ((nFlags & replsend::kStoredDelta) != 0 && record.nBaseRef == 0) {
            bSent = rebuilt(0, 0);
        } else if ((nFlags & replsend::kDeltaBits) != 0) {
            // A master, or a delta whose base reference is not a generation.
            int64_t nBase = 0;
            int64_t nBaseTime = 0;
            searchBase(nBase, nBaseTime);
            bSent = rebuilt(nBase, nBaseTime);
        } else {
            bSent = SendStoredFile(*this, pOpenStore, pBuffer, m_nAccountID, m_nClientID, m_nSetId, item.nAppId,
                                   item.nDirId, item.nFileId, record.nGenId, cache, error, privateFiles, paths,
                                   resume.nFileType, resume.nSeqId, pDigest, 0, 0, 0);
        }
        if (bSent)
            record.bSent = true;
        else
            CGenericSystemActivity::AddError(error);
    }
}
