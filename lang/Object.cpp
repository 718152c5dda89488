// Object: the class-name test shared by the value classes.
#include "Object.h"

#include <cstring>

bool Object::instanceOf(const char* className) const {
  return className != nullptr && std::strcmp(className, "Object") == 0;
}
