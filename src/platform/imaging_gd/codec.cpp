// The module "imagegd": GIF and TIFF through libgd (TIFF by way of libtiff).
// libgd brings a long chain of libraries, so only runs that save these two
// formats load it.
#include <gd.h>
#include <tiffio.h>

#include "platform/image_codec.h"

namespace {

using platform::ImageFormat;

class Codec final : public platform::ImageCodec {
 public:
  std::optional<std::string> encode(ImageFormat format, int width, int height,
                                    const unsigned char* rgb) const override {
    if (format != ImageFormat::Gif && format != ImageFormat::Tiff) return std::nullopt;
    gdImagePtr im = gdImageCreateTrueColor(width, height);
    if (!im) return std::nullopt;
    gdImageAlphaBlending(im, 0);
    const unsigned char* p = rgb;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x, p += 3) gdImageSetPixel(im, x, y, gdTrueColor(p[0], p[1], p[2]));
    int size = 0;
    void* bytes = nullptr;
    if (format == ImageFormat::Gif) {
      bytes = gdImageGifPtr(im, &size);
    } else {
      // libtiff warns on stderr about the codec name libgd picks; the file is fine.
      const TIFFErrorHandler old = TIFFSetWarningHandler(nullptr);
      bytes = gdImageTiffPtr(im, &size);
      TIFFSetWarningHandler(old);
    }
    gdImageDestroy(im);
    if (!bytes) return std::nullopt;
    std::string out(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
    gdFree(bytes);
    return out;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const platform::ImageCodec* zorv_image_codec() {
  static const Codec codec;
  return &codec;
}
