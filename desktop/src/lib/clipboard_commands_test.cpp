/*
 * Checks the pixel packing on its own with a table of pictures, then both clipboard commands
 * through a Dispatcher with registry, access rules and runtime in place. The fixture's clipboard
 * answers each read from a new thread, and Call blocks until the reply has come, so a test can
 * change image and text between calls.
 */
#include "lib/clipboard_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "lib/app.h"
#include "lib/fs_commands.h"

namespace quillfen::shell {
namespace {

using nlohmann::json;

// Pixels in a buffer of exactly the size the rows need, so a read past the last row is caught.
struct Fixture {
  // Shared with raw.owner, so a copy of raw keeps the buffer alive even after this fixture is
  // replaced.
  std::shared_ptr<std::vector<unsigned char>> bytes;
  RawPixels raw;
};
Fixture Pixels(int width, int height, std::size_t rowstride, int channels,
               std::vector<unsigned char> rows) {
  auto bytes = std::make_shared<std::vector<unsigned char>>(std::move(rows));
  // The pointer an empty vector returns is unspecified, so null is set by hand for the cases that
  // stand for a picture without pixels.
  RawPixels raw{width, height, rowstride, channels, bytes->empty() ? nullptr : bytes->data(),
                bytes};
  return {bytes, raw};
}

// In the first case the rows start at bytes 0 and 12 and the buffer ends at 20, right after the
// second row's 8 bytes. The expected strings carry their length because the first contains a zero
// byte, where a plain literal would be cut short.
TEST(PackRgba, PacksRowsAndAddsOpaqueAlpha) {
  struct Case {
    const char* name;
    Fixture in;
    std::expected<std::string, std::string> want;
  } cases[] = {
      // Two RGBA rows 12 bytes apart; the padding is dropped and the alpha kept as given.
      {"rgba padded", Pixels(2, 2, 12, 4, {200, 100, 50, 128, 1, 2, 3,  0, 9, 9, 9, 9,  //
                                           4,   5,   6,  7,   8, 9, 10, 11}),
       std::string("\xc8\x64\x32\x80\x01\x02\x03\x00\x04\x05\x06\x07\x08\x09\x0a\x0b", 16)},
      // RGB rows 8 bytes apart, the last row only 6 bytes long.
      {"rgb padded",
       Pixels(2, 2, 8, 3,
              {10, 20, 30, 40, 50, 60, 0, 0,  //
               70, 80, 90, 100, 110, 120}),
       std::string("\x0a\x14\x1e\xff\x28\x32\x3c\xff\x46\x50\x5a\xff\x64\x6e\x78\xff", 16)},
      {"too wide", Pixels(8193, 1, 8193 * 4, 4, std::vector<unsigned char>(8193 * 4)),
       std::unexpected(std::string(kClipboardImageTooLargeText))},
      {"too tall", Pixels(1, 8193, 4, 4, std::vector<unsigned char>(8193 * 4)),
       std::unexpected(std::string(kClipboardImageTooLargeText))},
      // Refused from its announced size, before its pixels were decoded.
      {"too large, size only", Pixels(60000, 60000, 0, 4, {}),
       std::unexpected(std::string(kClipboardImageTooLargeText))},
      {"no pixels", Pixels(0, 0, 0, 4, {}),
       std::unexpected(std::string(kClipboardImageUnreadableText))},
      {"rows overlap", Pixels(2, 1, 4, 4, std::vector<unsigned char>(8)),
       std::unexpected(std::string(kClipboardImageUnreadableText))},
      {"grey", Pixels(1, 1, 1, 1, {7}),
       std::unexpected(std::string(kClipboardImageUnreadableText))},
  };
  for (const auto& c : cases) {
    auto got = PackRgba(c.in.raw);
    if (c.want) {
      // ASSERT leaves the test here on a refusal, so got is not dereferenced without a value
      // below.
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(got->rgba, *c.want) << c.name;
      EXPECT_EQ(got->width, c.in.raw.width) << c.name;
      EXPECT_EQ(got->height, c.in.raw.height) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.want.error()) << c.name;
    }
  }
  // The largest side still taken.
  auto edge = Pixels(8192, 1, 8192 * 3, 3, std::vector<unsigned char>(8192 * 3, 1));
  auto got = PackRgba(edge.raw);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->rgba.size(), 8192u * 4);
  // The last pixel comes from source bytes 24573 to 24575, so its value shows that the row was
  // packed to its very end.
  EXPECT_EQ(got->rgba.substr(got->rgba.size() - 4), std::string("\x01\x01\x01\xff", 4));
}

// The commands as the page calls them, over a clipboard that answers from another thread, as
// the host's may.
class ClipboardCommands : public ::testing::Test {
 protected:
  ClipboardCommands() {
    RegisterClipboardCommands(
        commands, runtime,
        {.readImage =
             [this](auto done) {
               // done is copied into the thread because the read returns before the thread calls
               // it.
               threads.emplace_back(
                   [this, done] { done(image ? std::optional(image->raw) : std::nullopt); });
             },
         .readText = [this](auto done) { threads.emplace_back([this, done] { done(text); }); }});
  }
  ~ClipboardCommands() override {
    // Joined in the destructor's body, before any member goes: the threads use image, text and,
    // through the callback, the runtime. Destroying a std::thread that is still joinable would
    // also end the process.
    for (auto& t : threads) t.join();
  }
  Answer Call(std::string_view command) {
    // The reply callback refers to this local promise, and waiting on its future keeps the promise
    // in place until the answer is set.
    std::promise<Answer> answer;
    dispatcher.Invoke(command, json(), {"main", "app://localhost/index.html"},
                      [&](Answer a) { answer.set_value(std::move(a)); });
    return answer.get_future().get();
  }

  std::optional<Fixture> image;
  std::optional<std::string> text;
  std::vector<std::thread> threads;
  // Declared before dispatcher, which keeps references to both the rules and the registry.
  AccessControl acl{BuildAccessRules({})};
  CommandRegistry commands;
  Runtime runtime;
  Dispatcher dispatcher{acl, commands};
};

TEST_F(ClipboardCommands, ImageAsSizeAndBase64PixelsTextOrNull) {
  // Neither image nor text is set yet, so both commands must succeed with null rather than fail.
  EXPECT_EQ(Call(kReadImageCommand), Answer(nlohmann::ordered_json()));
  EXPECT_EQ(Call(kReadTextCommand), Answer(nlohmann::ordered_json()));

  // One row of a red and a blue RGB pixel, 6 bytes; each gains an alpha of 255, which makes the 8
  // bytes expected below.
  image = Pixels(2, 1, 6, 3, {255, 0, 0, 0, 0, 255});
  text = "剪贴板里的字\n第二行";
  auto got = Call(kReadImageCommand);
  ASSERT_TRUE(got) << got.error();
  // Members in this order, as the page's reader names them.
  EXPECT_EQ(got->dump(), R"({"width":2,"height":1,"rgba":")" +
                             EncodeBase64(std::string("\xff\x00\x00\xff\x00\x00\xff\xff", 8)) +
                             "\"}");
  EXPECT_EQ(Call(kReadTextCommand), Answer(nlohmann::ordered_json("剪贴板里的字\n第二行")));

  // 9000 is past the limit of 8192, so this shows that a refusal from PackRgba inside the runtime
  // task reaches the caller as the command's failure.
  image = Pixels(9000, 1, 9000 * 4, 4, std::vector<unsigned char>(9000 * 4));
  EXPECT_EQ(Call(kReadImageCommand),
            Answer(std::unexpected(std::string(kClipboardImageTooLargeText))));
}

}  // namespace
}  // namespace quillfen::shell
