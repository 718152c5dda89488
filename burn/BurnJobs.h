// BurnJobs: the jobs the protocol's job commands run on the connection's thread:
// writing the open session, blanking a rewritable disc, copying a CD.
#pragma once

class BurnConnection;

// Each job queues for a writer, reserves it, waits for a usable disc, runs the tool
// steps, writes the history and sends the final OK reply "cdrecord success"; a failure
// frees the writer and is thrown to the command, which answers with its text. A job
// that the server's stop ends records and reports "server stopped" (Shutdown).
namespace BurnJobs {

// What can be known of a session job before a writer is asked for: the session has
// a track, some writer serves the requested medium at the job's speed (a speed above
// the highest any writer has for that medium is lowered to it), and mkisofs can write
// every name of a data session. Throws "empty session", "No <n>x <medium> writer
// available!" or the name's error.
void checkSession(BurnConnection& c);
// Runs checkSession first, so its failures come before anything is queued. A failure
// of a job without its client (offline) gets its history line and failure mail
// wherever it happens.
void burnSession(BurnConnection& c);
// Copies the master CD in a reading drive onto blank discs in a writer, with cdrdao
// when it is configured, else with cdrecord. Fails at once with "No <n>x <medium>
// writer available!" when no writer but the reading drive could serve the request.
void burnCopy(BurnConnection& c);
// `line` is the command line's text after "blank": "all", "fast" or "session"; any
// other word asks cdrecord for its list of types and fails.
void blank(BurnConnection& c, const char* line);
// The blank type `line` names: "all", "fast", "session", else "help".
const char* blankType(const char* line);

}  // namespace BurnJobs
