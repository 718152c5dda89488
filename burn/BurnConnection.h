// BurnConnection: what the burning engine needs from the client connection it works for.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "burn/MediumInfo.h"
#include "burn/Options.h"
#include "proc/Requester.h"

class String;

// The writer-protocol connection implements the replies, the client input and the
// upload session; the burning engine keeps here what a job of this connection knows
// (options, the disc, the drives it holds). A BurnConnection is used only by its own
// connection's thread; jobs run on that thread from start to end.
//
// The virtual operations with a body do what the base connection does; the
// connection classes above replace some of them (write protection, DVD media).
class BurnConnection : public Requester {
 public:
  // A held drive that is none.
  static constexpr int32_t kNoDrive = -1;
  // The level of a numbered line that goes to the client alone.
  static constexpr int32_t kNotLogged = 10;

  // What a job reads of the open upload session.
  struct SessionView {
    std::string name;                 // the session's id
    std::string dir;                  // its directory
    std::vector<std::string> tracks;  // the tracks' paths in track order
    time_t openTime = 0;              // when the session was created or opened
  };

  BurnConnection() = default;
  BurnConnection(const BurnConnection&) = delete;
  BurnConnection& operator=(const BurnConnection&) = delete;
  ~BurnConnection() override = default;

  // ---- Lines to the client. None of them sends anything while `offline` is set.
  // The final OK line of the command in progress.
  virtual void replyOK(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  // An informational line: "INFO", "HINT", "CDRECORD", "MKISOFS", "TRVverify".
  virtual void sendLine(const char* word, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
  // A numbered line (199 writer status, 901-905 medium replies); below kNotLogged it
  // is logged at that level too. Takes ownership of `text`.
  virtual void sendNumbered(int32_t number, String* text, int32_t level) = 0;
  // A new path for the trace file of the next tool run; the caller owns it.
  virtual String* nextTraceFileName() = 0;
  // Waits up to `seconds` for a line from the client; true when one can be read.
  virtual bool inputReadable(int32_t seconds) = 0;
  // Hears the client during a wait (with `inputWaiting` it reads the waiting line);
  // non-zero when the wait must end because the client asked for something else.
  virtual int filterCancel(bool inputWaiting) = 0;
  // Looks at the client's input without waiting: true when the client sent a line
  // beginning with "cancel" (any letter case). Any other line is read and dropped.
  virtual bool cancelRequested() = 0;
  // The open upload session; false when there is none.
  virtual bool sessionView(SessionView* view) = 0;
  // When the connection was made.
  virtual time_t connectTime() const = 0;

  // ---- Operations the connection classes may replace.
  // The preparer text of a new image; takes `text` and returns the text to use.
  virtual String* makePreparer(String* text);
  // Reads the table of contents of the held writer's disc into `medium`.
  virtual void readTOC();
  // May the disc in the held writer be used? When not, the client has been told why
  // and the disc has been ejected.
  virtual bool isMediumOK();
  // Blanks the rewritable disc in the held writer ("all", "fast", "session", ...).
  virtual void run_cdrecordBlank(const char* type);
  // Writes the session to the DVD in the held writer; the base connection cannot.
  virtual void writeDVD();
  // Compares the written disc with what it was written from: the master in the held
  // reader for a copy, else the session's data track or image.
  virtual void verifyDisc();
  // One line numbered 199 per writer with its state.
  virtual void sendWriterStatus();

  // The writer this connection holds; throws "no writer reserved" when none.
  int32_t heldWriter() const;

  Options options;
  MediumInfo medium;
  // When set, nothing more is written to the client: it has gone, or the job was told
  // to go on without it.
  bool offline = false;
  // The drives this connection acquired, remembered here so that every drive
  // operation of a job addresses them and nobody else's.
  int32_t writerIndex = kNoDrive;
  int32_t readerIndex = kNoDrive;
  // Set while the drive may still hold what it read before the write: the verify
  // cycles the tray first. growisofs clears it when it reloaded the tray itself.
  bool trayReload = true;
  // Job start (the burn command began), writer start (the writer was acquired),
  // burn start (cdrecord began writing); seconds since 1970, 0 when not yet.
  time_t jobStart = 0;
  time_t writerStart = 0;
  time_t burnStart = 0;
};
