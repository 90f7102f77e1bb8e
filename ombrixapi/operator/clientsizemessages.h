// The operator protocol's client size messages: the current sizes of one or
// all clients (BoxSize, 396/6, table qvbox_size), the recorded size history
// of a client, a customer or the whole system (StorageHistory, 618/5, table
// storage_history) and the settings of that history per customer and client
// (StorageHistorySettings, 620/2, table storage_his_settings; client id 0 a
// customer's default, both ids 0 the system's).  Their records stay with the
// API records (records/storagesizerecords.h, records/sizehistoryrecords.h),
// where StorageHistory's message classes are declared too.  The billing link
// makes BoxSize and StorageHistorySettings with the same ids and versions.
//
// The response headers are empty: an answer's body is the item count and
// the items.  Operations (what the handlers do):
//   BoxSize                 0 one item per client (the header's client id
//                           when above 0, else every client); with the flag
//                           the stored size includes the library size
//   StorageHistory          0 a client's rows in [from, to), thinned to the
//                           step in minutes within each local day; 1 a
//                           customer's sums; 2 the system's sums
//   StorageHistorySettings  0 add the items' rows, 1 change them, 2 list
//                           every row, 3 the row of the header's ids
#pragma once

#include "ombrixapi/api_message.h"
#include "ombrixapi/records/sizehistoryrecords.h"
#include "ombrixapi/records/storagesizerecords.h"

QV_DECLARE_MESSAGE(BoxSize_Request_Msg, BoxSizeReq, BoxSizeList, 396, 6);
QV_DECLARE_MESSAGE(BoxSize_Response_Msg, BoxSizeResp, BoxSizeList, 396, 6);
QV_DECLARE_MESSAGE(StorageHistorySettings_Request_Msg, StorageHistorySettingsReq, StorageHistorySettingsList, 620, 2);
QV_DECLARE_MESSAGE(StorageHistorySettings_Response_Msg, StorageHistorySettingsResp, StorageHistorySettingsList, 620,
                   2);
