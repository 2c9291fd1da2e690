/*
 * Gives each MariaDB test a database of its own. FreshMySQLDSN takes the server's DSN from the
 * environment, connects without choosing a database, creates one under a random name and returns
 * the same DSN pointing at it. An empty result means there is nothing to connect to, and unless
 * skipping was allowed the test is already marked failed by then.
 */
#include <gtest/gtest.h>
#include <mysql.h>

#include <cstdlib>
#include <string>

#include "base/strings.h"
#include "db/internal.h"
#include "testkit/testkit.h"

namespace testkit {

std::string TestMySQLDSN() {
  const char* d = std::getenv("QF_TEST_MYSQL_DSN");
  return d ? d : "";
}

namespace {

// Without a server the MariaDB cases must not pass by doing nothing.
std::string noServer() {
  const char* allow = std::getenv("QF_ALLOW_NO_MYSQL");
  if (!allow || std::string(allow) != "1") {
    ADD_FAILURE() << "QF_TEST_MYSQL_DSN is not set: start a server with scripts/mariadb.sh, or set "
                     "QF_ALLOW_NO_MYSQL=1 to skip the MariaDB cases";
  }
  return "";
}

}  // namespace

std::string FreshMySQLDSN() {
  std::string base = TestMySQLDSN();
  if (base.empty()) return noServer();
  auto cfg = loomhall::db::detail::ParseMySQLDSN(base);
  if (!cfg) {
    ADD_FAILURE() << "QF_TEST_MYSQL_DSN: " << cfg.error().message;
    return "";
  }
  MYSQL* m = mysql_init(nullptr);
  std::string host = "localhost";
  unsigned port = 0;
  const char* socket = nullptr;
  if (cfg->net == "unix") {
    // Points into cfg's string, so cfg must outlive the connect call.
    socket = cfg->addr.c_str();
  } else {
    // The last colon splits host from port, so a host that has colons itself stays whole.
    auto colon = cfg->addr.rfind(':');
    host = cfg->addr.substr(0, colon);
    port = static_cast<unsigned>(std::stoul(cfg->addr.substr(colon + 1)));
    // Without this the client library would take the host name "localhost" to mean the Unix socket
    // and ignore the port.
    unsigned proto = MYSQL_PROTOCOL_TCP;
    mysql_options(m, MYSQL_OPT_PROTOCOL, &proto);
  }
  std::string name = "qf_" + loomhall::RandomHex(8);
  bool ok = mysql_real_connect(m, host.c_str(), cfg->user.c_str(), cfg->password.c_str(), nullptr,
                               port, socket, 0) &&
            mysql_query(m, ("CREATE DATABASE `" + name +
                            "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci")
                               .c_str()) == 0;
  // The message belongs to the handle, so it is read before mysql_close.
  if (!ok) ADD_FAILURE() << "creating a test database: " << mysql_error(m);
  mysql_close(m);
  if (!ok) return "";
  // The database name sits between the last "/" and the parameters.
  auto q = base.find('?');
  // With name qf_1, "u@unix(/tmp/s)/old?x=1" splits into head "u@unix(/tmp/s)/old" and tail
  // "?x=1", and the result is "u@unix(/tmp/s)/qf_1?x=1". Searching from the end skips the slashes
  // of a socket path.
  std::string head = base.substr(0, q), tail = q == std::string::npos ? "" : base.substr(q);
  return head.substr(0, head.rfind('/') + 1) + name + tail;
}

}  // namespace testkit
