#include "platform/image.h"

#include <gd.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>

namespace platform {

struct Image::Impl {
  gdImagePtr im = nullptr;
  ~Impl() {
    if (im) gdImageDestroy(im);
  }
};

namespace {

int gd_colour(Rgb c) {
  auto clamp = [](int v) { return std::clamp(v, 0, 255); };
  return gdTrueColor(clamp(c.red), clamp(c.green), clamp(c.blue));
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// libgd's own BMP writer gets the size fields wrong for rows that need
// padding, so the file is laid out here.
std::string encode_bmp(gdImagePtr im) {
  const int w = gdImageSX(im);
  const int h = gdImageSY(im);
  const std::uint32_t row = (static_cast<std::uint32_t>(w) * 3 + 3) & ~3u;
  const std::uint32_t data = row * static_cast<std::uint32_t>(h);
  std::string out;
  out.reserve(54 + data);
  out += "BM";
  put_le(out, 54 + data, 4);  // file size
  put_le(out, 0, 4);          // reserved
  put_le(out, 54, 4);         // offset of the pixels
  put_le(out, 40, 4);         // information header size
  put_le(out, static_cast<std::uint32_t>(w), 4);
  put_le(out, static_cast<std::uint32_t>(h), 4);  // positive: bottom-up
  put_le(out, 1, 2);          // planes
  put_le(out, 24, 2);         // bits per pixel
  put_le(out, 0, 4);          // no compression
  put_le(out, data, 4);
  put_le(out, 0, 4);          // resolution x
  put_le(out, 0, 4);          // resolution y
  put_le(out, 0, 4);          // colours used
  put_le(out, 0, 4);          // important colours
  for (int y = h - 1; y >= 0; --y) {
    std::uint32_t n = 0;
    for (int x = 0; x < w; ++x) {
      const int c = gdImageGetTrueColorPixel(im, x, y);
      out += static_cast<char>(gdTrueColorGetBlue(c));
      out += static_cast<char>(gdTrueColorGetGreen(c));
      out += static_cast<char>(gdTrueColorGetRed(c));
      n += 3;
    }
    for (; n < row; ++n) out += '\0';
  }
  return out;
}

// Takes over a buffer of libgd's encoders.
std::optional<std::string> take(void* p, int size) {
  if (!p) return std::nullopt;
  std::string out(static_cast<const char*>(p), static_cast<std::size_t>(size));
  gdFree(p);
  return out;
}

}  // namespace

Image::Image(int width, int height, Rgb fill) : impl_(std::make_unique<Impl>()) {
  impl_->im = gdImageCreateTrueColor(std::max(width, 1), std::max(height, 1));
  if (!impl_->im) throw std::bad_alloc();
  gdImageAlphaBlending(impl_->im, 0);
  gdImageFilledRectangle(impl_->im, 0, 0, gdImageSX(impl_->im) - 1, gdImageSY(impl_->im) - 1,
                         gd_colour(fill));
}

Image::~Image() = default;
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;

int Image::width() const { return gdImageSX(impl_->im); }
int Image::height() const { return gdImageSY(impl_->im); }

void Image::fill_rect(int x, int y, int w, int h, Rgb colour) {
  if (w <= 0 || h <= 0) return;
  gdImageFilledRectangle(impl_->im, x, y, x + w - 1, y + h - 1, gd_colour(colour));
}

Rgb Image::pixel(int x, int y) const {
  const int c = gdImageGetTrueColorPixel(impl_->im, x, y);
  return {gdTrueColorGetRed(c), gdTrueColorGetGreen(c), gdTrueColorGetBlue(c)};
}

std::optional<std::string> Image::encode(ImageFormat format) const {
  gdImagePtr im = impl_->im;
  int size = 0;
  void* p = nullptr;
  switch (format) {
    case ImageFormat::Bmp:
      return encode_bmp(im);
    case ImageFormat::Png:
      p = gdImagePngPtr(im, &size);
      break;
    case ImageFormat::Jpeg:
      p = gdImageJpegPtr(im, &size, -1);
      break;
    case ImageFormat::Gif:
      p = gdImageGifPtr(im, &size);
      break;
    case ImageFormat::Tiff: {
      // libtiff warns on stderr about the codec name libgd picks; the file is fine.
      const TIFFErrorHandler old = TIFFSetWarningHandler(nullptr);
      p = gdImageTiffPtr(im, &size);
      TIFFSetWarningHandler(old);
      break;
    }
  }
  return take(p, size);
}

bool Image::save(const std::string& path, ImageFormat format) const {
  const auto bytes = encode(format);
  if (!bytes) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
  const bool closed = std::fclose(f) == 0;
  return written && closed;
}

}  // namespace platform
