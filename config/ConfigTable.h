// ConfigTable: the configuration items sorted by name without regard to letter
// case, their lookups and typed accessors, and what the file reader and the editor
// do to one item.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/ConfigItem.h"
#include "config/ConfigKey.h"
#include "lang/String.h"

// Items are never removed, and a ConfigItem pointer stays valid for the life of the
// table. Readers search the table without a lock: an added item publishes a new
// sorted copy and the old ones are kept, since a reader may still be searching one.
class ConfigTable {
 public:
  ConfigTable();
  ConfigTable(const ConfigTable&) = delete;
  ConfigTable& operator=(const ConfigTable&) = delete;
  ~ConfigTable();

  // ---- Lookup. Index range lo..hi of the current table; the index or -1.
  int32_t findItem(const char* name, int32_t lo, int32_t hi) const;
  // Throws name + " does not exist".
  int32_t getItemIndex(const char* name) const;
  // The item of that name in any letter case, nullptr when there is none.
  ConfigItem* findItem(const char* name) const;
  // Throws name + " does not exist".
  ConfigItem& getItem(ConfigKey key) const;
  int32_t itemCount() const;
  // The item at `index` of the current table, nullptr outside it (indexes shift
  // when an item is added, so hold the pointer rather than the index).
  ConfigItem* item(int32_t index) const;
  // The items in table order (a snapshot; items added later are not in it).
  std::vector<ConfigItem*> items() const;

  // Throws its name + " already exists" (in any letter case). Returns the index of
  // the new item.
  int32_t addItem(std::unique_ptr<ConfigItem> item);
  // addItem of a new item with that default.
  int32_t addBoolean(const char* name, bool value);
  int32_t addInteger(const char* name, int32_t value);
  int32_t addString(const char* name, const std::string& value);

  // ---- Typed accessors; an unknown name throws name + " does not exist".
  bool getActiveBoolean(ConfigKey key) const;  // "invalid item in getActiveBoolean"
  int32_t getActiveInt(ConfigKey key) const;   // "invalid item in getActiveInt"
  // The active String itself; it stays valid for the life of the table, and holds
  // the value read before a later reload changed it.
  const String& getActiveValue(ConfigKey key) const;   // "invalid item in getActiveValue"
  const String& getDefaultValue(ConfigKey key) const;  // "invalid item in getDefaultValue"
  bool getEditorBoolean(ConfigKey key) const;          // "invalid item in getEditorBoolean"

  // ---- Item operations of the file reader and the configuration editor.
  static void copyFileToEditor(ConfigItem& item);
  // Never for the item named exactly "password".
  static void copyEditorToFile(ConfigItem& item);
  // Parse `text` by the item's type; a parse error throws and changes nothing.
  static void setFileText(ConfigItem& item, const char* text);
  static void setEditorText(ConfigItem& item, const char* text);

  // "1", "on", "true" / "0", "off", "false", blanks and tabs around ignored;
  // else throws "invalid boolean".
  static bool parseBoolean(const char* text);
  // Leading blanks, an optional "-", digits to the end; "" and "-" give 0. Anything
  // else, or a value outside the signed 32-bit range, throws "invalid integer <text>".
  static int32_t parseInteger(const char* text);

 private:
  struct Table {
    std::vector<ConfigItem*> items;
  };

  const Table& table() const { return *table_.load(std::memory_order_acquire); }

  std::atomic<const Table*> table_{nullptr};
  std::mutex lock_;  // serialises addItem; guards the two fields below
  std::vector<std::unique_ptr<const Table>> tables_;
  std::vector<std::unique_ptr<ConfigItem>> ownedItems_;
};
