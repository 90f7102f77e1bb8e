// The rows of the archiving link's message set.
#include "ombrixapi/zek/zekmessageset.h"

#include <iterator>

#include "ombrixapi/api_message.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/records/zeksizerecords.h"
#include "ombrixapi/zek/zekjobdatamessages.h"
#include "ombrixapi/zek/zekjobscanmessages.h"
#include "ombrixapi/zek/zekjobsetupmessages.h"
#include "ombrixapi/zek/zeklinkmessages.h"

namespace zekmessageset {
namespace {

// Gives every message class a factory of the same signature, so that the constant table can hold
// plain function pointers. Nothing here keeps the new object; it belongs to the caller.
template <class M>
Abstract_Api_Structure* MakeNamed()
{
    return new M();
}

// The notices have no named classes: the factory builds the template form.
template <class Header, class List, int Id, int Version>
Abstract_Api_Structure* MakePlain()
{
    return new Api_Structure<Header, List>(Id, Version);
}

// Fills the last two columns of a row, request factory first: ZekLogin becomes MakeNamed of
// ZekLogin_Request_Msg, then of ZekLogin_Response_Msg.
#define QV_ZEK_NAMED(Name) &MakeNamed<Name##_Request_Msg>, &MakeNamed<Name##_Response_Msg>

// Columns: id, version, pairs of operation and parts, number of pairs, allowed before login, two
// factories. The number must match the pairs, as RowFlags looks no further. Parts are a sum: 1
// request header, 2 request items, 4 response header, 8 response items. ZekCertificate's 9 is thus
// a question in the header answered by items.
constexpr Row kRows[] = {
    {kKeepAlive, 1, {{0, 0}}, 1, true, QV_ZEK_NAMED(KeepAlive)},
    {kCertificate, 3, {{0, 9}, {1, 9}, {2, 9}}, 3, false, QV_ZEK_NAMED(ZekCertificate)},
    {kListUnregSystems, 2, {{0, 10}}, 1, true, QV_ZEK_NAMED(ZekListUnregSystems)},
    {kLogin, 2, {{0, 1}, {1, 1}, {2, 1}}, 3, true, QV_ZEK_NAMED(ZekLogin)},
    {kJobSelectAccount, 1, {{0, 1}}, 1, false, QV_ZEK_NAMED(ZekJobSelectAccount)},
    {kJobSelectClient, 5, {{0, 1}}, 1, false, QV_ZEK_NAMED(ZekJobSelectClient)},
    {kJobSelectBackupSet, 2, {{0, 1}}, 1, false, QV_ZEK_NAMED(ZekJobSelectBackupSet)},
    {kJobInitialise, 2, {{0, 5}, {1, 1}}, 2, false, QV_ZEK_NAMED(ZekJobInitialise)},
    {kJobStartArchiving, 8, {{0, 5}}, 1, false, QV_ZEK_NAMED(ZekJobStartArchiving)},
    {kJobScanDir, 3, {{0, 5}}, 1, false, QV_ZEK_NAMED(ZekJobScanDir)},
    {kJobScanFile, 6, {{0, 11}}, 1, false, QV_ZEK_NAMED(ZekJobScanFile)},
    {kJobGeneration, 7, {{0, 5}, {1, 5}}, 2, false, QV_ZEK_NAMED(ZekJobGeneration)},
    {kJobLibrary, 4, {{0, 5}, {1, 5}}, 2, false, QV_ZEK_NAMED(ZekJobLibrary)},
    {kJobFileData, 4, {{0, 1}, {1, 1}, {2, 5}}, 3, false, QV_ZEK_NAMED(ZekJobFileData)},
    {kJobControl, 1, {{0, 1}}, 1, false, QV_ZEK_NAMED(ZekJobControl)},
    {kCheckVer, 1, {{0, 5}}, 1, true, QV_ZEK_NAMED(ZekCheckVer)},
    {kSize, 2, {{0, 8}, {1, 8}}, 2, false, QV_ZEK_NAMED(ZekSize)},
    {kJobDataQueue, 2, {{0, 1}}, 1, false, &MakePlain<ZekJobDataQueueReq, ZekJobDataQueueList, kJobDataQueue, 2>,
     &MakePlain<ZekJobDataQueueResp, ZekJobDataQueueList, kJobDataQueue, 2>},
    {kJobTerminated, 1, {{0, 1}}, 1, false, &MakePlain<ZekJobTerminatedReq, ZekJobTerminatedList, kJobTerminated, 1>,
     &MakePlain<ZekJobTerminatedResp, ZekJobTerminatedList, kJobTerminated, 1>},
    {kJobCheckFileEncryption, 1, {{0, 5}}, 1, false, QV_ZEK_NAMED(ZekJobCheckFileEncryption)},
    {kMaxChainLen, 1, {{0, 4}}, 1, false, QV_ZEK_NAMED(ZekMaxChainLen)},
    {kUpdateClientStatus, 2, {{0, 2}, {1, 2}}, 2, false, QV_ZEK_NAMED(ZekUpdateClientStatus)},
    {kMessageStatus, 1, {{0, 5}}, 1, true, QV_ZEK_NAMED(MessageStatus)},
    {kUpdateClientStatusV2, 1, {{0, 2}, {1, 2}}, 2, false, QV_ZEK_NAMED(ZekUpdateClientStatus_v2)},
};

#undef QV_ZEK_NAMED

// A result of 0 is a valid answer, as for KeepAlive, so test against kUnknownOperation and not for
// zero.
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

// Id and version must both match: ZekLogin with version 1 gives nullptr just as an unknown id
// does. The row belongs to the static table and is never freed.
const Row* Find(int32_t nId, int32_t nVersion)
{
    for (const Row& row : kRows)
        if (row.nId == nId && row.nVersion == nVersion)
            return &row;
    return nullptr;
}

// Messages allowed before login are settled first, whatever the link's state. Until login
// everything else gives kNotLoggedIn, even an unknown id or an unlisted operation: ZekLogin
// operation 3 gives kNotLoggedIn before login and kUnknownOperation after it.
int OperationFlags(bool bLoggedIn, int32_t nId, int32_t nVersion, int32_t nOperation)
{
    const Row* pRow = Find(nId, nVersion);
    if (pRow != nullptr && pRow->bBeforeLogin) {
        const int nFlags = RowFlags(*pRow, nOperation);
        if (nFlags != kUnknownOperation)
            return nFlags;
    }
    if (!bLoggedIn)
        return kNotLoggedIn;
    return pRow != nullptr ? RowFlags(*pRow, nOperation) : kUnknownOperation;
}

// Checks neither operation nor login state; OperationFlags answers for those. Direction 1 builds
// the request, any other value the response, and an unknown id or version gives nullptr.
Abstract_Api_Structure* Create(int32_t nId, int32_t nVersion, int nDirection)
{
    const Row* pRow = Find(nId, nVersion);
    if (pRow == nullptr)
        return nullptr;
    return nDirection == 1 ? pRow->pfnRequest() : pRow->pfnResponse();
}

}  // namespace zekmessageset
