// Test support: reading back what a zlib deflate stream holds, for tests
// that check stored data the server compressed.
#pragma once

#include <zlib.h>

#include "common/bytes.h"

// The bytes of the one zlib stream at the start of in; bytes after its end
// (a cipher's padding, say) are not looked at.  bOk is false, with what was
// inflated so far, when the stream is damaged or ends early.
inline Bytes InflateStream(const Bytes& in, bool& bOk)
{
    Bytes out;
    z_stream z{};
    bOk = inflateInit(&z) == Z_OK;
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    unsigned char piece[16384];
    while (bOk && rc == Z_OK) {
        z.next_out = piece;
        z.avail_out = sizeof(piece);
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), piece, piece + (sizeof(piece) - z.avail_out));
    }
    bOk = bOk && rc == Z_STREAM_END;
    inflateEnd(&z);
    return out;
}
