// Object: the root of the value classes String, Boolean and Integer.
#pragma once

class String;

class Object {
 public:
  virtual ~Object() = default;

  // True for the object's own class name or "Object"; compared exactly.
  virtual bool instanceOf(const char* className) const;

  // A new heap String that the caller owns, marked temporary so that String::free
  // or any receiver of a tmp chain may take it.
  virtual String* toString() const = 0;

 protected:
  constexpr Object() = default;
  Object(const Object&) = default;
  Object& operator=(const Object&) = default;
};
