// ReloadTools: the steps of the configuration reload that run outside tools or
// probe the drives.
//
// reloadConfiguration calls them in its order; each may throw an Exception (a
// ConfigError when a help text goes with it), which puts the server into the
// configuration error state, except runDiagnostics, whose failures are only logged.
// They run in the reloading thread while no writer-protocol connection exists.
#pragma once

class Config;

// Traces "/bin/uname -a", "/bin/rpm -q Vellumcast" and the "-version" output of the
// server's own cdrecord and mkisofs to the log, leaving out a copy that the program
// rule of config/ToolRules.h refuses; nothing else is checked.
void runDiagnostics(Config& config);

// The program and argument rule of config/ToolRules.h for every tool key, then the
// existence, copy and root-rights checks of every tool the configuration turns on
// (cdrdao, cdrecord, the DVD tools with the growisofs version, mkisofs, the audio
// decoders, setScheduler, the verification tool).
void checkTools(Config& config);

// The accounts file, logDir and spoolDir belong to and are writable by the server's
// user. Called only when the server does not run as root.
void checkServerFiles(Config& config);

// In this order: the mkisofs version check, the cdrecord version check with its
// patched-cdrecord test, the grace-time probe, writer detection with the inquiry of
// every writer (fills the writer table), the raw device check.
void detectDrives(Config& config);

// The version checks of mpg123 (when MP3decoding), ogg123 (when oggDecoding) and
// sox. Called only when audioCDSupport is on.
void checkDecoderVersions(Config& config);
