// TRVclient: the command-line client of a TRVserver writing server.
#include <string>
#include <vector>

#include "client/ClientProgram.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ClientProgram program;
  return program.run(args);
}
