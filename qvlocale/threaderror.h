// A last-error slot per thread for objects that several threads use at once:
// what a thread stores through a holder is seen only by that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvlocale/qvlocale_export.h"

// One thread's last error for one holder.
class QVLOCALE_API CBasicErrorInformation {
public:
    int32_t m_nNumber = 0;
    std::string m_sText = "No error set for this thread";
};

class QVLOCALE_API CThreadSpecificErrorHolder {
public:
    // Takes the next process-wide serial (1, 2, ...; never reused).
    CThreadSpecificErrorHolder();
    // Records made for this holder stay in the threads' tables until the
    // threads end; a later holder never sees them (serials are unique).
    ~CThreadSpecificErrorHolder();
    CThreadSpecificErrorHolder(const CThreadSpecificErrorHolder&) = delete;
    CThreadSpecificErrorHolder& operator=(const CThreadSpecificErrorHolder&) = delete;

    // A null text is stored as an empty text.
    void SetError(int32_t nNumber, const char* pszText);
    int32_t GetErrorNumber();
    // Valid until this thread's next SetError on this holder or its end.
    const char* GetErrorText();

    // The calling thread's record for a holder serial, created when missing.
    static std::shared_ptr<CBasicErrorInformation> GetThreadErrorInfo(int64_t nSerial);

    int64_t GetSerial() const { return m_nSerial; }

private:
    int64_t m_nSerial;
};
