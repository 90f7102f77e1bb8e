// Test support: waits of the process (platform/waitsetting.h) shortened for
// the life of the object and given back their earlier lengths after, so
// that a case proves a time-out, a poll interval or a pause between tries
// with a short one instead of waiting the built-in one out.
//
//   CShortWaits waits{{SocketSender::s_ConnectWait, std::chrono::milliseconds(300)}};
#pragma once

#include <chrono>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/waitsetting.h"

class CShortWaits {
public:
    struct Wait {
        CWaitSetting& setting;
        std::chrono::milliseconds length;
    };
    CShortWaits(std::initializer_list<Wait> waits)
    {
        for (const Wait& wait : waits) {
            m_Earlier.emplace_back(&wait.setting, wait.setting.Get());
            wait.setting.Set(wait.length);
        }
    }
    ~CShortWaits()
    {
        for (auto it = m_Earlier.rbegin(); it != m_Earlier.rend(); ++it)
            it->first->Set(it->second);
    }
    CShortWaits(const CShortWaits&) = delete;
    CShortWaits& operator=(const CShortWaits&) = delete;

private:
    std::vector<std::pair<CWaitSetting*, std::chrono::milliseconds>> m_Earlier;
};
