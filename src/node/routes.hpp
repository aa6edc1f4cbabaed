// The route table: the global guard, the public and signed-in groups with their guards, each
// module's routes in its group, and the web app for the rest.
#pragma once

#include "accountkey/handlers.hpp"
#include "attachments/handlers.hpp"
#include "auth/jwt.hpp"
#include "config/config.hpp"
#include "fileicons/handlers.hpp"
#include "http/router.hpp"
#include "lanserver/events.hpp"
#include "navitems/handlers.hpp"
#include "resources/handlers.hpp"
#include "settings/handlers.hpp"
#include "tags/handlers.hpp"
#include "templates/handlers.hpp"
#include "users/handlers.hpp"
#include "web/spa.hpp"

namespace tw::node {

// What the routes are served by; built by start-up in its fixed order.
struct Handlers {
  const config::Config* cfg = nullptr;
  bool loopbackMode = false;
  const auth::JWTManager* tokens = nullptr;
  users::Service* users = nullptr;
  users::Handlers* userHandlers = nullptr;
  tags::Handlers* tagHandlers = nullptr;
  settings::Handlers* storageSettings = nullptr;
  templates::Handlers* templateHandlers = nullptr;
  resources::Handlers* resourceHandlers = nullptr;
  accountkey::Handlers* accountKeyHandlers = nullptr;
  navitems::Handlers* navItemHandlers = nullptr;
  fileicons::Handlers* fileIconHandlers = nullptr;
  attachments::Handlers* attachmentHandlers = nullptr;
  lanserver::Events* events = nullptr;
  const web::SPAHandler* spa = nullptr;
};

void RegisterRoutes(http::Router& router, const Handlers& h);

}  // namespace tw::node
