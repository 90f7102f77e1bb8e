// The rows of the standby-VM link's message set.
#include "ombrixapi/vuv/vuvmessageset.h"

#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/vuvinventorymessages.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/vuv/vuvconfigmessages.h"
#include "ombrixapi/vuv/vuvesxmessages.h"
#include "ombrixapi/vuv/vuvhypervmessages.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"

namespace vuvmessageset {
namespace {

template <class M>
Abstract_Api_Structure* MakeNamed()
{
    return new M();
}

// The answers of the posted messages have no named classes.
template <class Header, class List, int Id, int Version>
Abstract_Api_Structure* MakePlain()
{
    return new Api_Structure<Header, List>(Id, Version);
}

#define QV_VUV_NAMED(Name) &MakeNamed<Name##_Request_Msg>, &MakeNamed<Name##_Response_Msg>

constexpr Row kRows[] = {
    {kKeepAlive, 1, "KeepAlive", {{0, 0}}, 1, QV_VUV_NAMED(KeepAlive)},
    {kDisk, 8, "VUVDisk", {{0, 9},
      {1, 13, "Op_VUVDiskStatus"},
      {2, 5, "Op_VUVDiskOpen"},
      {3, 5, "Op_VUVDiskActivateIncremental"},
      {4, 5, "Op_VUVDiskRequestChanged"},
      {5, 13, "Op_VUVDiskRequestQueue"},
      {6, 13, "Op_VUVDiskClose"},
      {7, 5, "Op_VUVDiskCloseIncremental"},
      {8, 13, "Op_VUVDiskOpenProgress"}},
     9,
     QV_VUV_NAMED(VUVDisk)},
    {kESXInfo, 3, "VDRESXInfo", {{0, 5}, {1, 13}, {2, 13}, {3, 13}, {4, 13}, {5, 13}, {6, 5}, {7, 5}}, 8,
     QV_VUV_NAMED(VDRESXInfo)},
    {kFile, 2, "VUVFile", {{0, 1, "Op_VUVFileData"}, {1, 1, "Op_VUVFileChangedBlock"}}, 2,
     &MakeNamed<VUVFile_Request_Msg>,
     &MakePlain<VUVFileResp, VUVFileList, kFile, 2>},
    {kMachine, 10, "VUVMachine", {{0, 5, "Op_VUVMachineDelete"},
      {1, 15, "Op_VUVMachineOpen"},
      {2, 15, "Op_VUVMachineCreate"},
      {3, 15, "Op_VUVMachineActivateIncremental"},
      {4, 5, "Op_VUVMachineRequestRename"},
      {5, 13, "Op_VUVMachineRequestReconfigure"},
      {6, 13, "Op_VUVMachineClose"},
      {7, 13, "Op_VUVMachineCloseIncremental"}},
     8, QV_VUV_NAMED(VUVMachine)},
    {kUpgrade, 1, "VUVUpgrade", {{0, 2}, {1, 2}, {2, 3}}, 3, &MakeNamed<VUVUpgrade_Request_Msg>,
     &MakePlain<VUVUpgradeResp, VUVUpgradeList, kUpgrade, 1>},
    {kVersion, 1, "VUVVersion", {{0, 10}}, 1, QV_VUV_NAMED(VUVVersion)},
    {kPower, 2, "VUVPower", {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}}, 5, QV_VUV_NAMED(VUVPower)},
    {kMessageStatus, 1, "MessageStatus", {{0, 5}}, 1, QV_VUV_NAMED(MessageStatus)},
    {kHyperVInfo, 5, "VUVHyperVInfo", {{0, 5}, {1, 5}, {2, 13}, {3, 13}, {4, 13}, {5, 9}}, 6,
     QV_VUV_NAMED(VUVHyperVInfo)},
    {kHyperVDisk, 3, "VUVHyperVDisk", {{0, 3}, {1, 5}, {2, 5}, {3, 5}}, 4, QV_VUV_NAMED(VUVHyperVDisk)},
    {kHyperVMachine, 6, "VUVHyperVMachine", {{0, 15}, {1, 15}, {2, 15}, {3, 15, "Op_VUVHyperVMachineRequestStatus"},
      {4, 15, "Op_VUVHyperVMachineRequestPoweron"}},
     5,
     QV_VUV_NAMED(VUVHyperVMachine)},
    {kMachineConfig, 2, "VUVMachineConfig", {{0, 11, "Op_VUVMachineConfigUpdate"}}, 1,
     QV_VUV_NAMED(VUVMachineConfig)},
};

#undef QV_VUV_NAMED

int RowFlags(const Row& row, int32_t nOperation)
{
    for (uint8_t i = 0; i < row.nOperations; ++i)
        if (row.aOperations[i].nOperation == nOperation)
            return row.aOperations[i].nParts;
    return kUnknownOperation;
}

}  // namespace

std::span<const Row> Rows()
{
    return kRows;
}

const Row* Find(int32_t nId, int32_t nVersion)
{
    for (const Row& row : kRows)
        if (row.nId == nId && row.nVersion == nVersion)
            return &row;
    return nullptr;
}

int OperationFlags(bool bLoggedIn, int32_t nId, int32_t nVersion, int32_t nOperation)
{
    const Row* pRow = Find(nId, nVersion);
    const int nFlags = pRow != nullptr ? RowFlags(*pRow, nOperation) : kUnknownOperation;
    if (nFlags != kUnknownOperation)
        return nFlags;
    return bLoggedIn ? kUnknownOperation : kNotLoggedIn;
}

const char* OperationName(int32_t nId, int32_t nVersion, int32_t nOperation)
{
    if (const Row* pRow = Find(nId, nVersion))
        for (uint8_t i = 0; i < pRow->nOperations; ++i)
            if (pRow->aOperations[i].nOperation == nOperation && pRow->aOperations[i].pszName != nullptr)
                return pRow->aOperations[i].pszName;
    return "";
}

Abstract_Api_Structure* Create(int32_t nId, int32_t nVersion, int nDirection)
{
    const Row* pRow = Find(nId, nVersion);
    if (pRow == nullptr)
        return nullptr;
    return nDirection == 1 ? pRow->pfnRequest() : pRow->pfnResponse();
}

}  // namespace vuvmessageset
