// VUVAutoUpgradeActivity (type 136, "AUTO_UPGRADE"): the upload of an
// install package to a remote standby-VM server that asked for an upgrade.
// It connects to the server with the version rule switched off (the server
// is too old to pass it), posts the package as VUVUpgrade requests of
// 65,536 bytes (operation 1 the first, 0 each further one, 2 the last with
// the package kind; a package of one chunk goes as 1 and an empty 2),
// waits for no answer to them (installing is the server's business) and
// then for one KeepAlive answer, which comes only after the server has
// read every chunk.
//
// Made by StartVUVAutoUpgrade (vuv/vuvupgrade.h), which starts it only for
// a registered server; MakeVUVAutoUpgradeActivity is the maker the server
// installs with SetVUVUpgradeStarter.
//
// Outcome (an event row of the activity, the package path added):
// "QVERR_DOWNLOAD_SUCCESS_INFO" ("Remote Qv-VUV") once the server read
// every chunk; "RODOZIRIZ_DOWNLOAD_CANCELED_INF" when the package cannot be
// opened, the link closed or a stop came before that; a read error with
// the package path; a connect that failed logs the link's error, nothing
// sent.
//
// Locks: the upload mutex, held by Run for the upload and its report;
// Interrupt waits on it.  A leaf.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "system/chain/systemactivity.h"

class VUVConnection;

class VUVAutoUpgradeActivity : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 136;
    static constexpr size_t kChunkBytes = 65536;

    VUVAutoUpgradeActivity(const std::string& sAddress, int32_t nPort, const std::string& sPackage,
                           int32_t nPackageKind);
    ~VUVAutoUpgradeActivity() override;

    void Run() override;
    // Returns once no upload is under way.
    void Interrupt() override;

private:
    // The upload over the connected link; the outcome into outcome.
    void UploadPackage(CApiError& outcome);

    std::string m_sAddress;
    int32_t m_nPort;
    std::string m_sPackage;
    int32_t m_nPackageKind;
    std::shared_ptr<VUVConnection> m_pLink;
    std::mutex m_UploadMutex;
};

// The maker for SetVUVUpgradeStarter: a new activity, not started.
std::shared_ptr<CGenericActivity> MakeVUVAutoUpgradeActivity(const std::string& sAddress, int32_t nPort,
                                                             const std::string& sPackage, int32_t nPackageKind);
