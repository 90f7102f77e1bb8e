// SHA extensions of x86 processors for the SHA-1 and SHA-256 compression
// functions.  The portable code in sha1.cpp and sha2.cpp stays the fallback;
// these routines are used only when the processor offers the instructions
// and the path has not been switched off (tests switch it off to exercise the
// portable code on the same machine).
#pragma once

#include <cstddef>
#include <cstdint>

// True when the processor offers the SHA, SSSE3 and SSE4.1 instructions.
bool sha_hw_supported();
// True when SHA-1 and SHA-256 currently use the SHA instructions.
bool sha_hw_enabled();
// Switches the hardware path on (only if supported) or off.  Meant for tests
// and benchmarks; not to be changed while another thread is hashing.
void sha_hw_enable(bool on);

// Compress nblocks consecutive 64-byte blocks into the chaining value.
// With bigEndian the blocks are message bytes as they arrive; otherwise each
// block is 16 words already in host order (the contexts' block buffers).
// Call only when sha_hw_enabled() answers true.
void sha_hw_sha1_blocks(uint32_t hash[5], const void* blocks, size_t nblocks, bool bigEndian);
void sha_hw_sha256_blocks(uint32_t hash[8], const void* blocks, size_t nblocks, bool bigEndian);
