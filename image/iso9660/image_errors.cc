/*
 * Puts short reads and writes of the image, and a failed open, into words. The two reason
 * functions build text without reporting it, so a caller can send it to a sink or store it, as the
 * directory tree walk does. The reporting functions send the general failure first and the reason,
 * where they give one, after it.
 */
#include "image/iso9660/image_errors.h"

#include "util/text.h"

std::string readFailureReason(const std::string& what, uint64_t offset,
                              uint64_t length, ImageFile& image) {
  const std::string read =
      formatMessage("%s (%llu bytes at byte %llu) could not be read",
                    what.c_str(), static_cast<unsigned long long>(length),
                    static_cast<unsigned long long>(offset));
  const uint64_t imageLength = image.length();
  // Without a known length, a cut-short image cannot be told from a damaged one, so neither is
  // suggested.
  if (imageLength == ImageFile::kUnknownLength) return read;
  const unsigned long long shown = imageLength;
  // In a 5000-byte image, 2048 bytes at 4096 would end at 6144, so it counts as cut short; a read
  // ending exactly at the image's length does not.
  if (offset + length > imageLength) {
    return read +
           formatMessage(": the image ends at byte %llu (cut short?)", shown);
  }
  return read + formatMessage(
                    ", though the image is %llu bytes long (a "
                    "damaged file or medium?)",
                    shown);
}

std::string writeFailureReason(const std::string& what, uint64_t offset,
                               uint64_t length, ImageFile& image) {
  const std::string why = image.lastWriteFailure();
  // With no words from the system, the sentence ends without the colon.
  return formatMessage("%s (%llu bytes at byte %llu) could not be written",
                       what.c_str(), static_cast<unsigned long long>(length),
                       static_cast<unsigned long long>(offset)) +
         (why.empty() ? "" : ": " + why);
}

void reportCannotOpen(const char* shownPath, const std::string& why,
                      MessageSink& sink) {
  sink.report(MessageKind::kImageFailed, "Can not open ISO image");
  sink.report(MessageKind::kReason,
              std::string("cannot open ") + shownPath + ": " + why);
}

void reportImageReadError(MessageSink& sink) {
  sink.report(MessageKind::kImageFailed,
              "ISO image read error. ISO file is bad");
}

bool writeBackBlock(ImageFile& image, uint64_t offset, const uint8_t* block,
                    uint32_t blockSize, MessageSink& sink) {
  // A partial write counts as failure, and the block may then be partly new on the image.
  if (image.writeAt(offset, block, blockSize) == blockSize) return true;
  sink.report(MessageKind::kImageFailed,
              "Write to ISO image error. ISO file is bad");
  sink.report(
      MessageKind::kReason,
      writeFailureReason("a directory block", offset, blockSize, image));
  return false;
}
