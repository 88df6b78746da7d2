// The "keyring" plugin: get, set and remove one named text record in the user's Secret Service.
#include "keyring.hpp"

#include <libsecret/secret.h>

#include "host/app.hpp"
#include "host/page_scripts.hpp"
#include "host/plugin.hpp"
#include "host/plugins.hpp"

namespace host::keyring {
namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {
      "host.keyring.Record",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// Throws the error's text as a StoreError; the caller keeps (and frees) the error.
[[noreturn]] void raise(const GError* error, const char* what) {
  throw StoreError(std::string(what) + ": " + (error && error->message ? error->message : "unknown error"));
}

// Opens a private connection to the Secret Service, so a service that went away and came back
// (or the one of a test's own D-Bus session) is found afresh.
SecretService* connect() {
  g_autoptr(GError) error = nullptr;
  SecretService* service = secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr,
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &error);
  if (!service) raise(error, "Secret Service unavailable");
  return service;
}

GHashTable* attributes(const std::string& application, const std::string& name) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("application"), const_cast<char*>(application.c_str()));
  g_hash_table_insert(table, const_cast<char*>("name"), const_cast<char*>(name.c_str()));
  return table;
}

// The collection new records go to. A locked one is refused: asking to unlock it would wait on a
// prompt that may never be answered.
SecretCollection* writable_default(SecretService* service) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretCollection) collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (!collection) {
    if (error) raise(error, "Keyring unavailable");
    throw StoreError("Keyring unavailable: no default keyring");
  }
  if (secret_collection_get_locked(collection)) throw StoreError("Keyring is locked");
  return g_steal_pointer(&collection);
}

}  // namespace

SecretStore::SecretStore(std::string application, std::string label_prefix)
    : application_(std::move(application)), label_prefix_(std::move(label_prefix)) {}

std::optional<std::string> SecretStore::get(const std::string& name) const {
  g_autoptr(SecretService) service = nullptr;
  // With no Secret Service there is nothing stored to find.
  try {
    service = connect();
  } catch (const StoreError&) {
    return std::nullopt;
  }
  g_autoptr(GHashTable) attrs = attributes(application_, name);
  g_autoptr(GError) error = nullptr;
  // No unlock flag: items of a locked collection are reported locked rather than prompting.
  g_autolist(SecretItem) items = secret_service_search_sync(
      service, schema(), attrs, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  if (error) raise(error, "Could not read the keyring");

  for (GList* it = items; it; it = it->next) {
    auto* item = static_cast<SecretItem*>(it->data);
    // Records of a locked keyring cannot be read without a prompt: as good as absent.
    if (secret_item_get_locked(item)) continue;
    if (g_autoptr(SecretValue) value = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      return std::string(bytes, length);
    }
  }
  return std::nullopt;
}

void SecretStore::set(const std::string& name, const std::string& value) const {
  g_autoptr(SecretService) service = connect();
  g_autoptr(SecretCollection) collection = writable_default(service);
  g_autoptr(GHashTable) attrs = attributes(application_, name);
  g_autoptr(SecretValue) secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  std::string label = label_prefix_ + " " + name;
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretItem) item = secret_item_create_sync(collection, schema(), attrs, label.c_str(), secret,
                                                       SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
  if (!item) raise(error, "Could not write the keyring");
}

void SecretStore::remove(const std::string& name) const {
  g_autoptr(SecretService) service = connect();
  g_autoptr(GHashTable) attrs = attributes(application_, name);
  g_autoptr(GError) error = nullptr;
  g_autolist(SecretItem) items = secret_service_search_sync(service, schema(), attrs, SECRET_SEARCH_ALL, nullptr, &error);
  if (error) raise(error, "Could not read the keyring");
  for (GList* it = items; it; it = it->next) {
    if (!secret_item_delete_sync(static_cast<SecretItem*>(it->data), nullptr, &error)) {
      raise(error, "Could not remove from the keyring");
    }
  }
}

}  // namespace host::keyring

namespace host::plugins {
namespace {

std::optional<std::string> record_name_problem(const Json& name) {
  if (name.get_ref<const std::string&>().empty()) return "an empty name names no record";
  return std::nullopt;
}

// Secret Service calls block on D-Bus (and a locked collection could wait on the user), so every
// operation runs on a worker, one at a time, in the order the page sent them.
class KeyringPlugin final : public Plugin {
 public:
  std::string name() const override { return "keyring"; }

  std::optional<std::string> initialize(App& app, const Json&) override {
    const Config& config = app.context().config;
    std::string application = config.identifier.empty() ? config.product_name : config.identifier;
    store_.emplace(application, config.product_name.empty() ? application : config.product_name);
    return std::nullopt;
  }

  std::optional<std::string> api_script() const override { return page_script_text("plugins/25-keyring.js"); }

  std::vector<Command> commands() override {
    const Arg name = required("name", ArgKind::text, record_name_problem);
    return {
        {"get", {name}, RunsOn::worker_in_order,
         [this](App&, const Call& call) -> Result {
           auto text = store().get(call.text("name"));
           return text ? Json(*text) : Json(nullptr);
         }},
        {"set", {name, required("text", ArgKind::text)}, RunsOn::worker_in_order,
         [this](App&, const Call& call) -> Result {
           store().set(call.text("name"), call.text("text"));
           return nullptr;
         }},
        {"remove", {name}, RunsOn::worker_in_order,
         [this](App&, const Call& call) -> Result {
           store().remove(call.text("name"));
           return nullptr;
         }},
    };
  }

 private:
  const keyring::SecretStore& store() const {
    if (!store_) throw keyring::StoreError("Keyring is not initialised");
    return *store_;
  }

  std::optional<keyring::SecretStore> store_;
};

}  // namespace

PluginPtr keyring() { return std::make_unique<KeyringPlugin>(); }

}  // namespace host::plugins
