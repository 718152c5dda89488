// randomCapitals: texts of random capital letters, for passwords a person reads.
#pragma once

#include <cstddef>
#include <string>

// `count` capitals A-Z from the kernel's random source (getrandom), each letter
// equally likely. Throws when the kernel gives no random bytes.
std::string randomCapitals(size_t count);
