// Accounts: the accounts file of the writer protocol (user id, password hash and
// e-mail address per line) and the process-wide accounts object.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class Config;

// Lines read "id:hash:third\n"; every ":" (and newline) in a field becomes "_"
// before the field is written or compared, so no input adds fields or lines.
// Every operation holds accountsLock for its whole duration; other processes (the
// account tools) take only their own lock.
class Accounts {
 public:
  // The file is config.file().accountsFile(), read at every operation; `config` must
  // outlive the object.
  explicit Accounts(const Config& config);
  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;

  // The process-wide accounts object, or none (nullptr) while the configuration is
  // being rebuilt. A caller keeps the object alive by holding the returned pointer.
  static std::shared_ptr<Accounts> current();
  static void setCurrent(std::shared_ptr<Accounts> accounts);

  // The hash stored for `password`: crypt with the salt "Zq", without the salt.
  // Only the first eight characters of a password count.
  static std::string hashPassword(const char* password);

  // Fills `hash` and `third` (each with room for `size` bytes, at least 20) from
  // the first line whose id equals `id` exactly; both stay empty, and the result is
  // false, when there is none. Throws "Accounts::getByID: size = %d." and
  // "Cannot open %s.".
  bool getByID(const char* id, char* hash, int32_t hashSize, char* third, int32_t thirdSize);
  bool getByID(const char* id, std::string* hash, std::string* third);
  // Throws "Unknown user." or "Invalid password.".
  void check(const char* id, const char* hash);
  // Throws "ID already in use." or "Cannot write to the accounts file.". A missing
  // accounts file is created (mode 0600, owned by the server's user).
  void add(const char* id, const char* hash, const char* third);
  // Keeps the third field; an unknown id changes nothing and is no error.
  void change(const char* id, const char* hash);
  void remove(const char* id);
  // Replaces every line of `id` by `line` ("" deletes it). The file is rewritten
  // through a temporary file where the directory allows it, else over itself after
  // its room is reserved (InPlaceFile), keeping its permission bits and owner. Throws
  // "Cannot open " + path or "Cannot write " + path.
  void replaceLine(const char* id, const std::string& line);

  // Eight capital letters drawn from the kernel's random source (getrandom), each
  // letter equally likely; for new passwords that a person reads from a file or a
  // mail. Throws when the kernel gives no random bytes.
  static std::string randomPassword();

  // `text` with every ":" and newline replaced by "_".
  static std::string sanitize(const char* text);

 private:
  bool lookup(const std::string& id, std::string* hash, std::string* third) const;
  void replaceLineLocked(const std::string& id, const std::string& line);

  const Config& config_;
  std::mutex accountsLock;
};
