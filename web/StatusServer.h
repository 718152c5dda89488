// StatusServer: the thread of the second port, which sends every browser to the main port.
#pragma once

#include <cstdint>

#include "lang/Thread.h"

class Socket;

class StatusServer : public Thread {
 public:
  explicit StatusServer(uint16_t port) : port_(port) {}
  // Listens on the port and answers each request with a 301 to the main port on
  // the host the browser named; returns only when the port cannot be opened.
  void run() override;

  // Answers one accepted connection; within a total of kDeadlineSeconds for the
  // request and the close, so that one silent client cannot hold the port.
  static void answer(Socket& socket, int32_t mainPort);
  static constexpr int32_t kDeadlineSeconds = 10;

 private:
  uint16_t port_;
};
