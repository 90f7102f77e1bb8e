// EncryptionKeyConversion (5462 version 1): a key in the stored-secret text
// form (api/encryptedvalue.h) comes back in the "aes-128-cbc$" form.
//
// Operator frame (operframe.h): answers 0, every outcome in the response's
// error.  Rights are the dispatcher's (the data operators').  Another
// operation: "QVERR_INVALID_OPERATION"; a request or answer without its
// header: "QVERR_MISSING_PARAMETER".  The key is never logged; every plain
// copy is wiped.  No state; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0: key type 3 names a 16-byte key (encryption type 6), 4 a
// 32-byte key (type 8); any other "RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR".
// The text is decoded as type 3 when it begins with "aes-128-cbc$", else as
// type 4 (an unprefixed text in the older zero-IV form), into a zeroed
// buffer of the key length, and all of the buffer's bytes are encoded as
// type 3 (a key holding a zero byte is kept whole).  A decoding or encoding
// failure: the coder's error and an empty answer.  A conversion leaves an
// information row in event_log under the operator, with the key's length
// only.  Each operator has 30 requests a minute, failed ones too
// (g_KeyConversionLimit, operatorlimit.h); one beyond is refused with
// "QVERR_KEY_CONVERSION_LIMIT" (the seconds to wait) and an event row.
int OperOnEncryptionKeyConversion(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                  Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                  int nOperation);
