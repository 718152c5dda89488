// ConfigTable: the sorted item table, the typed accessors and the item operations.
#include "config/ConfigTable.h"

#include <strings.h>

#include "lang/Boolean.h"
#include "lang/Exception.h"
#include "lang/Integer.h"

namespace {

// Binary search of `name` over lo..hi of `items`, ignoring letter case; -1 if absent.
int32_t search(const std::vector<ConfigItem*>& items, const char* name, int32_t lo, int32_t hi) {
  // Clamping lets a caller pass any range without reading outside the vector. For an empty table
  // hi becomes -1, so the loop does not run and the answer is -1.
  if (lo < 0) lo = 0;
  if (hi >= static_cast<int32_t>(items.size())) hi = static_cast<int32_t>(items.size()) - 1;
  while (hi >= lo) {
    int32_t mid = lo + (hi - lo) / 2;
    // The comparison has to be the one addItem() sorts by; with another order the search would
    // discard the half that holds the item.
    int c = strcasecmp(items[static_cast<size_t>(mid)]->name.toCString(), name);
    if (c > 0) {
      hi = mid - 1;
    } else if (c < 0) {
      lo = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}

// A new value of the item's class parsed from `text`; throws on a parse error.
std::unique_ptr<Object> parseForItem(const ConfigItem& item, const char* text) {
  // Booleans and integers go through the parsers, which may throw before any item is touched; the
  // text of a string item is taken as it stands, blanks included.
  if (item.isBoolean()) return std::make_unique<Boolean>(ConfigTable::parseBoolean(text));
  if (item.isInteger()) return std::make_unique<Integer>(ConfigTable::parseInteger(text));
  return std::make_unique<String>(text);
}

}  // namespace

ConfigTable::ConfigTable() {
  auto first = std::make_unique<Table>();
  // An empty table is published at once, so table() has a valid pointer to dereference before the
  // first item is added.
  table_.store(first.get(), std::memory_order_release);
  tables_.push_back(std::move(first));
}

ConfigTable::~ConfigTable() = default;

// ---- Lookup

int32_t ConfigTable::findItem(const char* name, int32_t lo, int32_t hi) const {
  return search(table().items, name, lo, hi);
}

ConfigItem* ConfigTable::findItem(const char* name) const {
  // The reference keeps to one table for both the search and the access, so an item added
  // meanwhile cannot shift the index between them.
  const std::vector<ConfigItem*>& items = table().items;
  int32_t index = search(items, name, 0, static_cast<int32_t>(items.size()) - 1);
  return index >= 0 ? items[static_cast<size_t>(index)] : nullptr;
}

int32_t ConfigTable::getItemIndex(const char* name) const {
  int32_t index = findItem(name, 0, itemCount() - 1);
  if (index < 0) throw new Exception("%s does not exist", name);
  return index;
}

ConfigItem& ConfigTable::getItem(ConfigKey key) const {
  ConfigItem* item = findItem(key.name());
  if (item == nullptr) throw new Exception("%s does not exist", key.name());
  return *item;
}

int32_t ConfigTable::itemCount() const { return static_cast<int32_t>(table().items.size()); }

ConfigItem* ConfigTable::item(int32_t index) const {
  // Loaded once, so that the bounds check and the access see the same table.
  const Table& t = table();
  if (index < 0 || index >= static_cast<int32_t>(t.items.size())) return nullptr;
  return t.items[static_cast<size_t>(index)];
}

std::vector<ConfigItem*> ConfigTable::items() const { return table().items; }

int32_t ConfigTable::addItem(std::unique_ptr<ConfigItem> owned) {
  // Held from the duplicate check to the publication; otherwise two threads could both find a name
  // absent and add it twice, or one could publish a copy without the other's item.
  std::lock_guard<std::mutex> guard(lock_);
  const Table& old = table();
  const char* name = owned->name.toCString();
  if (findItem(name) != nullptr) throw new Exception("%s already exists", name);
  // Finds the first item that sorts after the new name. With "alpha" and "Gamma" in the table,
  // "beta" stops at place 1 and the copy becomes "alpha", "beta", "Gamma".
  size_t place = 0;
  while (place < old.items.size() && strcasecmp(old.items[place]->name.toCString(), name) <= 0) ++place;
  // The table grows past its usual 200 items rather than refusing the drives that
  // a large machine reports.
  auto next = std::make_unique<Table>();
  next->items.reserve(old.items.size() + 1);
  next->items.insert(next->items.end(), old.items.begin(), old.items.begin() + static_cast<ptrdiff_t>(place));
  next->items.push_back(owned.get());
  next->items.insert(next->items.end(), old.items.begin() + static_cast<ptrdiff_t>(place), old.items.end());
  ownedItems_.push_back(std::move(owned));
  // Stored only once the copy is complete: the release here pairs with the acquire in table(), so
  // a reader that sees the new pointer also sees all its items. The published table must not be
  // changed afterwards.
  table_.store(next.get(), std::memory_order_release);
  tables_.push_back(std::move(next));
  return static_cast<int32_t>(place);
}

int32_t ConfigTable::addBoolean(const char* name, bool value) {
  return addItem(std::make_unique<ConfigItem>(name, std::make_unique<Boolean>(value)));
}

int32_t ConfigTable::addInteger(const char* name, int32_t value) {
  return addItem(std::make_unique<ConfigItem>(name, std::make_unique<Integer>(value)));
}

int32_t ConfigTable::addString(const char* name, const std::string& value) {
  return addItem(std::make_unique<ConfigItem>(name, std::make_unique<String>(std::string_view(value))));
}

// ---- Typed accessors

bool ConfigTable::getActiveBoolean(ConfigKey key) const {
  const Object& value = getItem(key).activeValue();
  // The class is checked first because the static_cast below does not check it; the other typed
  // accessors follow the same pattern.
  if (!value.instanceOf("Boolean")) throw new Exception("invalid item in getActiveBoolean");
  return static_cast<const Boolean&>(value).value();
}

int32_t ConfigTable::getActiveInt(ConfigKey key) const {
  const Object& value = getItem(key).activeValue();
  if (!value.instanceOf("Integer")) throw new Exception("invalid item in getActiveInt");
  return static_cast<const Integer&>(value).value();
}

const String& ConfigTable::getActiveValue(ConfigKey key) const {
  const Object& value = getItem(key).activeValue();
  if (!value.instanceOf("String")) throw new Exception("invalid item in getActiveValue");
  // Refers to the item's own object, not to a copy, so callers must not delete it.
  return static_cast<const String&>(value);
}

const String& ConfigTable::getDefaultValue(ConfigKey key) const {
  const Object& value = getItem(key).defaultValue();
  if (!value.instanceOf("String")) throw new Exception("invalid item in getDefaultValue");
  return static_cast<const String&>(value);
}

bool ConfigTable::getEditorBoolean(ConfigKey key) const {
  const Object& value = getItem(key).editorValue();
  if (!value.instanceOf("Boolean")) throw new Exception("invalid item in getEditorBoolean");
  return static_cast<const Boolean&>(value).value();
}

// ---- Item operations

void ConfigTable::copyFileToEditor(ConfigItem& item) { item.setEditorValue(ConfigItem::copyOf(item.fileValue())); }

void ConfigTable::copyEditorToFile(ConfigItem& item) {
  // The file value of this item stays as it was, whatever the editor holds. The comparison is
  // separate from the table's lookups, which ignore letter case.
  if (item.name.equals("password")) return;
  item.setFileValue(ConfigItem::copyOf(item.editorValue()));
}

void ConfigTable::setFileText(ConfigItem& item, const char* text) { item.setFileValue(parseForItem(item, text)); }

void ConfigTable::setEditorText(ConfigItem& item, const char* text) { item.setEditorValue(parseForItem(item, text)); }

// ---- Parsers

bool ConfigTable::parseBoolean(const char* text) { return Boolean::parseBoolean(text); }

int32_t ConfigTable::parseInteger(const char* text) {
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  // Accumulated as a negative number so that the smallest 32-bit value fits too.
  int64_t value = 0;
  // For "-12" the value runs 0, -1, -12 and stays; for "12" it runs the same way and is negated at
  // the end. A "+", a tab or a trailing blank is refused as a non-digit.
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') throw new Exception("invalid integer <%s>", text);
    value = value * 10 - (*p - '0');
    // Tested after each digit, so the 64-bit value stops growing just past the 32-bit range and
    // cannot overflow however long the text is.
    if (value < INT32_MIN) throw new Exception("invalid integer <%s>", text);
  }
  if (!negative) {
    // The loop lets "2147483648" through because -2147483648 fits, but its positive counterpart
    // does not, so it is refused here.
    if (value < -static_cast<int64_t>(INT32_MAX)) throw new Exception("invalid integer <%s>", text);
    value = -value;
  }
  return static_cast<int32_t>(value);
}
