// currentThreadId: the kernel thread id.
#include "ThreadId.h"

#include <unistd.h>

// Not cached: the daemon forks after threads of the parent may have asked, and a
// cached id would then name the parent.
int64_t currentThreadId() { return static_cast<int64_t>(::gettid()); }
