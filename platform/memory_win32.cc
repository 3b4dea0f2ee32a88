#include "platform/memory.h"

// The Windows heap keeps freed blocks for reuse on its own.
void keepFreedMemory() {}
