// The PNG reader on arbitrary bytes, as an image map and as a height
// field's rows: every file is either read into a well-formed image or
// rejected through a fatal error, never a crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/error.h"
#include "base/vector.h"
#include "image/png_read.h"

#ifndef FUZZ_CHECK
#define FUZZ_CHECK(ok) \
  do {                 \
    if (!(ok)) __builtin_trap(); \
  } while (0)
#endif

namespace png_fuzz {

const std::string& temp_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/png_fuzz_" + std::to_string(getpid()) +
           ".png";
  }();
  return path;
}

// The input with the checksum of every whole chunk after the signature
// made right, so that mutations reach the decoder instead of stopping at
// the first checksum (inputs that are not laid out in chunks stay as
// they are).
std::vector<uint8_t> with_checksums(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  size_t pos = 8;
  while (pos + 12 <= bytes.size()) {
    const uint32_t length = (uint32_t{bytes[pos]} << 24) | (uint32_t{bytes[pos + 1]} << 16) |
                            (uint32_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
    if (length > bytes.size() - pos - 12) break;
    const uLong crc = crc32(0L, bytes.data() + pos + 4, static_cast<uInt>(length + 4));
    uint8_t* out = bytes.data() + pos + 8 + length;
    out[0] = static_cast<uint8_t>(crc >> 24);
    out[1] = static_cast<uint8_t>(crc >> 16);
    out[2] = static_cast<uint8_t>(crc >> 8);
    out[3] = static_cast<uint8_t>(crc);
    pos += 12 + length;
  }
  return bytes;
}

int one_input(const uint8_t* data, size_t size) {
  const std::string& path = temp_path();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  // Odd inputs are taken as they are, so that bad checksums are met too.
  const std::vector<uint8_t> bytes =
      size % 2 == 0 ? with_checksums(data, size) : std::vector<uint8_t>(data, data + size);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  try {
    std::shared_ptr<vx::Image> image = vx::read_png_image(path);
    FUZZ_CHECK(image != nullptr);
    FUZZ_CHECK(image->rows.size() == image->height);
    for (const auto& row : image->rows) FUZZ_CHECK(row.size() == 3u * image->width);
    const double uv[][2] = {{0, 0}, {0.5, 0.5}, {0.999, 0.999}, {1, 1}, {-0.25, 1.75}};
    for (const auto& p : uv) {
      vx::Vec c;
      vx::lookup_image_color(*image, p[0], p[1], true, c);
    }
  } catch (const vx::FatalExit&) {
  }
  // The rows as the height field takes them: each the width it claims.
  try {
    long width = 0, seen = 0;
    vx::read_png_rows(
        path, [&](long w, long h) { width = w; vx::check_image_size(path, w, h); },
        [&](const vx::PngRow& r) {
          FUZZ_CHECK(r.width == width && r.y == seen && r.channels >= 1 && r.channels <= 4);
          long sum = 0;
          const int bytes = r.width * r.channels * (r.sixteen ? 2 : 1);
          for (int i = 0; i < bytes; ++i) sum += r.samples[i];
          FUZZ_CHECK(sum >= 0);
          ++seen;
        });
  } catch (const vx::FatalExit&) {
  }
  std::remove(path.c_str());
  return 0;
}

}  // namespace png_fuzz

#ifndef FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return png_fuzz::one_input(data, size);
}
#endif
