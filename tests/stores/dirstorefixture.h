// Test support for the directory store: the store file of the fixture's
// backup set, stored directories with description files, descriptions of a
// chosen body length, and byte builders for "_dir_store" files written by
// hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extendfs/dirdesc.h"
#include "ombrixapi/apierror.h"
#include "storefixture.h"
#include "system/stores/dirstore.h"
#include "common/filetree.h"

namespace dirstoretest {

using namespace storetest;

// A "_dir_store" header block of nBlockSize bytes naming nNamedSize.
inline std::string DirHeaderBlock(int nBlockSize, int nNamedSize, uint32_t nVersion = 1)
{
    std::string s(static_cast<size_t>(nBlockSize), '\0');
    s.replace(0, 10, std::string("DIR_STORE\0", 10));
    PutLE32(s, 10, nVersion);
    PutLE32(s, 14, static_cast<uint32_t>(nNamedSize));
    PutLE32(s, 18, Crc(s, 0, 18));
    return s;
}

// One slot: the 30-byte record header, the data and zero padding.
inline std::string DirSlot(int nBlockSize, uint8_t nState, uint8_t nKind, int32_t nApp, int32_t nDir,
                           const std::string& sData)
{
    std::string s(30, '\0');
    s.replace(0, 8, "DIR_META");
    s[8] = static_cast<char>(nState);
    s[9] = static_cast<char>(nKind);
    PutLE32(s, 10, static_cast<uint32_t>(nApp));
    PutLE32(s, 14, static_cast<uint32_t>(nDir));
    PutLE32(s, 18, static_cast<uint32_t>(sData.size()));
    PutLE32(s, 22, Adler(sData));
    PutLE32(s, 26, Crc(s, 9, 17));
    s += sData;
    const size_t nBlock = static_cast<size_t>(nBlockSize);
    s.resize((s.size() + nBlock - 1) / nBlock * nBlock, '\0');
    return s;
}

class DirStoreTest : public StoreTest {
protected:
    std::string SetFolder()
    {
        std::string s;
        m_PathManager.GetSetPath(s, kAccount, kBox, kSet);
        if (s.empty() || s.back() != '/')
            s += '/';
        return s;
    }
    std::string DirStoreFile() { return m_sRoot + "/" + SetFolder() + "_dir_store"; }
    bool DirStoreExists() { return std::filesystem::exists(DirStoreFile()); }
    std::string ReadDirStore() { return ReadFileText(DirStoreFile()); }
    void WriteDirStore(const std::string& sBytes)
    {
        std::filesystem::create_directories(m_sRoot + "/" + SetFolder());
        std::ofstream(DirStoreFile(), std::ios::binary | std::ios::trunc) << sBytes;
    }

    // The logical path of a stored directory, created on disk.
    std::string Dir(int32_t nApp, int32_t nDir)
    {
        std::string s;
        m_PathManager.GetSetPath(s, kAccount, kBox, kSet, nApp, nDir);
        std::filesystem::create_directories(m_sRoot + "/" + s);
        return s;
    }
    std::string DescFile(int32_t nApp, int32_t nDir) { return m_sRoot + "/" + GetDirDescPath(Dir(nApp, nDir)); }
    bool HasDescFile(int32_t nApp, int32_t nDir) { return std::filesystem::exists(DescFile(nApp, nDir)); }
    void RemoveDescFile(int32_t nApp, int32_t nDir) { std::filesystem::remove(DescFile(nApp, nDir)); }

    // A description whose version 3 body is nBodyLength bytes (139 at least).
    CDirDesc Desc(int nBodyLength, char cSeed)
    {
        CDirDesc desc(m_PathManager.GetExtendFS());
        desc.flags = static_cast<uint8_t>(cSeed);
        desc.syncTime = 1000 + cSeed;
        desc.trailerValues[2] = cSeed * 3;
        desc.text1.assign(static_cast<size_t>(nBodyLength - 139), cSeed);
        return desc;
    }
    static std::string Body(const CDirDesc& desc, int nVersion = 3)
    {
        std::vector<unsigned char> v;
        desc.SerializeBody(v, nVersion);
        return std::string(v.begin(), v.end());
    }
    // The body of the description the store gives for the directory, or "<fail>".
    std::string Get(CDirStore& store, int32_t nApp, int32_t nDir)
    {
        CDirDesc desc(m_PathManager.GetExtendFS());
        CApiError err;
        Dir(nApp, nDir);
        if (!store.GetEntry(nApp, nDir, desc, err))
            return "<fail>";
        return Body(desc);
    }
    void SaveDescFile(int32_t nApp, int32_t nDir, const CDirDesc& desc)
    {
        CApiError err;
        ASSERT_TRUE(desc.Save(Dir(nApp, nDir), err)) << err.m_sText;
    }
    std::string DescFileBody(int32_t nApp, int32_t nDir)
    {
        CDirDesc desc(m_PathManager.GetExtendFS());
        CApiError err;
        if (!desc.Load(Dir(nApp, nDir), err))
            return "<none>";
        return Body(desc);
    }
};

}  // namespace dirstoretest
