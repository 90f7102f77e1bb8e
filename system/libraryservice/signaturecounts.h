// The server's first-signature counts as the code below the application
// reads and raises them: the application owns the counter table and the
// flag that tells whether its start-up fill is done; it installs an
// ISignatureCounts over them before it starts the library services and
// removes it after they have stopped.  Until then (and in programs without
// one) the table reads as not ready and additions are dropped.  Tests
// install their own.
#pragma once

#include <cstdint>

class ISignatureCounts {
public:
    virtual ~ISignatureCounts() = default;
    // Whether the table has been filled (the owner reads its flag under its
    // own lock).
    virtual bool IsReady() = 0;
    // The table's AddToCounterTable / GetCount for a 16-byte signature.
    virtual void AddToCounterTable(const unsigned char* pSignature, int nBytes, int nAmount) = 0;
    virtual int GetCounterTableValue(const unsigned char* pSignature, int nBytes) = 0;
};

// Makes pCounts the installed table (null removes it).  The object must
// outlive its installation.  Any thread.
void InstallSignatureCounts(ISignatureCounts* pCounts);
// The installed table, or null.  Any thread.
ISignatureCounts* InstalledSignatureCounts();
