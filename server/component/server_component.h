// The base of the server's components (configuration, real-time, history and
// event servers): each has a short name for its log files and console prefix,
// a title for the start and stop lines, and a logger of its own, and is
// started once by the application. What a component uses of the others it is
// given before Start, through a setter of its own class that names just
// that.
//
// Thread contract: built, started and destroyed on "Main".
#pragma once

#include <string>

#include "common/base/logging.h"
#include "common/base/sequence_checker.h"

namespace server {

class ServerComponent {
 public:
  ServerComponent(std::string short_name, std::string title);
  // Writes "Destroyed" as the component's last log line.
  virtual ~ServerComponent();
  ServerComponent(const ServerComponent&) = delete;
  ServerComponent& operator=(const ServerComponent&) = delete;

  // Throws when the component cannot start (also when what it uses was not
  // given).
  virtual void Start();

  const std::string& short_name() const { return short_name_; }
  const std::string& title() const { return title_; }
  // Writes nowhere until the application sets its target.
  base::PrefixedLogger& logger() { return logger_; }

 private:
  std::string short_name_;
  std::string title_;
  base::PrefixedLogger logger_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server
