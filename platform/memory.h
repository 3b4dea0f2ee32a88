// How the process hands freed memory back to the system.
#ifndef SIEVEDISC_PLATFORM_MEMORY_H_
#define SIEVEDISC_PLATFORM_MEMORY_H_

// Keeps freed memory in the process for reuse.  Each file's zlib streams
// take a few hundred kilobytes that the next file needs again; handing them
// back to the system after every file and faulting them in anew costs more
// than all the codec work on a small file.
void keepFreedMemory();

#endif  // SIEVEDISC_PLATFORM_MEMORY_H_
