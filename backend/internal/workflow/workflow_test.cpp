/*
 * Feeds JSON text to two functions, injectWorkflowInputs and decodeWorkflowRun, and checks what
 * comes back; neither case sets up a runner, a store or a thread. The first is driven by a table
 * that pairs step parameters and references with the wanted text. The second decodes run records
 * and looks at how a status left open is settled.
 */
#include "workflow/workflow.h"

#include <gtest/gtest.h>

namespace loomhall::workflow {
namespace {

TEST(InjectWorkflowInputs, PutsReferencesWhereTheTypeWantsThem) {
  struct Case {
    std::string type, params;
    std::vector<std::string> refs;
    std::string want;  // "" : an error
  };
  // For "video" the first reference becomes input_reference and the others go to images, so a, b,
  // c gives input_reference a and images b, c. A key left from the caller's own parameters gives
  // way: the old images entry is gone after one reference. "Image" with a capital gets
  // input_reference too, so the type match is case-sensitive.
  for (const Case& c : std::vector<Case>{
           {"image",
            R"({"input_reference":"x","n":2})",
            {"file:a", "file:b"},
            R"({"images":["file:a","file:b"],"n":2.0})"},
           {"video", R"({"images":["old"]})", {"file:a"}, R"({"input_reference":"file:a"})"},
           {"video",
            "",
            {"file:a", "file:b", "file:c"},
            R"({"images":["file:b","file:c"],"input_reference":"file:a"})"},
           {"Image", "null", {"file:a"}, R"({"input_reference":"file:a"})"},
           {"image", R"({"keep":1})", {}, R"({"keep":1})"},
           {"image", "", {}, ""},
           {"image", "[1]", {"file:a"}, "error"},
           {"image", "{", {"file:a"}, "error"},
       }) {
    auto got = injectWorkflowInputs(c.type, c.params, c.refs);
    // The word "error" in want marks a case that must fail; an empty want expects the parameters
    // back as given.
    if (c.want == "error") {
      ASSERT_FALSE(got) << c.params;
      EXPECT_TRUE(got.error().message.starts_with("步骤参数不是合法 JSON")) << got.error().message;
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    if (c.want.empty() || c.refs.empty()) {
      EXPECT_EQ(*got, c.params) << "unchanged without references";
      continue;
    }
    // Comparing parsed values makes key order irrelevant and lets 2 equal 2.0.
    auto a = nlohmann::json::parse(*got);
    auto b = nlohmann::json::parse(c.want);
    EXPECT_EQ(a, b) << *got;
  }
}

TEST(DecodeWorkflowRun, ARunningRowReadsErrorWithItsOpenStepsSkipped) {
  auto rec = decodeWorkflowRun(
      R"({"id":"r","status":"running","steps":[{"id":"a","kind":"concat"},{"id":"b","kind":"concat"},{"id":"c","kind":"concat"}],)"
      R"("results":[{"id":"a","status":"success","outputs":["file:1"]},{"id":"b","status":"running"},{"id":"c","status":"pending"}],)"
      R"("created_at":"2026-01-02T03:04:05.123456789+08:00","updated_at":"2026-01-02T03:04:05+08:00"})");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->status, "error");
  std::vector<std::string> st;
  for (const auto& r : rec->results) st.push_back(r.status);
  EXPECT_EQ(st, (std::vector<std::string>{"success", "skipped", "skipped"}));
  EXPECT_EQ(rec->results[0].outputs, std::vector<std::string>{"file:1"});
  // A status that is already final is kept, and the dates may be absent.
  auto done = decodeWorkflowRun(R"({"id":"r","status":"stopped","steps":[],"results":[]})");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, "stopped");
  EXPECT_FALSE(decodeWorkflowRun("not json"));
}

}  // namespace
}  // namespace loomhall::workflow
