#include "server/component/server_component.h"

namespace server {

ServerComponent::ServerComponent(std::string short_name, std::string title)
    : short_name_(std::move(short_name)), title_(std::move(title)) {}

ServerComponent::~ServerComponent() { logger_.Write("Destroyed"); }

void ServerComponent::Start() {}

}  // namespace server
