// One run of the tool: parse, check, decode the password, connect, log in
// (not for test), run the command, disconnect.  Returns the exit status:
//   0 success (also --version, --help, --enc)
//  -1 messages failed to initialise, a text-form password failed to decode,
//     --enc failed (among others: no "Tool Password Key")
//  -2 an unrecognised argument, a permissions text with a role name the
//     tool does not take, or a snapshot-storage switch other than 1 and 0
//     (nothing is connected, nothing written)
//  -3 no arguments, or a required setting missing (help on standard error),
//     or a port outside 1 to 65535 (the error on standard error)
//  -4 no host connected, the login refused or the command failed (the
//     error on standard error)
// A password or an --enc text given as "-" is read from standard input (one
// line; on a terminal after a prompt, without echo), so it need not show in
// the process list.  No password is ever printed.  Standard error carries
// the tool's own messages only (the transport's events go to the system
// log, toolevents.h).  A connect error, and the error of a channel the server closed,
// name the host and port tried; the help ends
// with the settings file's place and lines (toolconfig.h).
#pragma once

int RunUserTool(int argc, char** argv);
