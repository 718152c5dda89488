// loadConfiguration: one configuration load and the rebuild that follows it.
#include "server/Reload.h"

#include <memory>

#include "accounts/Accounts.h"
#include "burn/WriterQueues.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "reload/ConfigurationReload.h"
#include "store/Store.h"

void loadConfigurationAndRebuild() {
  Config& config = Config::instance();
  Accounts::setCurrent(nullptr);
  Store::clear();
  reloadConfiguration(config);
  if (config.messageLevel() <= 99) {
    WriterQueues::rebuild(config);
    // A store that cannot be built is logged by the store itself and leaves none.
    Store::rebuild();
    Accounts::setCurrent(std::make_shared<Accounts>(config));
  }
}
