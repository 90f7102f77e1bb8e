// Resumable sequences of steps: the writers and readers of the frame and of
// records take or supply one field per step and may stop at any field.
#pragma once

#include <utility>

// Runs the steps in order, starting at step nStep (counted from 0).  A step
// answers true when done: nStep moves past it and the next step runs.  The
// first step answering false stops the run: nStep stays at that step (the
// next call resumes there) and the answer is false.  True when every step
// from nStep on is done (also when nStep is past the last step); nStep is
// then left past the last step that ran, for the caller to reset.
template <class Counter, class... Steps>
bool RunResumableSteps(Counter& nStep, Steps&&... steps)
{
    Counter k = 0;
    bool bOk = true;
    auto run = [&](auto& step) {
        if (bOk && nStep == k) {
            if (step())
                nStep = k + 1;
            else
                bOk = false;
        }
        ++k;
    };
    (run(steps), ...);
    (void)run;  // no steps
    return bOk;
}

// As RunResumableSteps, but a finished run resets nStep to 0, so that the
// next call starts a new sequence.
template <class Counter, class... Steps>
bool RunResumableStepsAndReset(Counter& nStep, Steps&&... steps)
{
    if (!RunResumableSteps(nStep, std::forward<Steps>(steps)...))
        return false;
    nStep = 0;
    return true;
}
