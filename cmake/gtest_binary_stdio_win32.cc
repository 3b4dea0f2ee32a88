// Linked into every test binary of the Windows build.  GoogleTest reads
// captured standard output back with fopen(path, "r"), which the Windows C
// runtime opens in text mode unless the program's default mode is binary:
// CR LF would come back as LF, and a 0x1A byte would end the text early.
// The program's bytes are what the tests compare, so binary is the default.
#include <fcntl.h>
#include <stdlib.h>

namespace {

// Set while the program starts, before any test opens a file.
const int kBinaryDefault = (_fmode = _O_BINARY);

}  // namespace
