// ProtocolClient: a minimal writer-protocol peer for end-to-end tests.
#pragma once

#include <string>
#include <vector>

class ProtocolClient {
 public:
  // Connects to 127.0.0.1:port, from the loopback address `from` when given (any of
  // 127.0.0.0/8, so that one test can be many peers). With `useDoor` it sends the
  // "TRVP" request line at once and is served without the 10-second silence; else it
  // waits for the greeting.
  explicit ProtocolClient(int port, bool useDoor = true, const std::string& from = "");
  ProtocolClient(const ProtocolClient&) = delete;
  ProtocolClient& operator=(const ProtocolClient&) = delete;
  ~ProtocolClient();

  bool connected() const { return fd_ >= 0; }
  // Reads the greeting: the lines up to and including the first OK or ERR line.
  std::vector<std::string> greeting(int timeoutSeconds = 15);
  // Sends one line (a newline is appended) and collects the reply lines up to and
  // including the closing OK or ERR line.
  std::vector<std::string> command(const std::string& line, int timeoutSeconds = 30);
  void sendLine(const std::string& line);
  // False when not every byte could be sent (the server has closed the connection).
  bool sendBytes(const std::string& bytes);
  // One line without its line end; false at end of stream or time-out.
  bool readLine(std::string& line, int timeoutSeconds = 30);
  // Reply lines up to and including the next OK or ERR line.
  std::vector<std::string> readReply(int timeoutSeconds = 30);
  // True when the server closed the connection (reads end of stream within the time).
  bool closedByPeer(int timeoutSeconds = 15);
  // Everything up to the end of stream (an HTTP answer); what came when the time ran out.
  std::string readAll(int timeoutSeconds = 30);
  void close();
  int fd() const { return fd_; }

  // The last line of a reply ("OK ..." or "ERR ..."), empty when none.
  static std::string last(const std::vector<std::string>& reply);

 private:
  int fd_ = -1;
  std::string buffered_;
};
