// reloadConfiguration: the sequence that rereads the configuration files, checks the
// outside tools and the machine, and detects the writers.
#pragma once

class Config;

// Leaves `config` configured or in its error state (message level 100, with the
// failing step's text and help). Never throws. Runs in the reloading thread while no
// writer-protocol connection exists: at start-up, and for a requested reload.
void reloadConfiguration(Config& config);
