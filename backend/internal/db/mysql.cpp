#include "db/internal.h"

namespace loomhall::db::detail {

Result<std::unique_ptr<Database>> OpenMySQL(std::string_view dsn) {
  return Fail(Code::Unavailable, "mysql backend not built yet");
}

}  // namespace loomhall::db::detail
