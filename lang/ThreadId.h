// currentThreadId: the kernel thread id, the identity of a thread throughout the server.
#pragma once

#include <cstdint>

int64_t currentThreadId();
