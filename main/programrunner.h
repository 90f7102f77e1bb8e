// Runs one program as a child process without a shell: its arguments reach
// it one by one, unchanged; its input is written to its standard input
// while its standard output and standard error are read, all three serviced
// together so that none of them holds the others up.
//
//   SProgramRun run;
//   CApiError error;
//   if (RunProgram("/bin/echo", {"a b", "$HOME;"}, nullptr, SRunLimits(), run, error))
//       ... run.sOutput == "a b $HOME;\n" ...
#pragma once

#include <chrono>
#include <string>
#include <vector>

class CApiError;

struct SRunLimits {
    // Longest run: past it the program's process group is killed (SIGKILL).
    std::chrono::milliseconds timeLimit = std::chrono::seconds(600);
    // How long the pipes are still read once the program itself has ended
    // (background children of it may hold them); then they are closed.
    std::chrono::milliseconds linger = std::chrono::seconds(1);
};

struct SProgramRun {
    std::string sOutput;     // every byte written to standard output, in order
    std::string sErrors;     // every byte written to standard error, in order
    int nExitStatus = -1;    // the exit status; -1 when it ended by a signal
    int nSignal = 0;         // the signal that ended it; 0 when it exited
    bool bTimedOut = false;  // killed at the time limit
};

// Starts sPath with argument 0 = sPath and then the arguments, in a process
// group of its own, with the caller's environment and working directory, its
// descriptors 0 to 2 the three pipes and every other descriptor closed, and
// the default action for every signal, none blocked.  A non-empty input is
// written to its standard input, which is then closed (also without input);
// a program that ends without reading it is no failure.  Returns true once
// the program has ended (whatever its status, also when killed at the time
// limit) and its pipes have been read to their end or for the linger time.
// False when it could not be run: a pipe or the fork failed (the system
// error), or the program could not be executed (the error number of the
// failed exec, type 0x307, with the path added); the run is then empty.
// Any thread; runs share nothing.
bool RunProgram(const std::string& sPath, const std::vector<std::string>& arguments, const std::string* pInput,
                const SRunLimits& limits, SProgramRun& run, CApiError& error);
