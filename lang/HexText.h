// HexText: hexadecimal digits in text, and UTF-8 for the character codes they carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The "%XX" and "%uXXXX" escapes of names are read by the server and the client
// alike; what each does with a code it cannot use is its own rule, so only the
// pieces that have one right answer live here.
namespace HexText {

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
int digitValue(char c);

// The value of `count` (at most 7) hexadecimal digits at `text[pos]`; -1 when
// the text is shorter or one of them is no digit.
int32_t numberAt(std::string_view text, size_t pos, size_t count);

// Appends the lowest `count` digits of `value` in upper-case hexadecimal.
void appendDigits(std::string& out, uint32_t value, int count);

// Appends `code` (0 to 0xFFFF, the reach of four digits) as one to three bytes of
// UTF-8. Codes of surrogates are encoded like any other.
void appendUtf8(std::string& out, int32_t code);

}  // namespace HexText
