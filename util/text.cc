/*
 * Builds and adjusts strings byte by byte, keeping no state between calls, for messages and names
 * shown to the user.
 */
#include "util/text.h"

#include <cstdarg>
#include <cstdio>

void upperCaseAscii(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

std::string formatMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // Measuring uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The terminator goes over the string's own; an error's negative length gives an empty text.
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

void appendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xc0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    // 0x20ac splits into 0x2, 0x02 and 0x2c, giving e2 82 ac.
    out->push_back(static_cast<char>(0xe0 | (c >> 12 & 0x0f)));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

std::string shownPath(const std::vector<const std::string*>& innermostFirst,
                      const std::string& name) {
  std::string path;
  for (auto part = innermostFirst.rbegin(); part != innermostFirst.rend();
       ++part) {
    path += "/" + **part;
  }
  path += "/" + name;
  constexpr size_t kShownPath = 1024;
  if (path.size() > kShownPath) {
    // With the dots, a cut path is 1027 bytes long.
    path = "..." + path.substr(path.size() - kShownPath);
  }
  return path;
}

std::string oneLineText(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20 and be masked too.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return shown;
}
