// Account side of the stand-in: sign-in, user detail, token refresh, credits and storage.
//
// Demo accounts (fixed; the SMS code of every account is 246810):
//   id 10001  phone 13800000001  password demo-pass-1  name 演示用户  token demo-token-10001
//             1,234.5 credits; cloud bytes spread over four applications
//   id 10002  phone 13800000002  password demo-pass-2  no name       token demo-token-10002
//             50 credits and a debt of 12.5; no cloud bytes
//   id 42     phone 13800000042  password demo-pass-42 name 内测用户  token demo-token-42
//             no credits, no cloud bytes: a short id for the update requests' account header
// Sign-in and refresh hand out further tokens ("acct-" + hex); every token stays valid while
// the stand-in runs, and across its restarts when it keeps them (--data-dir). Unknown or missing
// tokens get HTTP 401, as do wrong passwords and codes.
#include <ctime>

#include "base/strings.h"
#include "standin.h"

namespace loomhall::standin {
namespace {

// The 64-bit operand keeps the products below in 64 bits: 50 * kGiB is 53,687,091,200, far beyond
// a 32-bit int.
constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int64_t kBaseBytes = 10 * kGiB;
constexpr const char* kSMSCode = "246810";

// A storage package on sale. quotaJSON lists these and storagePurchase charges `credits` once,
// adds `bytes` to the account and turns `months` into the grant's end date.
struct Plan {
  const char* id;
  const char* label;
  int64_t bytes;
  int months;
  double credits;
};
constexpr Plan kPlans[] = {{"plan-50g", "50 GB 扩容包", 50 * kGiB, 12, 99},
                           {"plan-200g", "200 GB 扩容包", 200 * kGiB, 12, 299.5}};

// Formats a time as UTC with a trailing Z. The text takes 20 characters and a terminator, so the
// 32-byte buffer leaves room, and gmtime_r fills the local tm rather than a buffer shared between
// threads.
std::string utcText(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Reads a string field of a request body. A body that is no object, a missing key and a value of
// another type all give "", so callers handle one case instead of three and no JSON exception is
// thrown.
std::string text(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return "";
  return body[key].get<std::string>();
}

// The account as the client may see it: the password is left out.
Json userJSON(const Account& a) {
  return Json{{"id", a.id}, {"phone", a.phone}, {"name", a.name}, {"email", a.email}};
}

Reply tokenReply(World& w, const Account& a) {
  return OK(Json{{"token", w.issueToken(a.id)}});
}

// The oem_code only has to be present; its value is not compared with anything. An unknown phone
// and a wrong password get the same 401 answer, and testing `!a` first keeps the null account from
// being read.
Reply loginPassword(World& w, const Call& c) {
  if (text(c.body, "oem_code").empty()) return Refuse(400, "缺少 oem_code");
  Account* a = w.byPhone(text(c.body, "phone"));
  if (!a || a->password != text(c.body, "password")) return Refuse(401, "账号或密码错误", 401);
  return tokenReply(w, *a);
}

// Follows the same order as loginPassword, but compares the code with the fixed constant. It
// therefore works without a preceding sendSMS call.
Reply loginSMS(World& w, const Call& c) {
  if (text(c.body, "oem_code").empty()) return Refuse(400, "缺少 oem_code");
  Account* a = w.byPhone(text(c.body, "phone"));
  if (!a || text(c.body, "code") != kSMSCode) return Refuse(401, "验证码错误", 401);
  return tokenReply(w, *a);
}

// Sends no message and stores nothing: it only tells a registered phone from an unknown one.
Reply sendSMS(World& w, const Call& c) {
  if (!w.byPhone(text(c.body, "phone"))) return Refuse(1004, "手机号未注册");
  return OK(Json{{"sent", true}});
}

Reply userDetail(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  return OK(Json{{"user", userJSON(*a)}});
}

// One model of every family the generation catalogue knows, with categories as the service
// sends them (some left empty so the id decides).
Reply modelCatalog(World& w, const Call& c) {
  if (!w.signedIn(c)) return Unauthorized();
  auto m = [](const char* id, const char* label, const char* category, Json tiers = Json()) {
    Json j = {{"id", id}, {"label", label}, {"category", category}};
    // A null `tiers` means the argument was not given, and the key is then left out altogether
    // instead of being sent as null.
    if (!tiers.is_null()) j["tiers"] = std::move(tiers);
    return j;
  };
  // Tier texts go out exactly as written here, in mixed letter case and, for minimax-h3-fast, with
  // surrounding blanks and an empty entry, so the receiver has to normalise them.
  Json models = Json::array({
      m("qwen3.7-plus", "通义千问 3.7 Plus", "文本"),
      m("deepseek-v4", "DeepSeek V4", ""),
      m("seedream-4.0", "Seedream 4.0", "图片"),
      m("qwen-image-plus", "通义万相图像", "图片"),
      m("gemini-3-pro-image", "Gemini 图像", ""),
      m("flux-kontext-pro", "FLUX Kontext", "图片"),
      m("wan2.6-image", "万相 2.6 图像", ""),
      m("seedance-1.5-pro", "Seedance 1.5 Pro", "视频", Json::array({"480p", "720p"})),
      m("happyhorse-1.0-i2v", "HappyHorse 图生视频", "视频"),
      m("MiniMax-Hailuo-2.3", "海螺 2.3", "视频", Json::array({"768P", "1080P"})),
      m("minimax-h3-fast", "MiniMax H3 Fast", "视频", Json::array({"1080P", " 768p ", ""})),
      m("MiniMax-H3", "MiniMax H3", "视频"),
      m("comfyh3-pro", "ComfyH3 Pro", "视频", Json::array({"1080p"})),
      m("wan2.6-t2v", "万相 2.6 文生视频", ""),
      m("wan2.6-r2v", "万相 2.6 参考生视频", "视频"),
      m("kling-v2-digital-human", "可灵数字人", "视频"),
      m("vidu-q2", "Vidu Q2", "视频", Json::array({"720p"})),
      m("cosyvoice-v3.5-plus", "CosyVoice 3.5 Plus", "语音合成"),
      m("cosyvoice-v3.5-flash", "CosyVoice 3.5 Flash", "语音合成"),
      m("qwen3-tts-flash", "千问 TTS", "语音"),
      m("paraformer-v2", "Paraformer 识别", "语音"),
      m("voice-enrollment", "声音复刻", "声音复刻"),
      m("hunyuan3d-2.1", "混元 3D", "3D"),
      m("tripo-rig", "Tripo 绑骨", "3D模型"),
      m("text-embedding-v4", "通用向量 v4", "向量"),
      m("qwen3-omni-flash-realtime", "千问 Omni 实时", ""),
      m("gte-rerank-v2", "重排 v2", "重排"),
  });
  return OK(Json{{"models", models}});
}

// Gives the signed-in account a further token; the one used for this call is not withdrawn.
Reply refresh(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  return tokenReply(w, *a);
}

Reply creditSummary(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  Json data = {{"available_credits", a->credits},
               {"debt_credits", a->debtCredits},
               {"next_expire_credits", a->credits > 0 ? 200 : 0},
               {"billing_backend", "home"},
               {"user_id", a->id}};
  // The expiry is always 30 days from the moment of the call, so it moves with each request. An
  // account without credits gets no such key, and its next_expire_credits is 0.
  if (a->credits > 0) data["next_expire_at"] = utcText(std::time(nullptr) + 30LL * 86400);
  return OK(data);
}

// Builds three fixed usage rows for the account and cuts the requested page out of them. Nothing
// is recorded between calls: purchases do not show up here, and the times are counted back from
// now.
Reply creditUsage(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  int p = 1, size = 20;
  // Values below 1 are raised to 1, so p=0 gives the first page. stoi throws on text without a
  // leading number and on values outside int, and both end as a 400.
  try {
    if (c.hasQuery("p")) p = std::max(1, std::stoi(c.query("p")));
    if (c.hasQuery("page_size")) size = std::max(1, std::stoi(c.query("page_size")));
  } catch (...) {
    return Refuse(400, "分页参数无效");
  }
  // One row of each kind the credits dialog tells apart: tokens, seconds, a count.
  struct Row {
    const char* model;
    const char* label;
    const char* member;
    int64_t amount;
    double credits;
  };
  const Row rows[] = {{"qwen3.7-plus", "", "tokens", 0, 0.75},
                      {"grok-imagine-video", "视频生成", "duration_ms", 6000, 30},
                      {"gpt-image-2", "图片生成", "count", 2, 8}};
  std::time_t now = std::time(nullptr);
  Json all = Json::array();
  for (int i = 0; i < 3; ++i) {
    const Row& r = rows[i];
    Json item = {{"request_id", "req-" + std::to_string(a->id) + "-" + std::to_string(i + 1)},
                 {"created_at", utcText(now - (i + 1) * 3600)},
                 {"model", r.model}};
    if (*r.label) item["model_label"] = r.label;
    // The token row writes two fixed counts and ignores its `amount`; the others use `member`
    // itself as the key, giving for example "duration_ms": 6000. The std::string makes this a
    // comparison of text, not of pointers.
    if (std::string(r.member) == "tokens") {
      item["input_tokens"] = 1200;
      item["output_tokens"] = 345;
    } else {
      item[r.member] = r.amount;
    }
    item["charged_credits"] = r.credits;
    all.push_back(item);
  }
  Json items = Json::array();
  // Pages count from 1, so p=2 with page_size=2 starts at index 2 and returns the third row alone.
  // A page past the end returns no items, while `total` still says 3.
  for (size_t i = static_cast<size_t>((p - 1) * size);
       i < all.size() && items.size() < static_cast<size_t>(size); ++i) {
    items.push_back(all[i]);
  }
  return OK(Json{{"items", items}, {"total", all.size()}, {"p", p}, {"page_size", size}});
}

// The quota is the base plus what was bought: after one plan-50g on an account without extras it
// is 10 + 50 = 60 GiB.
Json quotaJSON(const Account& a) {
  Json plans = Json::array();
  for (const auto& p : kPlans) {
    plans.push_back(Json{{"id", p.id},
                         {"label", p.label},
                         {"bytes", p.bytes},
                         {"months", p.months},
                         {"credits", p.credits}});
  }
  return Json{{"used_bytes", a.usedBytes},
              {"usage_by_app", a.usageByApp},
              {"quota_bytes", kBaseBytes + a.extraBytes},
              {"base_bytes", kBaseBytes},
              {"extra_bytes", a.extraBytes},
              {"plans", plans},
              {"grants", a.grants}};
}

Reply storageQuota(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  return OK(quotaJSON(*a));
}

// The Idempotency-Key makes a repeated purchase return the first one's result, charged once.
Reply storagePurchase(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  std::string key = c.header("Idempotency-Key");
  if (key.empty()) return Refuse(400, "缺少 Idempotency-Key");
  // This lookup comes before the plan and credit checks, so a repeat succeeds even when the
  // credits left would no longer cover the price. The stored reply is returned whole, with the
  // first order_id and credits_left.
  if (auto it = w.purchases.find(key); it != w.purchases.end()) return OK(it->second);
  const Plan* plan = nullptr;
  for (const auto& p : kPlans) {
    // Points into the static plan table, so the pointer stays valid after the loop.
    if (text(c.body, "plan_id") == p.id) plan = &p;
  }
  if (!plan) return Refuse(4004, "扩容包不存在");
  // All refusals come before the first change to the account, and none is stored under the key, so
  // the same key can be used again after one. With 50 credits, even plan-50g at 99 is refused.
  if (a->credits < plan->credits) return Refuse(4005, "积分不足");
  a->credits -= plan->credits;
  a->extraBytes += plan->bytes;
  std::time_t now = std::time(nullptr);
  a->grants.push_back(Json{{"bytes", plan->bytes},
                           {"starts_at", utcText(now)},
                           {"expires_at", utcText(now + plan->months * 30LL * 86400)}});
  Json data = {{"order_id", "order-" + RandomHex(8)},
               {"plan_id", plan->id},
               {"extra_bytes", a->extraBytes},
               {"quota_bytes", kBaseBytes + a->extraBytes},
               {"credits_left", a->credits}};
  // Stored only once the charge is complete; this entry is what keeps a repeat from charging
  // again.
  w.purchases[key] = data;
  return OK(data);
}

}  // namespace

// Builds the fixed starting state. The ids given to acceptToken must match the accounts above,
// since a token leads to its account by id.
World DemoWorld() {
  World w;
  // The four application figures add up to usedBytes: 100,000,000 + 15,000,000 + 5,000,000 +
  // 3,456,789 = 123,456,789. Change them together, or the quota reply contradicts itself.
  w.accounts.push_back(Account{
      .id = 10001,
      .phone = "13800000001",
      .password = "demo-pass-1",
      .name = "演示用户",
      .email = "demo1@example.com",
      .credits = 1234.5,
      .usedBytes = 123456789,
      .usageByApp = Json{
          {"canvas", 100000000}, {"docs", 15000000}, {"slides", 5000000}, {"clips", 3456789}}});
  w.accounts.push_back(Account{.id = 10002,
                               .phone = "13800000002",
                               .password = "demo-pass-2",
                               .credits = 50,
                               .debtCredits = 12.5,
                               .usageByApp = Json{{"canvas", 0}}});
  w.accounts.push_back(Account{.id = 42,
                               .phone = "13800000042",
                               .password = "demo-pass-42",
                               .name = "内测用户",
                               .usageByApp = Json{{"canvas", 0}}});
  w.acceptToken("demo-token-10001", 10001);
  w.acceptToken("demo-token-10002", 10002);
  w.acceptToken("demo-token-42", 42);
  return w;
}

// Appends to the table and leaves routes added earlier in place.
void AddAccountRoutes(Routes& routes) {
  routes.insert(routes.end(), {
                                  {"POST", "/api/v1/auth/login/password", loginPassword},
                                  {"POST", "/api/v1/auth/login/sms", loginSMS},
                                  {"POST", "/api/v1/auth/sms/send", sendSMS},
                                  {"GET", "/api/v1/user/detail", userDetail},
                                  {"GET", "/api/v1/auth/refresh", refresh},
                                  {"GET", "/api/v1/model-gateway/catalog", modelCatalog},
                                  {"GET", "/api/v1/credit/summary", creditSummary},
                                  {"GET", "/api/v1/credit/usage", creditUsage},
                                  {"GET", "/api/v1/storage/quota", storageQuota},
                                  {"POST", "/api/v1/storage/purchase", storagePurchase},
                              });
}

}  // namespace loomhall::standin
