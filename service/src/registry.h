#pragma once
// The list of route modules. Each module contributes its schema steps
// (append-only; see Db::migrate) and registers its routes.
#include <string>
#include <vector>

#include "context.h"

namespace lumora::service {

struct Module {
  const char* name;                           // key in schema_migrations; never rename
  std::vector<std::string> (*schema)();       // CREATE TABLE ... statements, one step each
  void (*register_routes)(ServiceContext&);
  void (*seed)(ServiceContext&);              // optional: fill demo data once (may be nullptr)
};

const std::vector<Module>& service_modules();

}  // namespace lumora::service
