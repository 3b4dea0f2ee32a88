// What is said when the image itself fails the tool: it cannot be opened,
// or a read or a write of its bytes comes up short.  Every part that reads
// or writes the image words it here, so the messages are the same
// wherever it happens.
#ifndef SIEVEDISC_IMAGE_ISO9660_IMAGE_ERRORS_H_
#define SIEVEDISC_IMAGE_ISO9660_IMAGE_ERRORS_H_

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "util/message_sink.h"

// Reports that a directory block, or the descriptor, could not be read.
void reportImageReadError(MessageSink& sink);

// Reports "Can not open ISO image", and why to the user, for the image
// shown as `shownPath`.
void reportCannotOpen(const char* shownPath, const std::string& why,
                      MessageSink& sink);

// Why a write of `length` bytes at `offset` of `image` came up short, for
// the user: `what` it was, where, and the system's words when known.
std::string writeFailureReason(const std::string& what, uint64_t offset,
                               uint64_t length, ImageFile& image);

// Why a read of `length` bytes at `offset` of `image` came up short, for
// the user: `what` it was, where, and whether the image ends before them
// (cut short) or not (a damaged file or medium).
std::string readFailureReason(const std::string& what, uint64_t offset,
                              uint64_t length, ImageFile& image);

// Writes a directory block back at byte `offset`, and reports a write that
// comes up short; returns whether it was written whole.
bool writeBackBlock(ImageFile& image, uint64_t offset, const uint8_t* block,
                    uint32_t blockSize, MessageSink& sink);

#endif  // SIEVEDISC_IMAGE_ISO9660_IMAGE_ERRORS_H_
