// Values the tool reads from standard input instead of its command line.
#pragma once

#include <string>

// A value given as "-" becomes one line of standard input (a closing "\r"
// dropped), so that it need not show in the process list; any other value
// stays as it is.  When standard input is a terminal, sPrompt goes to
// standard error first and the line is read without echo; the terminal's
// settings are put back after the line, and also when a signal (interrupt,
// quit, hang-up, terminate) ends the tool meanwhile.  The line read is wiped
// from the buffers it passed through.
void ReadValueFromInput(std::string& sValue, const std::string& sPrompt);
