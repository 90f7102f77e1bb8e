// Test support: a director as its callers see it, either itself (the
// node's local director) or through an in-process leaf: a director node
// (node service, request workers, a listener of node links) whose director
// requests run on that director, and a leaf's remote director over one
// real loopback link to it.  The director's own life (Initialize,
// Shutdown, ResetDirectorStatus, what is attached to it) is always asked
// of Director(); its operations of Caller().  Several may live at once in
// a process, each leaf with a director of its own.
#pragma once

#include <memory>

class CLocalQvDirector;
class CQvDirector;

class CDirectorUnderTest {
public:
    explicit CDirectorUnderTest(bool bThroughLeaf);
    ~CDirectorUnderTest();
    CDirectorUnderTest(const CDirectorUnderTest&) = delete;
    CDirectorUnderTest& operator=(const CDirectorUnderTest&) = delete;

    CLocalQvDirector& Director();
    CQvDirector& Caller();
    // Whether the leaf was set up (always true without a leaf).
    bool Ready() const;

private:
    struct SLeaf;
    std::unique_ptr<CLocalQvDirector> m_pDirector;
    std::unique_ptr<SLeaf> m_pLeaf;
};
