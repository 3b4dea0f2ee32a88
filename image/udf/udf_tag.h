// The tag every UDF descriptor starts with: whether a descriptor read from
// the image is whole and where it claims to be, and its tag made right
// again after a field changes.
#ifndef SIEVEDISC_IMAGE_UDF_UDF_TAG_H_
#define SIEVEDISC_IMAGE_UDF_UDF_TAG_H_

#include <cstddef>
#include <cstdint>

// CRC-ITU-T as UDF uses it: polynomial 0x1021, initial value 0, most
// significant bit first, no final inversion.
uint16_t crcItuT(const uint8_t* data, size_t length);

uint16_t tagId(const uint8_t* descriptor);

// Whether the `size` bytes at `descriptor` start with a tag whose checksum
// and CRC hold, whose CRC length ends within them, and whose location is
// `location`.
bool tagHolds(const uint8_t* descriptor, uint32_t size, uint32_t location);

// Stores the CRC over the tag's own CRC length, then the checksum, so that
// a descriptor whose fields changed is whole again.  The CRC length must
// end within the descriptor (tagHolds checked it).
void resealTag(uint8_t* descriptor);

#endif  // SIEVEDISC_IMAGE_UDF_UDF_TAG_H_
