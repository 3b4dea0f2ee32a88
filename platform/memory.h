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
// The part of a block of megabytes that whole large pages cover is asked
// for in large pages where the system offers them: a 16 MiB buffer then
// costs a few hundred page faults instead of four thousand, and zlib's
// passes over it miss the address cache far less.  A block is still only
// backed where it is written (a large page at a time inside it), and never
// beyond its length.
void* allocateBuffer(size_t length);
// Makes a block of allocateBuffer hold only its first `length` bytes (no
// more than it has), giving the rest back: the block, which may have
// moved, or null with the block as it was.
void* shrinkBuffer(void* memory, size_t length);
// Gives back a block of allocateBuffer (null is allowed).
void releaseBuffer(void* memory);

#endif  // SIEVEDISC_PLATFORM_MEMORY_H_
