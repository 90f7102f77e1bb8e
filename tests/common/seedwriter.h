// Test support: a seeded initial backup of one client's set written the way
// a client writes it outside the server, for the import of seeds
// (activity/backup/cinitialimport.h):
//
//   <root>/<set>/_dirdesc                 plain, the set's name and type
//   <root>/<set>/setinfo.dat, LibInfo.db  enciphered with the key
//   <root>/<set>/<app>/_dirdesc
//   <root>/<set>/<app>/<bucket>/<dir>/_dirdesc, <file>.<gen>
//
// Every file but the set's _dirdesc goes through CQvEncFileStream with the
// key (an empty key: plain files).  A generation file is a data header
// (version 23, no cipher, no compression), the name and the data.
//
//   seedwriter::SeedSet set{7, "Docs", key};
//   set.Add({1, 2, 3, 1, "hello", false});
//   ASSERT_TRUE(seedwriter::Write(root, set, sWhy)) << sWhy;
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "ombrixapi/apierror.h"
#include "system/sqlite/sqlitedb.h"
#include "system/sqlite/sqlitestatement.h"
#include "system/streams/encfilestream.h"
#include "system/streams/filestream.h"

namespace seedwriter {

struct SeedGeneration {
    int64_t nApp = 0;
    int64_t nDir = 0;
    int64_t nFile = 0;
    int64_t nGen = 0;
    std::string sData;
    bool bDelta = false;
    bool bInLibInfo = false;
};

struct SeedSet {
    int64_t nSet = 0;
    std::string sName;
    std::string sKey;  // empty: plain files
    int64_t nSetType = 0;
    int64_t nSyncTime = 1700000000;
    std::vector<SeedGeneration> generations;
    // The file count setinfo.dat announces (-1: the number of generations).
    int32_t nAnnounced = -1;
    bool bLibInfo = true;
    bool bSetInfo = true;
};

// The seed set folder below the root.
inline std::string SetFolder(const std::string& sRoot, int64_t nSet)
{
    return sRoot + "/" + std::to_string(nSet) + "/";
}
inline std::string DirFolder(const std::string& sSetFolder, int64_t nApp, int64_t nDir)
{
    return sSetFolder + std::to_string(nApp) + "/" + std::to_string((nDir >> 14) + 1) + "/" + std::to_string(nDir) +
           "/";
}

// The generation's plain bytes as stored: header, name, data.
inline std::string GenerationBytes(const SeedGeneration& g)
{
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    header.encryptionType = 1;
    header.compressionType = 0;
    const std::string sName = "f" + std::to_string(g.nFile);
    header.nameIsUnicode = false;
    header.headerFlags = extendfs::kHeaderFlagNoAux;
    header.nameLength = static_cast<uint16_t>(sName.size());
    header.fileFlags = g.bDelta ? extendfs::kFileFlagDelta : 0;
    header.fileSize = g.sData.size();
    header.streamSize = g.sData.size();
    header.backupTime = 1700000000;
    unsigned char buffer[128] = {};
    const int n = header.Encode(buffer, sizeof(buffer), true);
    std::string s(reinterpret_cast<const char*>(buffer), n > 0 ? static_cast<size_t>(n) : 0);
    // A version 23 header announces UTF-16 names unless told otherwise.
    std::string sStoredName;
    extendfs::CDataHeader probe;
    CApiError ignored;
    extendfs::DecodeDataHeader(probe, buffer, static_cast<unsigned>(n), ignored);
    if (probe.nameIsUnicode) {
        for (char c : sName) {
            sStoredName += c;
            sStoredName += '\0';
        }
    } else {
        sStoredName = sName;
    }
    return s + sStoredName + g.sData;
}

inline bool WriteEnc(const std::string& sPath, const std::string& sKey, const std::string& sBytes, std::string& sWhy)
{
    CQvEncFileStream out(reinterpret_cast<const unsigned char*>(sKey.data()), static_cast<uint32_t>(sKey.size()));
    CApiError error;
    if (!out.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_WRITE, error) ||
        (!sBytes.empty() && !out.Write(sBytes.data(), static_cast<uint32_t>(sBytes.size()), error)) ||
        !out.Close(error)) {
        sWhy = sPath + ": " + error.m_sText;
        return false;
    }
    return true;
}

inline bool WriteDesc(const std::string& sFolder, const std::string& sName, const std::string& sKey,
                      const SeedSet& set, bool bPlain, std::string& sWhy)
{
    std::filesystem::create_directories(sFolder);
    CDirDesc desc(nullptr);
    desc.text1 = sName;
    desc.syncTime = set.nSyncTime;
    desc.headerValue3 = set.nSetType;
    CApiError error;
    const bool bOk = bPlain ? desc.SaveToEncStream(sFolder, error, nullptr, 0)
                            : desc.SaveToEncStream(sFolder, error,
                                                   reinterpret_cast<const unsigned char*>(sKey.data()),
                                                   static_cast<uint32_t>(sKey.size()));
    if (!bOk)
        sWhy = sFolder + ": " + error.m_sText;
    return bOk;
}

// Writes the whole seed set below sRoot.  False with the reason.
inline bool Write(const std::string& sRoot, const SeedSet& set, std::string& sWhy)
{
    const std::string sSet = SetFolder(sRoot, set.nSet);
    if (!WriteDesc(sSet, set.sName, set.sKey, set, true, sWhy))
        return false;
    for (const SeedGeneration& g : set.generations) {
        const std::string sApp = sSet + std::to_string(g.nApp) + "/";
        const std::string sDir = DirFolder(sSet, g.nApp, g.nDir);
        if (!std::filesystem::exists(sApp + "_dirdesc") &&
            !WriteDesc(sApp, "app" + std::to_string(g.nApp), set.sKey, set, false, sWhy))
            return false;
        if (!std::filesystem::exists(sDir + "_dirdesc") &&
            !WriteDesc(sDir, "dir" + std::to_string(g.nDir), set.sKey, set, false, sWhy))
            return false;
        if (!WriteEnc(sDir + std::to_string(g.nFile) + "." + std::to_string(g.nGen), set.sKey, GenerationBytes(g),
                      sWhy))
            return false;
    }
    if (set.bSetInfo) {
        std::string sInfo(28, '\0');
        const auto n = static_cast<uint32_t>(set.nAnnounced >= 0 ? set.nAnnounced
                                                                 : static_cast<int32_t>(set.generations.size()));
        for (int i = 0; i < 4; ++i)
            sInfo[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        if (!WriteEnc(sSet + "setinfo.dat", set.sKey, sInfo, sWhy))
            return false;
    }
    if (set.bLibInfo) {
        const std::string sPlain = sSet + "libinfo.plain";
        {
            CSQLiteDB db("seed");
            CApiError error;
            if (!db.Open(sPlain.c_str(), error)) {
                sWhy = error.m_sText;
                return false;
            }
            std::string sSQL =
                "CREATE TABLE libinfo (appl_id INTEGER, dir_id INTEGER, file_id INTEGER, gen_id INTEGER, "
                "file_size INTEGER, full_sig BLOB, first_sig BLOB)";
            auto pCreate = db.CreateStatement(sSQL.c_str(), error);
            if (!pCreate || !pCreate->Execute(error)) {
                sWhy = "libinfo: " + error.m_sText;
                return false;
            }
            pCreate.reset();
            for (const SeedGeneration& g : set.generations) {
                if (!g.bInLibInfo)
                    continue;
                const std::string sRow = "INSERT INTO libinfo VALUES (" + std::to_string(g.nApp) + ", " +
                                         std::to_string(g.nDir) + ", " + std::to_string(g.nFile) + ", " +
                                         std::to_string(g.nGen) + ", " + std::to_string(g.sData.size()) +
                                         ", x'00112233445566778899aabbccddeeff', x'0102')";
                auto pRow = db.CreateStatement(sRow.c_str(), error);
                if (!pRow || !pRow->Execute(error)) {
                    sWhy = "libinfo row: " + error.m_sText;
                    return false;
                }
            }
            db.Close(error);
        }
        std::string sBytes;
        {
            std::ifstream in(sPlain, std::ios::binary);
            sBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::filesystem::remove(sPlain);
        if (!WriteEnc(sSet + "LibInfo.db", set.sKey, sBytes, sWhy))
            return false;
    }
    return true;
}

}  // namespace seedwriter
