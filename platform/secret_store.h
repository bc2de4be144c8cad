// Secrets of the user (the workstation's automatic-login password) kept by
// the desktop's Secret Service (gnome-keyring, KWallet...) through libsecret,
// never in a file of ours. Each secret belongs to an application and an
// account (a user name); the service keeps one secret per pair and only the
// same desktop user can read it back.
//
// Calls wait for the service (over D-Bus); a service that is missing, locked
// or refuses gives false / nullopt with a message, never an exception.
//
// Thread contract: one thread per object.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Keeps the secret of the account, replacing the one stored before.
  virtual bool Store(const std::string& account, const std::string& secret,
                     std::string* error) = 0;
  // The secret of the account; nullopt when none is stored (error empty) or
  // the service cannot be asked (error set).
  virtual std::optional<std::string> Lookup(const std::string& account, std::string* error) = 0;
  // Forgets every secret of the application.
  virtual bool Clear(std::string* error) = 0;
};

// The store over the Secret Service; its items carry the attributes
// "application" = `application` and "user" = the account, so that
// `secret-tool lookup application <application> user <account>` finds them.
std::unique_ptr<SecretStore> CreateSecretServiceStore(std::string application);

}  // namespace platform
