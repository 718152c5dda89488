// Tests of the connection thread: the choice by silence, the exception line, the trace.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "daemon/TRVserver.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "support/FileContents.h"
#include "support/TempDir.h"

#include "support/ProtocolClient.h"
#include "support/ServerProcess.h"
#include "support/TestInstallation.h"

namespace {

// Counts overlapping matches too, as each search resumes one character after the last hit.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ConnectionThread, AnExceptionIsLoggedOnceAndTheNextConnectionIsServed) {
  TestInstallation inst;
  inst.writeSimulatedConfig("debug = threads\n");
  ServerProcess server(inst);
  ASSERT_TRUE(server.listening()) << server.output();
  // The fixture's own probe of the port is a connection too: let it end first.
  ASSERT_TRUE(server.waitForOutput("L* terminated")) << server.output();
  // Output up to here is cut off below, so the probe's own "L* terminated" cannot end the wait
  // early.
  std::string before = server.output();

  {
    // Speaks at once, so it is a web request; a control byte is no request line.
    ProtocolClient broken(inst.port, false);
    broken.sendBytes("\x01\x02\r\n\r\n");
    EXPECT_TRUE(broken.closedByPeer());
  }
  std::string after;
  // Waits up to 10 seconds (500 times 20 ms) for the thread's last trace; counting sooner could
  // miss a second copy of the exception line.
  for (int i = 0; i < 500 && after.find("L* terminated") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = server.output().substr(before.size());
  }
  EXPECT_EQ(count(after, " L1 Exception: "), 1u) << after;

  // This client sends nothing, so it is greeted as a protocol client and not answered as a web
  // request.
  ProtocolClient next(inst.port);
  auto greeting = next.greeting();
  ASSERT_FALSE(greeting.empty()) << server.output();
  EXPECT_EQ(greeting.back().rfind("OK", 0), 0u) << greeting.back() << "\n" << server.output();
}

// Calls the guard directly on the test's thread, with the log going to a temporary directory. The
// throwers cover standard exceptions, a type with no message (42, logged as "unknown") and an
// Exception thrown as a pointer, which a handler for references would not match.
TEST(ConnectionThread, EveryKindOfExceptionIsLoggedAndUnwoundAtTheBoundary) {
  TempDir logDir("/tmp/trv-boundary-");
  theLog().setLogDir(logDir.path());
  theLog().start(false);
  std::mutex held;
  const std::vector<std::pair<std::function<void()>, std::string>> throwers = {
      {[] { throw std::bad_alloc(); }, "Exception: std::bad_alloc"},
      {[] { throw std::length_error("vector::reserve"); }, "Exception: vector::reserve"},
      {[] { throw 42; }, "Exception: unknown"},
      {[] { throw new Exception("told"); }, "Exception: told"},
  };
  for (const auto& [thrower, line] : throwers) {
    SCOPED_TRACE(line);
    // An exception that got past serveGuarded would fail the test here; the lock is taken inside
    // to show that destructors run on the way out.
    TRVserver::serveGuarded([&held, &thrower] {
      std::lock_guard<std::mutex> guard(held);
      thrower();
    });
    EXPECT_TRUE(held.try_lock()) << "the lock was released by unwinding";
    // Gives back the lock try_lock took, or the next round's guard would block forever.
    held.unlock();
    // The log grows over the rounds, but each expected line differs, so an earlier round cannot
    // satisfy a later one.
    EXPECT_NE(fileContents(logDir.path() + "/log").find(" L1 " + line + "\n"), std::string::npos)
        << fileContents(logDir.path() + "/log");
  }
}

TEST(ConnectionThread, APeerThatSpeaksAtOnceIsAWebRequest) {
  TestInstallation inst;
  inst.writeConfig();
  ServerProcess server(inst);
  ASSERT_TRUE(server.listening()) << server.output();
  ProtocolClient browser(inst.port, false);
  browser.sendBytes("GET / HTTP/1.0\r\n\r\n");
  std::string status;
  ASSERT_TRUE(browser.readLine(status, 15));
  // Any status code passes; the prefix alone shows that the peer got an HTTP answer and not the
  // protocol greeting.
  EXPECT_EQ(status.rfind("HTTP/1.0 ", 0), 0u) << status;
}

}  // namespace
