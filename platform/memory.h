// How the process takes memory for its buffers and hands freed memory back
// to the system.
#ifndef SIEVEDISC_PLATFORM_MEMORY_H_
#define SIEVEDISC_PLATFORM_MEMORY_H_

#include <cstddef>

// Keeps freed memory in the process for reuse.  Each file's zlib streams
// take a few hundred kilobytes that the next file needs again; handing them
// back to the system after every file and faulting them in anew costs more
// than all the codec work on a small file.
void keepFreedMemory();

// Memory for a file's buffer, not cleared; null when it cannot be had.
// Blocks of megabytes are asked for in the system's large pages where it
// offers them: a 16 MiB buffer then costs eight page faults instead of four
// thousand, and zlib's passes over it miss the address cache far less.  A
// block is still only backed by memory where it is written, one large page
// at a time.
void* allocateBuffer(size_t length);
// Gives back a block of allocateBuffer (null is allowed).
void releaseBuffer(void* memory);

#endif  // SIEVEDISC_PLATFORM_MEMORY_H_
