// A counter that numbers things 1, 2, 3, ... from several threads.
#pragma once

#include <cstdint>
#include <mutex>

class CQvSequence {
public:
    virtual ~CQvSequence() = default;
    // Raises the counter by one and answers the new value (the first is 1).
    int64_t Next()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return ++m_nValue;
    }

private:
    std::mutex m_Lock;  // a leaf
    int64_t m_nValue = 0;
};

// The connection numbers of the command service's listener.
extern CQvSequence g_Sequence;
