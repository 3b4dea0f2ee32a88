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

// The text as the checker holds it: the area with its last byte zeroed.
struct AreaText {
  explicit AreaText(const uint8_t* appUse) {
    std::memcpy(chars, appUse, kAppUseSize);
    chars[kAppUseSize - 1] = '\0';
  }
  char chars[kAppUseSize];
};

// Where the value after `key` starts when the text at `at` begins with it
// (a zero byte in the text ends the comparison), else 0.
size_t valueAfterKey(const AreaText& text, size_t at, const char* key) {
  const size_t n = std::strlen(key);
  return std::strncmp(text.chars + at, key, n) == 0 ? at + n : 0;
}

// The first ';' from `at` on, or the area's end; zero bytes do not stop it.
size_t semicolonFrom(const AreaText& text, size_t at) {
  while (at < kAppUseSize && text.chars[at] != ';') ++at;
  return at;
}

// A number after `key` at `at`: the characters up to the next ';' (or the
// area's end), read as strtol reads them (blanks, a sign, decimal digits,
// clamped on overflow), up to a zero byte among them.  The reader stores
// the number whether or not it takes the key; it takes it only when
// nothing but a zero byte or the ';' follows the digits.  Returns where
// the ';' is when taken, else 0.
size_t numberAfterKey(const AreaText& text, size_t at, const char* key,
                      int64_t* number) {
  const size_t from = valueAfterKey(text, at, key);
  if (from == 0 || from >= kAppUseSize) return 0;
  const size_t stop = semicolonFrom(text, from);
  const std::string value(text.chars + from, stop - from);
  char* end = nullptr;
  *number = std::strtoll(value.c_str(), &end, 10);
  return *end == '\0' ? stop : 0;
}

enum ImplantedKey : unsigned {
  kSupportedKey = 1,
  kFragmentCountKey = 2,
  kFragmentSumsKey = 4,
  kMd5Key = 8,
  kSkipKey = 16,
  kEveryKey = 31,
};

}  // namespace

bool parseImplantedSum(const uint8_t* appUse, ImplantedSum* sum) {
  const AreaText text(appUse);
  *sum = ImplantedSum();
  unsigned found = 0;
  // Key after key through the whole area, zero bytes and all; a key given
  // twice is read again, until every key has been read once.
  for (size_t at = 0; at < kAppUseSize;) {
    size_t value;
    if ((value = valueAfterKey(text, at, "ISO MD5SUM = ")) != 0) {
      if (value + 32 >= kAppUseSize) return false;
      sum->md5Hex.assign(text.chars + value, 32);
      sum->md5At = static_cast<uint32_t>(value);
      found |= kMd5Key;
      at = semicolonFrom(text, value + 32);
    } else if ((value = numberAfterKey(text, at, "SKIPSECTORS = ",
                                       &sum->skipSectors)) != 0) {
      at = value;
      if (at >= kAppUseSize) return false;
      found |= kSkipKey;
    } else if ((value = numberAfterKey(text, at, "RHLISOSTATUS=",
                                       &sum->supported)) != 0) {
      at = value;
      found |= kSupportedKey;
    } else if ((value = valueAfterKey(text, at, "FRAGMENT SUMS = ")) != 0) {
      if (value + kFragmentSumsLength >= kAppUseSize) return false;
      sum->fragmentSums.assign(text.chars + value, kFragmentSumsLength);
      sum->fragmentSumsAt = static_cast<uint32_t>(value);
      sum->hasFragmentSums = true;
      found |= kFragmentSumsKey;
      at = semicolonFrom(text, value + kFragmentSumsLength);
    } else if ((value = numberAfterKey(text, at, "FRAGMENT COUNT = ",
                                       &sum->fragmentCount)) != 0) {
      at = value;
      found |= kFragmentCountKey;
    }
    ++at;  // past the ';', or the byte that starts no key
    if (found == kEveryKey) break;
  }
  return (found & kMd5Key) != 0 && (found & kSkipKey) != 0;
}

std::vector<uint8_t> restampImplantedSum(const uint8_t* appUse,
                                         const std::string& md5Hex,
                                         const std::string& fragmentSums) {
  std::vector<uint8_t> area(appUse, appUse + kAppUseSize);
  ImplantedSum sum;
  // The copies the reader takes are the ones made anew.
  if (parseImplantedSum(appUse, &sum)) {
    std::copy_n(md5Hex.begin(), std::min<size_t>(md5Hex.size(), 32),
                area.begin() + sum.md5At);
    if (sum.hasFragmentSums && !fragmentSums.empty()) {
      std::copy_n(fragmentSums.begin(),
                  std::min<size_t>(fragmentSums.size(), kFragmentSumsLength),
                  area.begin() + sum.fragmentSumsAt);
    }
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
