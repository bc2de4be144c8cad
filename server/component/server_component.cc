/*
 * Stores a component's names, logs its destruction and gives a default start that does nothing
 * beyond checking the calling sequence.
 */
#include "server/component/server_component.h"

namespace server {

ServerComponent::ServerComponent(std::string short_name, std::string title)
    : short_name_(std::move(short_name)), title_(std::move(title)) {}

ServerComponent::~ServerComponent() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  logger_.Write("Destroyed");
}

void ServerComponent::Start() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

}  // namespace server
