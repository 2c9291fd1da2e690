/*
 * Runs SpawnChild on small scripts in a temporary folder and on a missing path, draining each
 * started child's event stream to its close to check its lines, exit code or signal.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/child_process.h"
#include "testkit/testkit.h"

namespace quillfen::platform {
namespace {

std::vector<ChildEvent> Drain(ChildEvents& events) {
  std::vector<ChildEvent> out;
  while (auto e = events.Next()) out.push_back(std::move(*e));
  return out;
}

TEST(SpawnChild, DeliversLinesThenTheEnd) {
  shell::testing::TempDir dir;
  auto prog = dir.path() / "p";
  shell::testing::WriteScript(prog, "echo one; echo err >&2; printf 'two\\r\\nlast'; exit 4");
  auto child = SpawnChild(prog.string(), {});
  ASSERT_TRUE(child) << child.error();
  auto events = Drain(*child->events);
  std::vector<std::string> out, err;
  // Lines are sorted by stream because separate threads read the two pipes, so the order between
  // an output line and an error line is not fixed.
  for (auto& e : events) {
    if (auto* l = std::get_if<StdoutLine>(&e)) out.push_back(l->bytes);
    if (auto* l = std::get_if<StderrLine>(&e)) err.push_back(l->bytes);
  }
  // Splitting is at the newline alone, so the carriage return stays in "two\r", and "last" arrives
  // without a newline once the pipe ends.
  EXPECT_EQ(out, (std::vector<std::string>{"one", "two\r", "last"}));
  EXPECT_EQ(err, std::vector<std::string>{"err"});
  ASSERT_TRUE(std::holds_alternative<Terminated>(events.back()));
  EXPECT_EQ(std::get<Terminated>(events.back()).code, 4);
  EXPECT_FALSE(child->handle->Kill()) << "already ended";
}

TEST(SpawnChild, KillReturnsOnceTheChildHasEnded) {
  shell::testing::TempDir dir;
  auto prog = dir.path() / "p";
  // With exec the shell becomes sleep, so the signal reaches the sleeping process itself.
  shell::testing::WriteScript(prog, "exec sleep 30");
  auto child = SpawnChild(prog.string(), {"ignored"});
  ASSERT_TRUE(child);
  int pid = child->handle->Pid();
  ASSERT_TRUE(child->handle->Kill());
  // Kill returns after the child is reaped, so its pid no longer exists.
  EXPECT_EQ(::kill(pid, 0), -1);
  auto events = Drain(*child->events);
  ASSERT_FALSE(events.empty());
  auto end = std::get<Terminated>(events.back());
  EXPECT_EQ(end.code, std::nullopt);
  EXPECT_EQ(end.signal, SIGKILL);
}

TEST(SpawnChild, MissingProgramIsAnError) {
  auto child = SpawnChild("/nonexistent/loomhall", {});
  ASSERT_FALSE(child);
  EXPECT_FALSE(child.error().empty());
}

}  // namespace
}  // namespace quillfen::platform
