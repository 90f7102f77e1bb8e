// Records of the command link between the server and the command service on
// the same machine: one request asks the service to run one program of its
// fixed table, chosen by number, with the given arguments and input; the
// reply carries what the program printed.  Both programs compile these same
// records.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- MorvaCommand: run one program of the command service ----
struct MorvaCommandReq {
    int32_t m_nCommand = 0;  // key of the program in the service's table
    std::string m_sInput;    // written to the program's standard input; empty: nothing
    static const ApiRecordLayout& Layout();
};
// The reply header: what the program wrote to its standard error.
struct MorvaCommandResp {
    std::string m_sErrorOutput;
    static const ApiRecordLayout& Layout();
};
// In a request one argument of the program, in order (its own path is not
// among them); in a reply one line of its standard output.
struct MorvaCommandList {
    std::string m_sValue;
    static const ApiRecordLayout& Layout();
};
QV_DECLARE_MESSAGE(MorvaCommand_Request_Msg, MorvaCommandReq, MorvaCommandList, 5504, 3);
QV_DECLARE_MESSAGE(MorvaCommand_Response_Msg, MorvaCommandResp, MorvaCommandList, 5504, 3);
