// What the image modules export: encoders of a 24-bit bitmap into the file
// formats. "image" (libpng) writes PNG and "imagejpeg" (libjpeg) JPEG, the
// formats of nearly every run; "imagegd" (libgd, libtiff) writes GIF and
// TIFF, whose libraries take long to load.
#pragma once

#include <optional>
#include <string>

#include "platform/image.h"

namespace platform {

class ImageCodec {
 public:
  // The file's bytes; nullopt when this module does not write the format or
  // the encoder failed. `rgb` holds height rows of width pixels, top row
  // first, three bytes (red, green, blue) a pixel.
  virtual std::optional<std::string> encode(ImageFormat format, int width, int height,
                                            const unsigned char* rgb) const = 0;

 protected:
  ~ImageCodec() = default;
};

}  // namespace platform

extern "C" const platform::ImageCodec* zorv_image_codec();
