// EncryptionKeyCheck (5166, version 2): which of the operator's candidate
// keys are a client's private key and its customer's account key, tested
// against the key cookies of qvbox and customer (system/filerestore/
// keycookie.h: the legacy cipher form first over every candidate, then for
// types 6 and 8 the current one).  Nothing is stored.
//
// OperOnEncryptionKeyCheck, always 0; operation 0 only (another:
// "QVERR_INVALID_OPERATION").  Each request is a key trial of the operator
// (keyattempts.h) and writes an event row naming the operator, the client,
// the account, the candidates' count and the outcome, never a key.
//   - no qvbox row: "QVERR_FAILED_TO_GET_QVBOX_INFO" (client id)
//   - no private key matches: "QVERR_HANDSHAKE_PRIV_ENC"
//   - no customer row: "QVERR_FAILED_TO_GET_ACC_INFO" (account id)
//   - no account key matches: "QVERR_HANDSHAKE_ACC_ENC"; the private key
//     found before goes back with it (the header record beside the error's
//     number and type word, its text left out)
//   - a type without a cipher: "RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR"; a
//     cipher that refuses a candidate: its error, later ones untried
// A match copies the candidate's field (its length and all 128 bytes) into
// the answer.  Candidates count by their first 32 bytes, zero padded.  The
// copies made here are wiped.  Rights are the dispatcher's (DATA_OPERATOR).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnEncryptionKeyCheck(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation);
