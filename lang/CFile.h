// CFile: a C stream that its owner closes, whichever way its scope ends.
#pragma once

#include <cstdio>
#include <memory>

struct CFileCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};

// Null when no stream is open; reset() or the end of the owner closes it.
using CFile = std::unique_ptr<FILE, CFileCloser>;
