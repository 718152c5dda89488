// ConfigItem: values replaced whole and kept, so readers never see freed memory.
#include "config/ConfigItem.h"

#include "lang/Boolean.h"
#include "lang/Integer.h"

// Holds a setting as four separately owned objects, so a change to one value never shows through
// another. The setters go through replace(), which swaps a pointer under the lock and retires the
// old object, while readers load the pointer without locking. copyOf() supplies the independent
// objects, and sameValue() decides whether a swap is needed.
ConfigItem::ConfigItem(const char* name, std::unique_ptr<Object> defaultValue)
    : name(name),
      default_(std::move(defaultValue)),
      editor_(copyOf(*default_).release()),
      file_(copyOf(*default_).release()),
      active_(copyOf(*default_).release()) {}

ConfigItem::~ConfigItem() {
  // Frees only the current objects; replaced_ frees the retired ones. No reader may still hold a
  // reference by now.
  delete editor_.load();
  delete file_.load();
  delete active_.load();
}

void ConfigItem::replace(std::atomic<Object*>& slot, std::unique_ptr<Object> owned) {
  std::lock_guard<std::mutex> guard(lock_);
  // Compared under the lock, so no other replacement can slip in between. An equal object is freed
  // on return, and the published pointer stays.
  if (sameValue(*slot.load(std::memory_order_relaxed), *owned)) return;
  // The release half of the exchange pairs with the readers' acquire load, so they see a fully
  // built object.
  replaced_.emplace_back(slot.exchange(owned.release(), std::memory_order_acq_rel));
}

std::string ConfigItem::editorMessage() const {
  std::lock_guard<std::mutex> guard(lock_);
  return editorMessage_;
}

void ConfigItem::setEditorMessage(std::string_view text) {
  std::lock_guard<std::mutex> guard(lock_);
  editorMessage_.assign(text);
}

std::unique_ptr<Object> ConfigItem::copyOf(const Object& value) {
  if (value.instanceOf("Boolean")) return std::make_unique<Boolean>(static_cast<const Boolean&>(value).value());
  if (value.instanceOf("Integer")) return std::make_unique<Integer>(static_cast<const Integer&>(value).value());
  // Whatever is neither Boolean nor Integer is cast to String unchecked, so other classes must not
  // be passed.
  return std::make_unique<String>(static_cast<const String&>(value));
}

bool ConfigItem::sameValue(const Object& a, const Object& b) {
  if (a.instanceOf("Boolean")) {
    return b.instanceOf("Boolean") &&
           static_cast<const Boolean&>(a).value() == static_cast<const Boolean&>(b).value();
  }
  if (a.instanceOf("Integer")) {
    return b.instanceOf("Integer") &&
           static_cast<const Integer&>(a).value() == static_cast<const Integer&>(b).value();
  }
  return b.instanceOf("String") && static_cast<const String&>(a).equals(static_cast<const String&>(b));
}

std::string ConfigItem::lineText(const Object& value) {
  if (value.instanceOf("Boolean")) return static_cast<const Boolean&>(value).value() ? "on" : "off";
  if (value.instanceOf("Integer")) return std::to_string(static_cast<const Integer&>(value).value());
  return static_cast<const String&>(value).str();
}
