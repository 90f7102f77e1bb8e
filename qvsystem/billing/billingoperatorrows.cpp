// The billing table's operator rows.
#include "qvsystem/billing/billingoperatorrows.h"

#include "ombrixapi/operator/archivingadminmessages.h"
#include "ombrixapi/operator/billingplanmessages.h"
#include "ombrixapi/operator/billingreportmessages.h"
#include "ombrixapi/operator/billingtablemessages.h"
#include "ombrixapi/operator/brandingdirmessages.h"
#include "ombrixapi/operator/clientlistmessages.h"
#include "ombrixapi/operator/clientnodeaddressmessages.h"
#include "ombrixapi/operator/clientrecordmessages.h"
#include "ombrixapi/operator/clientsizemessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/operator/countrycurrencymessages.h"
#include "ombrixapi/operator/groupbandwidthmessages.h"
#include "ombrixapi/operator/salesstatisticsmessages.h"
#include "ombrixapi/operator/serverfactsmessages.h"
#include "ombrixapi/operator/serversettingsmessages.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "ombrixapi/records/storagesizerecords.h"
#include "qvsystem/operator/billing/operbandwidth.h"
#include "qvsystem/operator/billing/operbillingplan.h"
#include "qvsystem/operator/billing/operbillingscale.h"
#include "qvsystem/operator/billing/operbusinessparm.h"
#include "qvsystem/operator/billing/opercdspecs.h"
#include "qvsystem/operator/billing/operchargeitems.h"
#include "qvsystem/operator/billing/opercurrency.h"
#include "qvsystem/operator/billing/opersalegroup.h"
#include "qvsystem/operator/billing/opersales.h"
#include "qvsystem/operator/billing/opersalesrep.h"
#include "qvsystem/operator/billing/operzekbillingscale.h"
#include "qvsystem/operator/branding/operbrandingdirs.h"
#include "qvsystem/operator/branding/opercustomerbrandingdir.h"
#include "qvsystem/operator/clients/operbox.h"
#include "qvsystem/operator/clients/operclientbackupsets.h"
#include "qvsystem/operator/clients/operclientlists.h"
#include "qvsystem/operator/clients/operclientnodes.h"
#include "qvsystem/operator/clients/operconfiguration.h"
#include "qvsystem/operator/clients/operquotas.h"
#include "qvsystem/operator/customers/opercustomer.h"
#include "qvsystem/operator/locations/operlocation.h"
#include "qvsystem/operator/locations/operlocationbilling.h"
#include "qvsystem/operator/server/opersysinfo.h"
#include "qvsystem/operator/places/opercountry.h"
#include "qvsystem/operator/places/operprovinces.h"
#include "qvsystem/operator/renumbering/opergrpclient.h"
#include "qvsystem/operator/renumbering/opergrpcustomer.h"
#include "qvsystem/operator/status/operactivitymonitor.h"
#include "qvsystem/operator/storage/operextstoragegroup.h"
#include "qvsystem/operator/storage/operspaceinfo.h"
#include "qvsystem/operator/storage/operstoragehistory.h"

namespace billingoperatorrows {
namespace {

// Name's row: its request and response messages, the part flags of each
// operation ({operation, flags}: bit 0 the request's header, 1 its list,
// 2 the response's header, 3 its list), after login only, OperOnName.
#define BILLING_OPERATOR_ROW(Name, ...) \
    QV_MESSAGE_ROW(Name, {__VA_ARGS__}, ApiAccess::kLoggedIn, &OperOn##Name)

// Turns short entries, each a name with its {operation, flags} pairs, into constant dispatch rows
// for the billing link. The macro pastes the name into both the message row and the handler symbol
// OperOn plus that name, so a row cannot pair one request's messages with another's handler. A
// request meets its row twice: the gate in CBillingOperationManager reads the access level and the
// operation's flags, and dispatch then calls the handler. The rows sit in an unnamed namespace and
// leave this unit only through the span at the end. There is no mutable state, so connections can
// read them at the same time without a lock.
constexpr ApiMessageEntry kRows[] = {
    BILLING_OPERATOR_ROW(CdSpecs, {0, 3}, {1, 1}, {2, 3}, {3, 11}, {4, 9}),
    BILLING_OPERATOR_ROW(Provinces, {0, 2}, {1, 2}, {2, 2}, {3, 9}),
    BILLING_OPERATOR_ROW(Country, {0, 2}, {1, 2}, {2, 2}, {3, 9}),
    BILLING_OPERATOR_ROW(ClientQuota, {0, 11}, {1, 9}, {2, 9}),
    BILLING_OPERATOR_ROW(CustomerQuota, {0, 11}, {1, 9}, {2, 9}),
    BILLING_OPERATOR_ROW(Bandwidth, {0, 2}, {1, 8}, {2, 9}),
    BILLING_OPERATOR_ROW(BandwidthSchedule, {0, 1}, {1, 9}),
    BILLING_OPERATOR_ROW(BandwidthScheduleDetails, {0, 7}, {1, 13}),
    BILLING_OPERATOR_ROW(BrandingDirs, {0, 9}),
    BILLING_OPERATOR_ROW(Customer, {0, 6}, {1, 1}, {2, 1}, {3, 2}, {4, 9}, {5, 9}, {6, 9}, {7, 9}, {8, 9},
                         {9, 5}, {10, 1}, {11, 1}),
    BILLING_OPERATOR_ROW(Box, {0, 6}, {1, 1}, {2, 2}, {3, 1}, {4, 1}, {5, 15}, {6, 9}, {7, 9}, {8, 4},
                         {9, 1}, {10, 1}),
    BILLING_OPERATOR_ROW(Location, {0, 7}, {1, 2}, {2, 3}, {3, 3}, {4, 9}, {5, 9}, {6, 9}, {7, 9}),
    BILLING_OPERATOR_ROW(BoxIPAddr, {0, 3}, {1, 9}),
    BILLING_OPERATOR_ROW(BoxExtraInfo, {0, 9}),
    BILLING_OPERATOR_ROW(ExtStorageGroup, {0, 2}, {1, 2}, {2, 1}, {3, 8}, {4, 8}, {5, 2}),
    BILLING_OPERATOR_ROW(CustomerBrandingDir, {0, 2}, {1, 9}),
    BILLING_OPERATOR_ROW(ChargeItem, {0, 2}, {1, 2}, {2, 2}, {3, 9}),
    BILLING_OPERATOR_ROW(BillingScale, {0, 10}, {1, 1}, {2, 2}, {3, 9}),
    BILLING_OPERATOR_ROW(ZekBillingScale, {0, 2}, {1, 1}, {2, 2}, {3, 9}),
    BILLING_OPERATOR_ROW(Monitor, {0, 8}),
    BILLING_OPERATOR_ROW(StorageHistorySettings, {0, 2}, {1, 2}, {2, 8}, {3, 9}),
    BILLING_OPERATOR_ROW(SaleGroup, {0, 6}, {1, 1}, {2, 2}, {3, 2}, {4, 9}, {5, 5}),
    BILLING_OPERATOR_ROW(SalesRep, {0, 6}, {1, 1}, {2, 2}, {3, 9}, {4, 9}),
    BILLING_OPERATOR_ROW(GrpClient, {0, 1}, {1, 7}, {2, 1}),
    BILLING_OPERATOR_ROW(GrpCustomer, {0, 1}, {1, 5}, {2, 1}),
    BILLING_OPERATOR_ROW(SpaceInfo, {0, 5}),
    BILLING_OPERATOR_ROW(AdvConfig, {0, 2}, {1, 8}),
    BILLING_OPERATOR_ROW(Currency, {0, 2}, {1, 8}),
    BILLING_OPERATOR_ROW(BillingPlan, {0, 2}, {1, 8}),
    BILLING_OPERATOR_ROW(BusinessParm, {0, 10}, {1, 2}, {2, 8}),
    BILLING_OPERATOR_ROW(ClientBackupSets, {0, 9}),
    BILLING_OPERATOR_ROW(LocationBilling, {0, 6}, {1, 2}, {2, 2}, {3, 9}),
    BILLING_OPERATOR_ROW(ZekBillingOption, {0, 3}, {1, 9}),
    BILLING_OPERATOR_ROW(BillingOptions, {0, 2}, {1, 2}, {2, 2}, {3, 9}),
    BILLING_OPERATOR_ROW(GroupCommission, {0, 2}, {1, 3}, {2, 9}),
    BILLING_OPERATOR_ROW(Configuration, {0, 3}, {1, 1}, {2, 2}, {3, 9}, {4, 8}, {5, 8}, {6, 8}, {7, 9}, {8, 8}),
    BILLING_OPERATOR_ROW(Configuration_v2, {0, 3}, {1, 1}, {2, 2}, {3, 9}, {4, 8}, {5, 8}, {6, 8}, {7, 9}, {8, 8}),
};

#undef BILLING_OPERATOR_ROW

}  // namespace
}  // namespace billingoperatorrows

// The span is only a pointer and a length over kRows, which has static storage, so the view stays
// valid for the whole process and its length follows the array when a row is added or removed.
// constinit makes the build fail if this ever needed run-time initialisation; code that builds a
// table during static initialisation in another unit can therefore read the rows whatever the
// order of units. The header's extern declaration gives this const object external linkage, which
// a const at namespace scope would otherwise not have.
constinit const std::span<const ApiMessageEntry> kBillingOperatorRows(billingoperatorrows::kRows);
