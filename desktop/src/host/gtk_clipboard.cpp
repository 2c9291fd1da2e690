#include "host/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillfen::host {

namespace {

using ImageDone = std::function<void(std::optional<shell::RawPixels>)>;
using TextDone = std::function<void(std::optional<std::string>)>;

// Picture types in the order tried: GTK's own order, then any other type a pixbuf loader reads.
std::vector<std::string> ImageTypesByPreference() {
  std::vector<std::string> out = {"image/png", "image/jpeg", "image/gif", "image/bmp"};
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* f = formats; f; f = f->next) {
    auto* format = static_cast<GdkPixbufFormat*>(f->data);
    if (gdk_pixbuf_format_is_disabled(format)) continue;
    gchar** types = gdk_pixbuf_format_get_mime_types(format);
    for (gchar** t = types; t && *t; ++t) {
      if (std::find(out.begin(), out.end(), *t) == out.end()) out.emplace_back(*t);
    }
    g_strfreev(types);
  }
  g_slist_free(formats);
  return out;
}

struct ImageRead {
  ImageDone done;
  std::vector<std::string> types;  // offered by the clipboard, best first
  std::size_t next = 0;
};

void RequestNextType(GtkClipboard* clipboard, std::unique_ptr<ImageRead> read);

// The announced size arrives before any pixel data: past the limit the loader is told to stop,
// so a huge picture is refused from its header without being decoded.
struct Announced {
  int width = 0;
  int height = 0;
  bool tooLarge = false;
};

void OnSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* announced = static_cast<Announced*>(data);
  announced->width = width;
  announced->height = height;
  if (width > shell::kMaxClipboardSide || height > shell::kMaxClipboardSide) {
    announced->tooLarge = true;
    // a size of zero asks the loader not to allocate the picture and to stop
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

// Decodes the bytes of one picture type. Nothing when they do not decode; a refused picture
// comes with its announced size and no pixels.
std::optional<shell::RawPixels> Decode(const std::string& type, const guchar* bytes,
                                       std::size_t length) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(type.c_str(), nullptr);
  if (!loader) return std::nullopt;
  Announced announced;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &announced);
  // Fed in slices so a refusal at the header leaves the rest unread.
  constexpr std::size_t kSlice = 64 * 1024;
  bool written = true;
  for (std::size_t at = 0; at < length && written && !announced.tooLarge; at += kSlice) {
    written = gdk_pixbuf_loader_write(loader, bytes + at, std::min(kSlice, length - at), nullptr);
  }
  // A failed write has closed the loader already; the outcome is decided below either way.
  if (written) gdk_pixbuf_loader_close(loader, nullptr);
  if (announced.tooLarge) {
    g_object_unref(loader);
    return shell::RawPixels{.width = announced.width, .height = announced.height};
  }
  GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    g_object_unref(loader);
    return std::nullopt;
  }
  // The pixels stay the pixbuf's; the reference keeps them for the thread that packs them.
  g_object_ref(pixbuf);
  g_object_unref(loader);
  std::shared_ptr<const void> owner(pixbuf,
                                    [](const void* p) { g_object_unref(const_cast<void*>(p)); });
  return shell::RawPixels{
      .width = gdk_pixbuf_get_width(pixbuf),
      .height = gdk_pixbuf_get_height(pixbuf),
      .rowstride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)),
      .channels = gdk_pixbuf_get_n_channels(pixbuf),
      .pixels = gdk_pixbuf_read_pixels(pixbuf),
      .owner = std::move(owner),
  };
}

void OnContents(GtkClipboard* clipboard, GtkSelectionData* selection, gpointer data) {
  std::unique_ptr<ImageRead> read(static_cast<ImageRead*>(data));
  const std::string& type = read->types[read->next - 1];
  gint length = selection ? gtk_selection_data_get_length(selection) : -1;
  std::optional<shell::RawPixels> picture;
  if (length > 0) {
    picture =
        Decode(type, gtk_selection_data_get_data(selection), static_cast<std::size_t>(length));
  }
  if (picture) return read->done(std::move(picture));
  RequestNextType(clipboard, std::move(read));
}

// Asks for the bytes of the next offered type; nothing once every type failed.
void RequestNextType(GtkClipboard* clipboard, std::unique_ptr<ImageRead> read) {
  if (read->next >= read->types.size()) return read->done(std::nullopt);
  GdkAtom target = gdk_atom_intern(read->types[read->next++].c_str(), FALSE);
  gtk_clipboard_request_contents(clipboard, target, OnContents, read.release());
}

void OnTargets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer data) {
  std::unique_ptr<ImageRead> read(static_cast<ImageRead*>(data));
  std::vector<std::string> offered;
  for (gint i = 0; atoms && i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    offered.emplace_back(name);
    g_free(name);
  }
  for (auto& type : ImageTypesByPreference()) {
    if (std::find(offered.begin(), offered.end(), type) != offered.end()) {
      read->types.push_back(std::move(type));
    }
  }
  RequestNextType(clipboard, std::move(read));
}

void OnText(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<TextDone> done(static_cast<TextDone*>(data));
  (*done)(text ? std::optional<std::string>(text) : std::nullopt);
}

}  // namespace

shell::SystemClipboard GtkSystemClipboard() {
  return {
      .readImage =
          [](ImageDone done) {
            // The bytes of an offered picture type rather than GTK's decoded picture, so the
            // size is known before the pixels are decoded.
            gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), OnTargets,
                                          new ImageRead{.done = std::move(done)});
          },
      .readText =
          [](TextDone done) {
            gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), OnText,
                                       new TextDone(std::move(done)));
          },
  };
}

}  // namespace quillfen::host
