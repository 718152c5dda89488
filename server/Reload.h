// loadConfiguration: one configuration load and the rebuild that follows it.
#pragma once

// Drops the spool store and the accounts object, reloads the configuration (files,
// drive detection, environment checks), then builds the writer queues, the spool
// store and the accounts object anew; while the configuration is in its error state
// none of them is built. Call it only while no writer-protocol connection exists: at
// start-up, and through Server::requestReload.
void loadConfigurationAndRebuild();

// The same under its short name. It is a template only so that a file-local helper
// of the same name (program entry has one that forwards here) wins overload
// resolution instead of making its unqualified calls ambiguous.
template <typename = void>
void loadConfiguration() {
  loadConfigurationAndRebuild();
}
