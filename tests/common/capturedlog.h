// Test support for reading what the system log writer was given.
//
//   TEST(Foo, LogsAnError) {
//       CCapturedLog log;
//       ... code that logs ...
//       EXPECT_EQ(log.Texts(LOG_ERR), ...);
//   }   // lines go to the previous sink again
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/logger.h"

// Captures every logged line for the lifetime of the guard.
class CCapturedLog {
public:
    CCapturedLog()
    {
        m_Previous = CPlatformLogger::SetSink([this](int nPriority, const char* pszText) {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Lines.emplace_back(nPriority, pszText);
        });
    }
    ~CCapturedLog() { CPlatformLogger::SetSink(m_Previous); }
    CCapturedLog(const CCapturedLog&) = delete;
    CCapturedLog& operator=(const CCapturedLog&) = delete;

    // Priority and text of every line so far, in the order logged.
    std::vector<std::pair<int, std::string>> Lines()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Lines;
    }

    // The texts of the lines logged so far with the priority.
    std::vector<std::string> Texts(int nPriority)
    {
        std::vector<std::string> texts;
        for (const auto& line : Lines()) {
            if (line.first == nPriority)
                texts.push_back(line.second);
        }
        return texts;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::pair<int, std::string>> m_Lines;
    CPlatformLogger::Sink m_Previous;
};
