#include <cstdlib>

#include "testkit/testkit.h"

namespace testkit {

std::string TestMySQLDSN() {
  const char* d = std::getenv("QF_TEST_MYSQL_DSN");
  return d ? d : "";
}

}  // namespace testkit
