// loadConfiguration: one configuration load and the rebuild that follows it.
#include "reload/Rebuild.h"

#include <memory>
#include <mutex>

#include "accounts/Accounts.h"
#include "burn/WriterQueues.h"
#include "config/Config.h"
#include "config/ConfigItem.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "reload/ConfigurationReload.h"
#include "store/Store.h"

void loadConfigurationAndRebuild() {
  Config& config = Config::instance();
  // The editor's POSTs and pages wait, so that the file values a POST saves are
  // never copied back over its editor values half-way, and the plain fields and the
  // writer table that its pages read are not rewritten under them.
  std::lock_guard<std::mutex> edit(config.editLock);
  Accounts::setCurrent(nullptr);
  reloadConfiguration(config);
  // A load that failed half-way leaves the editor values behind the file values;
  // the editor shows, and saves from, what the file says.
  for (ConfigItem* item : config.items()) {
    ConfigTable::copyFileToEditor(*item);
    item->setEditorMessage("");
  }
  config.writers().publish();
  if (config.message().level() <= 99) {
    WriterQueues::rebuild(config);
    // The status page goes on showing the old store until the new one is built. A
    // store that cannot be built is logged by the store itself and leaves none.
    Store::rebuild();
    Accounts::setCurrent(std::make_shared<Accounts>(config));
  } else {
    Store::clear();
  }
}
