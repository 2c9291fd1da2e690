// Zip archives written byte by byte, so a test can make what no zip library
// writes: duplicate names, sizes that lie, names that climb. And the hostile template packages
// that every reader of templates must refuse or survive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

struct ZipEntry {
  std::string name;
  std::string data;
  std::optional<uint64_t> declared;  // the uncompressed size written in the headers
  bool deflate = false;              // compressed with Deflate instead of stored
};

// A zip of the entries in the given order.
std::string BuildZip(const std::vector<ZipEntry>& entries);

// A template.json with format 1 and the given assets (a JSON list) and nodes (a JSON list).
std::string TemplateDoc(const std::string& assets, const std::string& nodes = "[{\"id\":\"n1\"}]");

struct HostilePackage {
  std::string label;
  std::string bytes;
  std::string error;  // the refusal's text, or its prefix when it ends in ": "
};

// Packages a template reader must refuse, each with its text.
std::vector<HostilePackage> RefusedTemplatePackages();

}  // namespace testkit
