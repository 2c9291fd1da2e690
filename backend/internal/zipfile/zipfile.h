// Small owners and texts for libzip handles, shared by every reader and writer of archives.
#pragma once

#include <zip.h>

#include <memory>
#include <string>

namespace loomhall::zipfile {

// The text of a libzip error code (as zip_open reports it).
inline std::string ErrorText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

// An archive dropped without writing: a writer that succeeded calls zip_close and releases it.
struct Discard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ArchivePtr = std::unique_ptr<zip_t, Discard>;

struct Close {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using EntryPtr = std::unique_ptr<zip_file_t, Close>;

}  // namespace loomhall::zipfile
