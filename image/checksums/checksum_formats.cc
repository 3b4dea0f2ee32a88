#include "image/checksums/checksum_formats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/iso9660/iso_format.h"

const char kTagsPendingLine[] = "sievedisc_checksums_pending\n";
const char kImplantedPendingText[] = "SIEVEDISC RENEWAL PENDING;";

namespace {

struct TagName {
  TagKind kind;
  const char* name;
};
// The relocated superblock's name before the plain one: a prefix test
// must not take one for the other.
const TagName kTagNames[] = {
    {TagKind::kRelocatedSuperblock, "libisofs_rlsb32_checksum_tag_v1"},
    {TagKind::kSuperblock, "libisofs_sb_checksum_tag_v1"},
    {TagKind::kTree, "libisofs_tree_checksum_tag_v1"},
    {TagKind::kSession, "libisofs_checksum_tag_v1"},
};

// The line is text: it ends at the newline, and never runs past the block.
class LineReader {
 public:
  LineReader(const char* text, uint32_t length)
      : text_(text), length_(length) {}
  bool literal(const char* word) {
    const size_t n = std::strlen(word);
    if (at_ + n > length_ || std::memcmp(text_ + at_, word, n) != 0) {
      return false;
    }
    at_ += static_cast<uint32_t>(n);
    return true;
  }
  bool number(uint32_t* value) {
    uint64_t v = 0;
    const uint32_t from = at_;
    while (at_ < length_ && text_[at_] >= '0' && text_[at_] <= '9' &&
           at_ - from < 10) {
      v = v * 10 + static_cast<uint64_t>(text_[at_++] - '0');
    }
    if (at_ == from || v > 0xFFFFFFFFu) return false;
    *value = static_cast<uint32_t>(v);
    return true;
  }
  bool md5(Md5Digest* digest) {
    if (at_ + 32 > length_ || !parseMd5Hex(text_ + at_, digest)) return false;
    at_ += 32;
    return true;
  }
  uint32_t at() const { return at_; }

 private:
  const char* text_;
  uint32_t length_;
  uint32_t at_ = 0;
};

bool parseTagLine(const char* text, TagKind kind, const char* name,
                  ChecksumTag* tag) {
  LineReader line(text, kChecksumBlockSize);
  tag->kind = kind;
  tag->next = 0;
  if (!line.literal(name) || !line.literal(" pos=") ||
      !line.number(&tag->pos) || !line.literal(" range_start=") ||
      !line.number(&tag->rangeStart) || !line.literal(" range_size=") ||
      !line.number(&tag->rangeSize)) {
    return false;
  }
  if (line.literal(" next=") || line.literal(" session_start=")) {
    if (!line.number(&tag->next)) return false;
  }
  if (!line.literal(" md5=")) return false;
  tag->md5At = line.at();
  if (!line.md5(&tag->md5) || !line.literal(" self=")) return false;
  tag->selfAt = line.at();
  Md5Digest self;
  if (!line.md5(&self) || !line.literal("\n")) return false;
  tag->lineEnd = line.at();
  return md5Of(text, tag->selfAt - 6) == self;  // through md5's last digit
}

void putHex(uint8_t* at, const Md5Digest& digest) {
  const std::string hex = md5Hex(digest);
  std::memcpy(at, hex.data(), hex.size());
}

uint32_t bothEndianLittle(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

// The entries of one system use area, as far as they are whole.
void appendEntries(const uint8_t* area, uint32_t length,
                   std::vector<uint8_t>* entries,
                   std::vector<uint8_t>* continuation) {
  uint32_t at = 0;
  while (at + 4 <= length) {
    const uint32_t entryLength = area[at + 2];
    if (entryLength < 4 || at + entryLength > length) break;
    if (area[at] == 'S' && area[at + 1] == 'T') break;  // the area's end
    if (area[at] == 'C' && area[at + 1] == 'E' && entryLength >= 28) {
      continuation->assign(area + at, area + at + entryLength);
    }
    entries->insert(entries->end(), area + at, area + at + entryLength);
    at += entryLength;
  }
}

// Takes the number a _LEN byte announces, most significant byte first.
bool takeNumber(const std::vector<uint8_t>& v, size_t* at, uint32_t* n) {
  if (*at >= v.size()) return false;
  const size_t len = v[(*at)++];
  if (len > 4 || *at + len > v.size()) return false;
  uint32_t value = 0;
  for (size_t i = 0; i < len; ++i) value = value << 8 | v[(*at)++];
  *n = value;
  return true;
}

std::string firstHexDigit(uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%x", byte);
  return std::string(1, text[0]);
}

}  // namespace

TagParse parseChecksumTag(const uint8_t* block, ChecksumTag* tag) {
  const char* text = reinterpret_cast<const char*>(block);
  for (const TagName& t : kTagNames) {
    const size_t n = std::strlen(t.name);
    if (std::memcmp(text, t.name, n) != 0 || text[n] != ' ') continue;
    return parseTagLine(text, t.kind, t.name, tag) ? TagParse::kTag
                                                   : TagParse::kDamaged;
  }
  return TagParse::kNone;
}

const char* tagName(TagKind kind) {
  for (const TagName& t : kTagNames) {
    if (t.kind == kind) return t.name;
  }
  return "";
}

void restampChecksumTag(uint8_t* block, const ChecksumTag& tag,
                        const Md5Digest& md5) {
  putHex(block + tag.md5At, md5);
  putHex(block + tag.selfAt, md5Of(block, tag.selfAt - 6));
}

uint32_t findTagsPendingLine(const uint8_t* block, const ChecksumTag& tag) {
  const size_t n = std::strlen(kTagsPendingLine);
  for (uint32_t at = tag.lineEnd; at + n <= kChecksumBlockSize; ++at) {
    if (std::memcmp(block + at, kTagsPendingLine, n) == 0) return at;
    if (block[at] == 0) break;  // the text after the tag ends here
  }
  return 0;
}

std::vector<uint8_t> systemUseEntries(ImageFile& image, const uint8_t* record,
                                      uint32_t room, uint32_t skip) {
  std::vector<uint8_t> entries;
  const uint32_t length =
      std::min<uint32_t>(record[kRecordLengthOffset], room);
  const uint32_t nameLength = record[kIdentifierLengthOffset];
  // The identifier is padded to an even length.
  uint32_t at = kIdentifierOffset + nameLength + (nameLength % 2 == 0 ? 1 : 0);
  at += skip;
  if (at >= length) return entries;
  std::vector<uint8_t> continuation;
  appendEntries(record + at, length - at, &entries, &continuation);
  // A chain of continuation areas ends; the bound keeps a looped one short.
  for (int hops = 0; hops < 16 && !continuation.empty(); ++hops) {
    const uint32_t block = bothEndianLittle(continuation.data() + 4);
    const uint32_t offset = bothEndianLittle(continuation.data() + 12);
    const uint32_t size = bothEndianLittle(continuation.data() + 20);
    continuation.clear();
    if (size == 0 || size > 65536) break;
    std::vector<uint8_t> area(size);
    const uint64_t where = uint64_t{block} * kChecksumBlockSize + offset;
    if (image.readAt(where, area.data(), size) != size) break;
    appendEntries(area.data(), size, &entries, &continuation);
  }
  return entries;
}

uint32_t susSkipLength(const std::vector<uint8_t>& rootEntries) {
  if (rootEntries.size() >= 7 && rootEntries[0] == 'S' &&
      rootEntries[1] == 'P' && rootEntries[4] == 0xBE &&
      rootEntries[5] == 0xEF) {
    return rootEntries[6];
  }
  return 0;
}

bool findAttribute(const std::vector<uint8_t>& entries,
                   const std::string& name, std::vector<uint8_t>* value) {
  // The component records of all AL entries, one stream of components.
  std::vector<uint8_t> components;
  for (size_t at = 0; at + 4 <= entries.size(); at += entries[at + 2]) {
    const uint32_t length = entries[at + 2];
    if (length < 4) break;
    if (entries[at] == 'A' && entries[at + 1] == 'L' && length >= 5) {
      components.insert(components.end(), entries.begin() + at + 5,
                        entries.begin() + at + length);
    }
  }
  std::string shortName;
  const std::string prefix = "isofs.";
  if (name.compare(0, prefix.size(), prefix) == 0) {
    shortName = std::string(1, '\x04') + name.substr(prefix.size());
  }
  std::vector<std::vector<uint8_t>> pair;
  std::vector<uint8_t> part;
  for (size_t at = 0; at + 2 <= components.size();) {
    const uint8_t flags = components[at];
    const size_t n = components[at + 1];
    if (at + 2 + n > components.size()) return false;
    part.insert(part.end(), components.begin() + at + 2,
                components.begin() + at + 2 + n);
    at += 2 + n;
    if (flags & 1) continue;  // the component goes on in the next record
    pair.push_back(part);
    part.clear();
    if (pair.size() < 2) continue;
    const std::string found(pair[0].begin(), pair[0].end());
    if (found == name || (!shortName.empty() && found == shortName)) {
      *value = pair[1];
      return true;
    }
    pair.clear();
  }
  return false;
}

bool parseChecksumArea(const std::vector<uint8_t>& value, ChecksumArea* area) {
  size_t at = 0;
  if (!takeNumber(value, &at, &area->start) ||
      !takeNumber(value, &at, &area->end) ||
      !takeNumber(value, &at, &area->count) ||
      !takeNumber(value, &at, &area->size)) {
    return false;
  }
  const std::string type(value.begin() + at, value.end());
  return type == "MD5" && area->size == 16 && area->count >= 2 &&
         area->end >= area->start;
}

bool parseChecksumIndex(const std::vector<uint8_t>& value, uint32_t* index) {
  if (value.empty() || value.size() > 4) return false;
  uint32_t n = 0;
  for (uint8_t b : value) n = n << 8 | b;
  *index = n;
  return true;
}

namespace {

const char* startsWith(const char* text, const char* key) {
  const size_t n = std::strlen(key);
  return std::strncmp(text, key, n) == 0 ? text + n : nullptr;
}

// A number up to the next ';' (or the area's end), all of it digits as
// strtol reads them; the reader skips the key otherwise.
bool numberUpToSemicolon(const char* from, const char* end, int64_t* value,
                         const char** after) {
  const char* stop = from;
  while (stop < end && *stop != ';' && *stop != '\0') ++stop;
  const std::string digits(from, stop);
  // Digits only, and few enough that no sum of them overflows: a block
  // count or a fragment count, never more than a disc holds.
  if (digits.empty() || digits.size() > 12 ||
      !std::all_of(digits.begin(), digits.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  *value = std::strtoll(digits.c_str(), nullptr, 10);
  *after = stop;
  return true;
}

const char* skipToSemicolon(const char* at, const char* end) {
  while (at < end && *at != ';' && *at != '\0') ++at;
  return at;
}

}  // namespace

bool parseImplantedSum(const uint8_t* appUse, ImplantedSum* sum) {
  // The reader stops at the area's last byte and at a zero byte.
  char text[kAppUseSize];
  std::memcpy(text, appUse, kAppUseSize);
  text[kAppUseSize - 1] = '\0';
  const char* end = text + kAppUseSize;
  bool haveMd5 = false;
  bool haveSkip = false;
  *sum = ImplantedSum();
  for (const char* at = text; at < end && *at != '\0'; ++at) {
    const char* value;
    if ((value = startsWith(at, "ISO MD5SUM = ")) != nullptr) {
      if (value + 32 >= end) return false;
      sum->md5Hex.assign(value, 32);
      haveMd5 = true;
      at = skipToSemicolon(value + 32, end);
    } else if ((value = startsWith(at, "SKIPSECTORS = ")) != nullptr) {
      if (numberUpToSemicolon(value, end, &sum->skipSectors, &at)) {
        haveSkip = true;
      }
    } else if ((value = startsWith(at, "RHLISOSTATUS=")) != nullptr) {
      numberUpToSemicolon(value, end, &sum->supported, &at);
    } else if ((value = startsWith(at, "FRAGMENT SUMS = ")) != nullptr) {
      if (value + kFragmentSumsLength >= end) return false;
      sum->fragmentSums.assign(value, kFragmentSumsLength);
      sum->hasFragmentSums = true;
      at = skipToSemicolon(value + kFragmentSumsLength, end);
    } else if ((value = startsWith(at, "FRAGMENT COUNT = ")) != nullptr) {
      numberUpToSemicolon(value, end, &sum->fragmentCount, &at);
    }
    if (at >= end) break;
  }
  return haveMd5 && haveSkip;
}

namespace {

// Puts `value` over the characters after the first `key` in `area`, as
// many as it has and the area holds.
void overwriteAfter(std::vector<uint8_t>& area, const char* key,
                    const std::string& value) {
  const size_t keyLength = std::strlen(key);
  for (size_t at = 0; at + keyLength <= area.size(); ++at) {
    if (std::memcmp(area.data() + at, key, keyLength) != 0) continue;
    // The area's last byte is never text: the reader stops before it.
    const size_t from = at + keyLength;
    if (from >= area.size() - 1) return;
    const size_t n = std::min(value.size(), area.size() - 1 - from);
    std::copy_n(value.begin(), n, area.begin() + from);
    return;
  }
}

}  // namespace

std::vector<uint8_t> restampImplantedSum(const uint8_t* appUse,
                                         const std::string& md5Hex,
                                         const std::string& fragmentSums) {
  std::vector<uint8_t> area(appUse, appUse + kAppUseSize);
  overwriteAfter(area, "ISO MD5SUM = ", md5Hex);
  if (!fragmentSums.empty()) {
    overwriteAfter(area, "FRAGMENT SUMS = ", fragmentSums);
  }
  if (hasImplantedPending(area.data())) {
    std::fill_n(area.begin() + kImplantedPendingAt,
                std::strlen(kImplantedPendingText), ' ');
  }
  return area;
}

std::string fragmentChars(const Md5Digest& digest, size_t count) {
  std::string chars;
  for (size_t i = 0; i < count && i < digest.size(); ++i) {
    chars += firstHexDigit(digest[i]);
  }
  return chars;
}

bool hasImplantedPending(const uint8_t* appUse) {
  const size_t n = std::strlen(kImplantedPendingText);
  return std::memcmp(appUse + kImplantedPendingAt, kImplantedPendingText, n) ==
         0;
}
