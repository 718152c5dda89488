// ConfigKey: the name of one configuration item.
#pragma once

// Every item of the key table (ConfigKeys.def) has its constant, ConfigKey::portNo
// and so on, so that a mistyped key does not compile; a name known only at run
// time (a drive's speed item, a field of the editor's form) is made with named().
class ConfigKey {
 public:
  // A key for a name that no constant holds; `name` must outlive the key.
  static constexpr ConfigKey named(const char* name) { return ConfigKey(name); }

  constexpr const char* name() const { return name_; }

#define TRV_CONFIG_KEY(identifier, name, type, value) static const ConfigKey identifier;
#include "config/ConfigKeys.def"
#undef TRV_CONFIG_KEY

 private:
  constexpr explicit ConfigKey(const char* name) : name_(name) {}

  const char* name_;
};

#define TRV_CONFIG_KEY(identifier, name, type, value) inline constexpr ConfigKey ConfigKey::identifier{name};
#include "config/ConfigKeys.def"
#undef TRV_CONFIG_KEY
