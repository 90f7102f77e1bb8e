// TEMPORARY (branch only): the storage access interface as the snapshot
// manager uses it; replaced by the storage-access work when it lands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CApiError;

class IStorageAccess {
public:
    virtual ~IStorageAccess() = default;
};

class CStorageAccess : public IStorageAccess {
public:
    ~CStorageAccess() override = default;
    virtual int32_t GetFilerType() const = 0;
    virtual std::string GetTypeName() const = 0;
    virtual bool ListVolumes(std::vector<std::string>& vNames, CApiError& error) = 0;
    virtual bool CreateSnapshot(const std::string& sVolume, const std::string& sSnapshot, CApiError& error) = 0;
    virtual bool DeleteSnapshot(const std::string& sVolume, const std::string& sSnapshot, CApiError& error) = 0;
    virtual bool ConstructSnapPath(std::string& sOut, const std::string& sLocationPath, const std::string& sVolume,
                                   const std::string& sSnapshot, const std::string& sVolumePath,
                                   const std::string& sSnapPath, CApiError& error) = 0;
};

struct StorageFilerRow {
    int64_t nFilerId = 0;
    int32_t nFilerType = 0;
    std::string sAddress, sParam1, sParam2, sParam3;
    int64_t nFlag = 0;
    int32_t nPort = 0;
};

// Null for a row of no known kind.
std::shared_ptr<CStorageAccess> MakeStorageAccess(const StorageFilerRow& row);
