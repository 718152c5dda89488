// NoSuchElementException: thrown as a pointer by StringTokenizer at the end of its text.
#pragma once

class NoSuchElementException {
 public:
  NoSuchElementException() = default;
  NoSuchElementException(const NoSuchElementException&) = delete;
  NoSuchElementException& operator=(const NoSuchElementException&) = delete;
};
