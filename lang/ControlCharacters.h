// Control characters in texts that outside parties chose: tests for them, and the
// form in which such a text may go into a log line or a record.
#pragma once

#include <string>

// True when `text` holds a byte below 32 or the byte 127.
bool hasControlCharacter(const std::string& text);
// `text` with every byte below 32 and the byte 127 written as "_".
std::string withoutControlCharacters(std::string text);
