/*
 * Turns each call of the store into one blocking libsecret call. The application name is fixed
 * when the factory makes the store; together with the account it forms the attributes that Store
 * writes and Lookup matches, while Clear matches on the application alone. libsecret reports
 * trouble through a GError, which the three calls hand to TakeError to become the caller's message
 * and be freed.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>
#include <string.h>

namespace platform {
namespace {

// Store, Lookup and Clear share this one description, so items are searched for by the same
// attributes they were written with. The entry with a null name ends the attribute list.
const SecretSchema* Schema() {
  // The name is not matched, so that items written by other tools with the
  // same attributes (secret-tool) are found as well.
  static const SecretSchema schema = {
      "com.marbelquist.Dutyboard",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes the message of a GError and frees it.
void TakeError(GError* failure, std::string* error) {
  // The caller may pass a null error to do without the message; the GError is freed either way.
  if (error != nullptr) {
    *error = failure != nullptr && failure->message != nullptr ? failure->message
                                                               : "the Secret Service failed";
  }
  if (failure != nullptr) g_error_free(failure);
}

class SecretServiceStore : public SecretStore {
 public:
  explicit SecretServiceStore(std::string application) : application_(std::move(application)) {}

  bool Store(const std::string& account, const std::string& secret, std::string* error) override {
    const std::string label = application_ + ": " + account;
    GError* failure = nullptr;
    const gboolean stored = secret_password_store_sync(
        Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &failure,
        "application", application_.c_str(), "user", account.c_str(), nullptr);
    if (stored) return true;
    TakeError(failure, error);
    return false;
  }

  std::optional<std::string> Lookup(const std::string& account, std::string* error) override {
    if (error != nullptr) error->clear();
    GError* failure = nullptr;
    gchar* secret = secret_password_lookup_sync(Schema(), nullptr, &failure, "application",
                                                application_.c_str(), "user", account.c_str(),
                                                nullptr);
    // A null secret alone does not tell "none stored" from a failed call, so the GError is looked
    // at first.
    if (failure != nullptr) {
      TakeError(failure, error);
      return std::nullopt;
    }
    if (secret == nullptr) return std::nullopt;
    std::string result(secret);
    secret_password_free(secret);  // wipes the copy the library made
    return result;
  }

  bool Clear(std::string* error) override {
    GError* failure = nullptr;
    // The returned gboolean only says whether something was removed. It is passed over, so
    // clearing an application that has no secrets succeeds.
    secret_password_clear_sync(Schema(), nullptr, &failure, "application", application_.c_str(),
                               nullptr);
    if (failure == nullptr) return true;
    TakeError(failure, error);
    return false;
  }

 private:
  const std::string application_;
};

}  // namespace

std::unique_ptr<SecretStore> CreateSecretServiceStore(std::string application) {
  return std::make_unique<SecretServiceStore>(std::move(application));
}

}  // namespace platform
