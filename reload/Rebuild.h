// loadConfiguration: one configuration load and the rebuild that follows it.
#pragma once

// Drops the spool store and the accounts object, reloads the configuration (files,
// drive detection, environment checks), then builds the writer queues, the spool
// store and the accounts object anew; while the configuration is in its error state
// none of them is built. Call it only while no writer-protocol connection exists: at
// start-up, and through Connections::requestReload.
void loadConfigurationAndRebuild();
