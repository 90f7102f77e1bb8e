// A BackupFileW request of a test, as data: the header fields the cases
// set and the data blocks, one list item each.
//
//   SBackupFileRequest r;
//   r.nFileId = 10; r.nFlags = kLast; r.blocks = {"data"};
//   client.Post(r.Make(), nOperation);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/records/filetransferrecords.h"

struct SBackupFileRequest {
    int64_t nStatus = 0;
    int64_t nApp = 0;
    int64_t nDir = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
    uint32_t nFlags = 0;     // the flag word (the last-part bit among them)
    int64_t nOptions = 0;    // the open options
    int64_t nReplaced = 0;
    double dSize = 0;
    double dTransmitted = 0;
    std::string sName;
    std::vector<std::string> blocks;

    std::unique_ptr<BackupFileW_Request_Msg> Make() const
    {
        auto p = std::make_unique<BackupFileW_Request_Msg>();
        p->m_nStatus = nStatus;
        BackupFileWReq& h = p->m_Header;
        h.m_nFlagWord = static_cast<int32_t>(nFlags);
        h.m_nFlags = nOptions;
        h.m_sFileName = sName;
        h.m_nField3 = nReplaced;
        h.m_dField4 = dSize;
        h.m_nFileId = nFileId;
        h.m_nDirId = nDir;
        h.m_nAppId = nApp;
        h.m_dField11 = dTransmitted;
        h.m_nGenId = nGeneration;
        for (const std::string& sBlock : blocks) {
            BackupFileWList& item = p->m_Items.emplace_back();
            item.m_nDataLength = static_cast<int32_t>(sBlock.size());
            sBlock.copy(item.m_Data, sBlock.size());
        }
        return p;
    }
};
