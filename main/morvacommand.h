// The command service's handler of MorvaCommand (5504, version 3): runs the
// request's command through the listener's command manager and fills the
// reply with the program's output lines and error text.
#pragma once

#include <string>
#include <vector>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The lines of a program's output: split at every newline; adjacent
// newlines give empty lines, a final newline an empty last line, an empty
// output one empty line.
std::vector<std::string> SplitOutputLines(const std::string& sOutput);

// The message table's handler.  pListener is the CCommandServiceSYSServer
// that accepted the connection.  The request's items are the arguments in
// order, its header's input the program's input; the reply's header gets
// the program's standard error, its items the output lines when the run
// succeeded (none when it failed), its error record the run's error.
// Returns 0: the reply is sent in every case.
int OnMorvaCommand(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);
