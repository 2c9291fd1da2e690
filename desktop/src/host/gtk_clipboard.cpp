#include "host/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

namespace quillfen::host {

namespace {

using ImageDone = std::function<void(std::optional<shell::RawPixels>)>;
using TextDone = std::function<void(std::optional<std::string>)>;

void OnImage(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<ImageDone> done(static_cast<ImageDone*>(data));
  if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return (*done)(std::nullopt);
  }
  // The pixels stay GTK's; the reference keeps them for the thread that packs them.
  g_object_ref(pixbuf);
  std::shared_ptr<const void> owner(pixbuf,
                                    [](const void* p) { g_object_unref(const_cast<void*>(p)); });
  (*done)(shell::RawPixels{
      .width = gdk_pixbuf_get_width(pixbuf),
      .height = gdk_pixbuf_get_height(pixbuf),
      .rowstride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)),
      .channels = gdk_pixbuf_get_n_channels(pixbuf),
      .pixels = gdk_pixbuf_read_pixels(pixbuf),
      .owner = std::move(owner),
  });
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
            gtk_clipboard_request_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), OnImage,
                                        new ImageDone(std::move(done)));
          },
      .readText =
          [](TextDone done) {
            gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), OnText,
                                       new TextDone(std::move(done)));
          },
  };
}

}  // namespace quillfen::host
