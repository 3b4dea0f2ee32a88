/*
 * Shifts a to z by the fixed ASCII distance, locale aside.
 */
#include "platform/text.h"

void upperCaseAscii(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}
