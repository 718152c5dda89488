// Mail: the mail program fed through a pipe that never blocks the job's thread.
#include "burn/Mail.h"

#include <cerrno>

#include "proc/Process.h"

namespace Mail {

int send(const char* subject, const std::string& address, const std::string& text) {
  Process mail("mail");
  // A job that the server's stop ends still reports it.
  mail.setNeededToStop();
  mail.addArg("-s");
  mail.addArg("%s", subject);
  mail.addArg("%s", address.c_str());
  mail.start(nullptr, false);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = mail.writeNonBlocking(text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      mail.waitIO();
    } else {
      break;
    }
  }
  mail.closeStdin();
  while (mail.readLine(60) != nullptr) {
  }
  return mail.getResult();
}

}  // namespace Mail
