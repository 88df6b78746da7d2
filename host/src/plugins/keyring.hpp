// The protected per-user store of named texts, on the Secret Service (libsecret). Each record is
// one secret item carrying the attributes "application" and "name".
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace host::keyring {

// A store that cannot be reached, is locked, or refused the operation.
struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SecretStore {
 public:
  // `application` names the owner of the records; `label_prefix` starts each item's label.
  SecretStore(std::string application, std::string label_prefix);

  // The record's text, or nothing when there is none, no Secret Service answers or its keyring
  // is locked. Blocks on D-Bus: never on the main thread.
  std::optional<std::string> get(const std::string& name) const;
  // Creates or replaces the record. Fails on a locked keyring rather than asking to unlock it.
  void set(const std::string& name, const std::string& value) const;
  // Removes the record; a record that is not there is not an error.
  void remove(const std::string& name) const;

 private:
  std::string application_;
  std::string label_prefix_;
};

}  // namespace host::keyring
