// The generation road: one object the service owns, holding the gateway transport and the units
// that generations read from and archive into. Runs call forwardGeneration and
// archiveGenerationMedia through it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "base/json.h"
#include "content/records.h"
#include "generation/archive.h"
#include "generation/gateway.h"
#include "generation/images.h"
#include "home/client.h"
#include "library/library.h"
#include "storage/storage.h"
#include "store/store.h"

namespace loomhall::generation {

// The model to call for a requested one (type "image", "video" or "model3d"); the catalogue
// supplies it. Without one, the requested model is used as it is.
using ModelResolver = std::function<Result<std::string>(const Ctx& ctx, std::string_view type,
                                                        std::string_view model)>;

// Uploads a library file to the user's cloud drive (when it has no cloud id yet): its cloud id.
using CloudUploader = std::function<Result<std::string>(const Ctx& ctx, const content::File& file)>;
// Whether an upload error is the drive's quota refusal.
using QuotaTest = std::function<bool(const Error& e)>;

// Read-only once the resolver is set (before the first run); from then on safe for any number of
// runs at once: the units it uses say how they are, the gateway holds no state between calls.
class Road {
 public:
  Road(store::Store& repo, storage::Router& files, library::Library& library,
       const home::Client& home, Timings timings = {}, Limits limits = {});

  void SetModelResolver(ModelResolver r) { resolveModel_ = std::move(r); }
  // Set before the first run, like the resolver; without it 3D library references fail.
  void SetCloudUploader(CloudUploader up, QuotaTest isQuota) {
    uploadToCloud_ = std::move(up);
    isQuota_ = std::move(isQuota);
  }

  const MediaGateway& gateway() const { return gateway_; }

  // Shapes one generation, calls the gateway and returns the result JSON (the gateway's answer).
  Result<std::string> forwardGeneration(const Ctx& ctx, std::string_view type,
                                        std::string_view model, std::string_view prompt,
                                        std::string_view params) const;
  // "file:<id>" as a data URI of the owner's file; any other reference unchanged.
  Result<std::string> resolveMediaRef(const Ctx& ctx, std::string_view ref) const;

  // A video generation after its references are resolved: metadata members, the text/image
  // policy, and one retry with one kind of input when the gateway refuses both.
  Result<std::string> forwardVideoGeneration(const Ctx& ctx, std::string_view base,
                                             std::string_view model, Json body) const;
  // Submits one task to <base>/videos and polls it until it ends.
  Result<std::string> forwardVideo(const Ctx& ctx, std::string_view base, const Json& body) const;
  // A 3D task: library references go up to the drive and are sent as its download addresses.
  Result<std::string> forwardModel3D(const Ctx& ctx, std::string_view base, Json body) const;
  Result<std::string> publicMediaURL(const Ctx& ctx, std::string_view ref) const;

  // An image generation: a JSON call without references or for Seedream, else an edit. A reply
  // without an item to show fails.
  Result<std::string> forwardImage(const Ctx& ctx, std::string_view base, const Json& body) const;
  Result<std::string> postImageEdit(const Ctx& ctx, std::string_view base, const Json& body,
                                    const std::vector<ImageRefData>& refs, bool withSize) const;
  // A data URI or an http(s) address (at most 32 MiB, fetched without the token).
  Result<ImageRefData> readImageRef(const Ctx& ctx, std::string_view ref) const;

  // Copies the result's media into the owner's library and rewrites `result` to point at the
  // files; an item that cannot be archived keeps its address. Never fails.
  void archiveGenerationMedia(const Ctx& ctx, content::Generation& g) const;
  // One item: downloaded (url) or decoded (base64). The id of its library file, or nullopt.
  std::optional<std::string> archiveMediaItem(const Ctx& ctx, const content::Generation& g,
                                              size_t index, size_t count, std::string_view baseName,
                                              std::string_view url, std::string_view b64,
                                              std::string_view defaultMime,
                                              std::string_view defaultExt) const;
  std::string generatedMediaBaseName(const Ctx& ctx, const content::Generation& g) const;
  static std::string fallbackGeneratedMediaBaseName(const content::Generation& g);
  // A summarizer over the gateway's chat, or null without an account token.
  std::unique_ptr<Summarizer> requestSummarizer(const Ctx& ctx) const;

 private:
  // forwardImage's call, its reply as received.
  Result<std::string> sendImage(const Ctx& ctx, std::string_view base, const Json& body) const;

  store::Store& repo_;
  storage::Router& files_;
  library::Library& library_;
  const home::Client& home_;
  MediaGateway gateway_;
  ModelResolver resolveModel_;
  CloudUploader uploadToCloud_;
  QuotaTest isQuota_;
};

}  // namespace loomhall::generation
