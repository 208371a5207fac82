// The Targa writer: header, pixel encodings, the run-length packer, flushing
// and the resume scan of a partly written file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/error.h"
#include "base/settings.h"
#include "image/png_write.h"
#include "image/targa.h"

namespace vx {

namespace {

// Length of the fixed Targa header. The identification field comes straight after it, so the
// resume scan starts counting its offset from here.
constexpr int kHeaderSize = 18;

// Low byte first: bytes 80 02 (hex) give 640. The unsigned result keeps sizes above 32767
// positive.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A resumed file's size is held to the limits of -x and -y: a header that
// claims more (a corrupt or foreign file) ends the run before anything is
// written to the file.
void refuse_resumed_size(const std::string& name, int width, int height) {
  if (width > kMaxImageSide || height > kMaxImageSide)
    fatal(1, Stream::Err, "FATAL: %s claims %dx%d pixels: at most %dx%d can be resumed\n",
          name.c_str(), width, height, kMaxImageSide, kMaxImageSide);
}

void put16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// Pixel value of the writer's depth; false for an unsupported depth.
bool encode(int bytes_per_pixel, int r, int g, int b, uint8_t* out) {
  switch (bytes_per_pixel) {
    case 2: {
      // Keeps the top five bits of each component, with red highest and bit 15 clear. For (255,
      // 128, 8) that is 31, 16 and 1, so v is 0x7E01 and the bytes are 01 7E.
      const int v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
      out[0] = static_cast<uint8_t>(v & 0xFF);
      out[1] = static_cast<uint8_t>(v >> 8);
      return true;
    }
    case 3:
      out[0] = static_cast<uint8_t>(b);
      out[1] = static_cast<uint8_t>(g);
      out[2] = static_cast<uint8_t>(r);
      return true;
    case 4:
      out[0] = static_cast<uint8_t>(b);
      out[1] = static_cast<uint8_t>(g);
      out[2] = static_cast<uint8_t>(r);
      // A constant fourth byte, so two pixels of equal colour also compare equal in same_pixel.
      out[3] = 0;
      return true;
    default:
      return false;
  }
}

// Compares encoded bytes, not the colours passed in: at 16 bits the components 8 and 15 both
// become 1 and can share a run.
bool same_pixel(const uint8_t* a, const uint8_t* b, int n) { return std::memcmp(a, b, n) == 0; }

void seek_or_die(TargaWriter& w, long offset) {
  // On a stream opened for update, C requires a positioning call between a read and a following
  // write, so this also prepares the switch from scanning to writing.
  if (std::fseek(w.file, offset, SEEK_SET) != 0)
    fatal(1, Stream::Err, "\nFATAL: fseek error in image file: %s\n", w.name.c_str());
}

// Cuts the file at `offset`, so that whatever a resumed render writes is
// followed by nothing stale (a later flush or a shorter packet sequence
// would otherwise leave old bytes behind the new ones).
// Only a regular file can be cut: a device or a pipe holds no stale bytes.
void truncate_at(TargaWriter& w, long offset) {
  // The cut below works on the descriptor, underneath the stream's buffer, so buffered output has
  // to go out first.
  std::fflush(w.file);
  struct stat st;
  if (fstat(fileno(w.file), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // ftruncate does not move the file position; callers seek for themselves, before or after the
  // cut.
  if (ftruncate(fileno(w.file), offset) != 0)
    fatal(1, Stream::Err, "\nFATAL: Failed to truncate image file %s: %s\n", w.name.c_str(),
          std::strerror(errno));
}

// Every byte written goes through these: a failed write (a full disk, a
// file-size limit) ends the run with the system's reason. What reached the
// file before it is a valid prefix that a resumed render completes.
[[noreturn]] void write_failed(TargaWriter& w, int err) {
  // Set before fatal() so that the destructor, if it runs on the way out, does not try to write
  // the packer's pixels again.
  w.failed = true;
  fatal(1, Stream::Err, "FATAL: Failed writing image file %s: %s\n", w.name.c_str(),
        std::strerror(err));
}

void write_bytes(TargaWriter& w, const void* data, size_t n) {
  // A full count may just mean that the stream has buffered the bytes; a full disk can still show
  // up at a later flush or at the close.
  if (std::fwrite(data, 1, n, w.file) != n) write_failed(w, errno);
}

void write_byte(TargaWriter& w, int byte) {
  if (std::fputc(byte, w.file) == EOF) write_failed(w, errno);
}

void flush_or_die(TargaWriter& w) {
  if (std::fflush(w.file) != 0) write_failed(w, errno);
}

void write_header(TargaWriter& w, int image_type, int bits, int descriptor) {
  if (std::fseek(w.file, 0, SEEK_SET) != 0)
    fatal(1, Stream::Err, "FATAL: Failed to set file pointer to offset 0\n");
  // The zero fill also leaves the colour map length and entry size at 0, so a resume adds nothing
  // for a map.
  uint8_t h[kHeaderSize] = {};
  h[0] = static_cast<uint8_t>(sizeof kTargaIdent);  // text length + 1
  h[2] = static_cast<uint8_t>(image_type);
  put16(h + 12, w.width);
  put16(h + 14, w.height);
  h[16] = static_cast<uint8_t>(bits);
  h[17] = static_cast<uint8_t>(descriptor);
  write_bytes(w, h, kHeaderSize);
  // The size includes the zero byte, matching h[0]. With 31 bytes of text the pixels start at 18 +
  // 31 = 49, the offset a resume works out again.
  write_bytes(w, kTargaIdent, sizeof kTargaIdent);
  // Puts the header in the file early, so a run stopped soon afterwards still leaves something to
  // resume from.
  if (g_settings.flush_mode != 0) flush_or_die(w);
}

// Prints the warnings and nothing else; the caller must set `fresh` itself to start the rebuild.
void rebuilt(const char* what) {
  warning(Stream::Err, "%s", what);
  warning(Stream::Err, "         Entire image file will be rebuilt\n");
}

// Scans a resumed file from the first pixel; returns true when every pixel
// is present, else sets (row, column) and leaves the file positioned at the
// first byte not accounted for.
bool scan_written(TargaWriter& w, long offset, int& column, int& row) {
  // Unsigned because 65535 x 65535 overflows a signed 32-bit int but fits here, with room for a
  // last packet that runs past the end.
  const uint32_t total = static_cast<uint32_t>(w.width) * static_cast<uint32_t>(w.height);
  int r, g, b;
  if (w.rle) {
    uint32_t count = 0;
    // offset and count advance after a whole packet has been read, so a packet cut short is not
    // counted. From offset 49 at 3 bytes per pixel, a run of 4 (header 0x83) takes 4 bytes and a
    // raw packet of 3 (header 2) takes 10, giving offset 63 and count 7.
    while (count < total) {
      const int header = std::fgetc(w.file);
      if (header == EOF) break;
      bool complete = true;
      if (header & 128) {
        if (!w.get_pixel(r, g, b)) break;
        offset += w.bytes_per_pixel + 1;
        count += (header & 127) + 1;
      } else {
        for (int i = 0; i <= header; ++i) {
          if (!w.get_pixel(r, g, b)) {
            complete = false;
            break;
          }
        }
        // Pixels already read from this packet are given up too, since its header promises more
        // than the file holds; they are rendered again.
        if (!complete) break;
        offset += static_cast<long>(header + 1) * w.bytes_per_pixel + 1;
        count += header + 1;
      }
    }
    if (count >= total) return true;
    // Packets may cross row ends, so the position comes from the pixel count alone: 1000 pixels at
    // width 320 give row 3, column 40.
    column = static_cast<int>(count % static_cast<uint32_t>(w.width));
    row = static_cast<int>(count / static_cast<uint32_t>(w.width));
  } else {
    for (int y = 0; y < w.height; ++y) {
      for (int x = 0; x < w.width; ++x) {
        if (!w.get_pixel(r, g, b)) {
          column = x;
          row = y;
          // The failed read may have consumed part of a pixel; going back to offset drops those
          // bytes, and the cut removes them.
          seek_or_die(w, offset);
          truncate_at(w, offset);
          return false;
        }
        offset += w.bytes_per_pixel;
      }
    }
    return true;
  }
  seek_or_die(w, offset);
  truncate_at(w, offset);
  return false;
}

}  // namespace

int ColorByte(double c) {
  const double s = c * 256.0;
  if (!(s >= 0)) return 0;  // negative or not a number
  // Checked before the cast, because converting a double too large for int is undefined. A
  // component of 1.0 gives 256 and ends here as 255.
  if (s >= 256.0) return 255;
  return static_cast<int>(s);
}

// Closing on the way out of a failed run: the packer's pixels go to the
// file if it still takes them, without a second message.
TargaWriter::~TargaWriter() {
  if (file == nullptr) return;
  if (!failed && rle) {
    // close() can end in fatal(), and an exception leaving a destructor would terminate the
    // program, so FatalExit is caught here.
    try {
      close();
      return;
    } catch (const FatalExit&) {
    }
  }
  std::fclose(file);
  file = nullptr;
}

void TargaWriter::close() {
  if (file == nullptr) return;
  if (rle && !failed) {
    // At most one of the two counts is nonzero, so a single packet is enough to empty the packer.
    if (raw_count > 0)
      write_raw(raw_count);
    else if (run_count > 0)
      write_run(run_count);
  }
  raw_count = run_count = 0;
  std::FILE* f = file;
  file = nullptr;
  // The close writes what the stream still buffers.
  if (std::fclose(f) != 0 && !failed) {
    const int err = errno;
    failed = true;
    fatal(1, Stream::Err, "FATAL: Failed writing image file %s: %s\n", name.c_str(),
          std::strerror(err));
  }
}

void TargaWriter::flush() {
  // Sends out what the stream buffers. Pixels still held in `pending` are not included, so with
  // packets the file ends at a packet boundary.
  flush_or_die(*this);
  written = 0;
}

void TargaWriter::flush_if_due() {
  if (g_settings.flush_mode != 0 && written >= g_settings.flush_count) flush();
}

void TargaWriter::write_raw(int count) {
  // The header byte is the count less one with the high bit clear: 3 pixels give 2. The count must
  // be 1 to 128.
  write_byte(*this, count - 1);
  // Slots in `pending` are four bytes wide whatever the depth, so pixels go out one by one without
  // the unused bytes.
  for (int i = 0; i < count; ++i) write_bytes(*this, pending[i], static_cast<size_t>(bytes_per_pixel));
}

void TargaWriter::write_run(int count) {
  // The high bit marks a run: 4 equal pixels give 3 | 128 = 131, followed by the value once.
  write_byte(*this, (count - 1) | 128);
  write_bytes(*this, pending[0], static_cast<size_t>(bytes_per_pixel));
}

void TargaWriter::put_pixel(int r, int g, int b) {
  uint8_t p[4];
  if (!encode(bytes_per_pixel, r, g, b, p))
    fatal(kExitUsage, Stream::Err, "Bad pixel size: %d in put_pixel\n", bytes_per_pixel);
  write_bytes(*this, p, static_cast<size_t>(bytes_per_pixel));
  // Counted after the write has succeeded; CloseTarga compares this total with width x height.
  ++pixels;
  if (g_settings.flush_mode != 0) {
    ++written;
    flush_if_due();
  }
}

// The packer is empty, collecting unlike pixels (raw_count) or counting equal ones (run_count).
// For A B B B C, the second B writes A as a raw packet and starts a run of 2, the third makes it
// 3, and C writes the run and becomes the first raw pixel.
void TargaWriter::put_buffer(int r, int g, int b) {
  uint8_t p[4];
  if (!encode(bytes_per_pixel, r, g, b, p))
    fatal(kExitUsage, Stream::Err, "Bad pixel size %d in put_buffer\n", bytes_per_pixel);
  const int n = bytes_per_pixel;
  // Counted as soon as the packer takes it; the bytes may reach the file as late as close().
  ++pixels;
  if (raw_count == 0 && run_count == 0) {
    std::memcpy(pending[0], p, n);
    raw_count = 1;
  } else if (raw_count == 1 && same_pixel(p, pending[0], n)) {
    // The single held pixel becomes the first of the run; slot 0 already has the value.
    raw_count = 0;
    run_count = 2;
  } else if (raw_count > 1 && same_pixel(p, pending[raw_count - 1], n)) {
    // The last held pixel equals the new one and belongs to the run, so it stays out of this raw
    // packet.
    write_raw(raw_count - 1);
    written += raw_count;
    flush_if_due();
    raw_count = 0;
    run_count = 2;
    // Must follow write_raw, which still needed the first raw pixel in slot 0.
    std::memcpy(pending[0], p, n);
  } else if (raw_count > 0) {
    std::memcpy(pending[raw_count], p, n);
    // 128 is the most a seven-bit count can express, and also the size of `pending`, so the packet
    // goes out before another pixel can arrive.
    if (++raw_count == 128) {
      write_raw(128);
      written += 128;
      flush_if_due();
      raw_count = run_count = 0;
    }
  } else if (same_pixel(p, pending[0], n)) {
    if (++run_count == 128) {
      write_run(128);
      written += 128;
      flush_if_due();
      raw_count = run_count = 0;
    }
  } else {
    // The old run is written while slot 0 still holds its value; the new pixel then takes that
    // slot.
    write_run(run_count);
    written += run_count;
    flush_if_due();
    std::memcpy(pending[0], p, n);
    raw_count = 1;
    run_count = 0;
  }
}

bool TargaWriter::get_pixel(int& r, int& g, int& b) {
  // A resumed file of 8 bits or less gets a pixel size of 1 and stops here.
  if (bytes_per_pixel < 2 || bytes_per_pixel > 4)
    fatal(kExitUsage, Stream::Err, "Bad pixel size %d in get_pixel\n", bytes_per_pixel);
  uint8_t p[4];
  if (std::fread(p, 1, static_cast<size_t>(bytes_per_pixel), file) !=
      static_cast<size_t>(bytes_per_pixel))
    return false;
  if (bytes_per_pixel == 2) {
    // Undoes encode, with the lost low three bits as zero: bytes 01 7E give (248, 128, 8). Green
    // is split, its two high bits in p[1] and its three low bits in p[0].
    r = ((p[1] >> 2) & 31) << 3;
    g = (((p[1] & 3) << 3) | (p[0] >> 5)) << 3;
    b = (p[0] & 31) << 3;
  } else {
    b = p[0];
    g = p[1];
    r = p[2];
  }
  return true;
}

namespace {

std::unique_ptr<TargaWriter> open_targa_file(const std::string& name, int& width, int& height,
                                             bool resume, bool rle, int bits_per_pixel,
                                             int& column, int& row, int& descriptor) {
  std::unique_ptr<TargaWriter> w;
  try {
    w = std::make_unique<TargaWriter>();
    w->name = name;
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Out, "\nFATAL: Failed to allocate picture data\n");
  }
  w->rle = rle;
  w->bytes_per_pixel = bits_per_pixel / 8;
  int image_type = rle ? 10 : 2;
  const int asked_width = width, asked_height = height, asked_descriptor = descriptor;
  column = row = 0;

  bool fresh = !resume;
  if (resume) {
    w->file = std::fopen(name.c_str(), "r+b");
    if (w->file == nullptr) fresh = true;
  }
  if (w->file == nullptr) {
    w->file = std::fopen(name.c_str(), "wb");
    if (w->file == nullptr) {
      const int err = errno;
      warning(Stream::Out, "\nFATAL: Failed to open image file\n");
      fatal(1, Stream::Err, "%s: %s\n", name.c_str(), std::strerror(err));
    }
  }

  if (!fresh) {
    uint8_t h[kHeaderSize];
    if (std::fread(h, 1, kHeaderSize, w->file) != kHeaderSize) {
      rebuilt("\nWARNING: Restart image is broken in the header\n");
      fresh = true;
    } else {
      const int file_width = get16(h + 12), file_height = get16(h + 14);
      if (h[2] == 2 || h[2] == 10) refuse_resumed_size(name, file_width, file_height);
      if (file_width != width || file_height != height) {
        warning(Stream::Err,
                "\nWARNING: Overriding image resolution (%dx%d) to match original (%dx%d)\n",
                width, height, file_width, file_height);
        width = file_width;
        height = file_height;
      }
      if (h[2] != image_type) {
        warning(Stream::Err, "\nWARNING: Overriding file type (%d) to match original (%d)\n",
                image_type, h[2]);
        image_type = h[2];
        w->rle = image_type != 2;
      }
      if (h[17] != descriptor) {
        warning(Stream::Err, "\nWARNING: Overriding file orientation to match original\n");
        descriptor = h[17];
      }
      const int depth = h[16];
      if (depth != bits_per_pixel) {
        warning(Stream::Err, "\nWARNING: Overriding Bits/pixel (%d) to match original (%d)\n",
                bits_per_pixel, depth);
      }
      w->bytes_per_pixel = depth <= 8 ? 1 : depth <= 16 ? 2 : depth <= 24 ? 3 : 4;
      w->width = width;
      w->height = height;

      // Skip the identification field and the colour map; a file too short
      // to hold them is rebuilt.
      long size = -1;
      if (std::fseek(w->file, 0, SEEK_END) == 0) size = std::ftell(w->file);
      long offset = kHeaderSize + h[0];
      if (size < offset) {
        rebuilt("\nWARNING: Restart image is broken in the id field\n");
        fresh = true;
      } else {
        const int entry_bits = h[7];
        const int entry_bytes = entry_bits <= 8    ? 1
                                : entry_bits <= 16 ? 2
                                : entry_bits <= 24 ? 3
                                : entry_bits <= 32 ? 4
                                                   : 0;
        if (entry_bytes == 0)
          fatal(kExitUsage, Stream::Err, "FATAL: Can't handle color maps with %d bits/pixel\n",
                entry_bits);
        offset += static_cast<long>(get16(h + 5)) * entry_bytes;
        if (size < offset) {
          rebuilt("\nWARNING: Restart image broken in the color map\n");
          fresh = true;
        }
      }
      if (!fresh) {
        seek_or_die(*w, offset);
        if (scan_written(*w, offset, column, row)) {
          warning(Stream::Err, "\nWARNING: file %s is already complete\n", name.c_str());
          warning(Stream::Err, "         no new processing will occur\n");
          column = width;
          row = height;
        }
        w->raw_count = w->run_count = 0;
        w->written = 0;
        return w;
      }
    }
    // A broken file is rewritten from its first byte as the fresh image
    // that was asked for.
    column = row = 0;
    width = asked_width;
    height = asked_height;
    descriptor = asked_descriptor;
    image_type = rle ? 10 : 2;
    w->rle = rle;
    w->bytes_per_pixel = bits_per_pixel / 8;
    truncate_at(*w, 0);
  }

  w->width = width;
  w->height = height;
  write_header(*w, image_type, bits_per_pixel, descriptor);
  w->raw_count = w->run_count = 0;
  w->written = 0;
  return w;
}

}  // namespace

std::unique_ptr<TargaWriter> OpenTarga(const std::string& name, int& width, int& height,
                                       bool resume, bool rle, int bits_per_pixel,
                                       int& column, int& row, int& descriptor) {
  // A PNG holds 8 bits per colour: its work file keeps them all.
  const bool png = is_png_name(name);
  if (png && bits_per_pixel == 16) bits_per_pixel = 24;
  std::unique_ptr<TargaWriter> w =
      open_targa_file(png ? png_work_name(name) : name, width, height, resume, rle,
                      bits_per_pixel, column, row, descriptor);
  if (png) w->png_name = name;
  // A complete file reports column = width as well, which the second formula would count as an
  // extra row: 64320 instead of 64000 for 320 x 200.
  w->pixels = row >= height ? static_cast<int64_t>(width) * height
                            : static_cast<int64_t>(row) * width + column;
  return w;
}

void TargaPutColor(TargaWriter& writer, const Vec& color) {
  const int r = ColorByte(color.x), g = ColorByte(color.y), b = ColorByte(color.z);
  // Asks the writer, not the original request, since a resume may have changed the encoding to the
  // file's.
  if (writer.rle)
    writer.put_buffer(r, g, b);
  else
    writer.put_pixel(r, g, b);
}

void AdoptResumedSize(const std::string& name, int& width, int& height) {
  const std::string file_name = is_png_name(name) ? png_work_name(name) : name;
  std::FILE* f = std::fopen(file_name.c_str(), "rb");
  if (f == nullptr) return;
  uint8_t h[kHeaderSize];
  const bool whole = std::fread(h, 1, kHeaderSize, f) == kHeaderSize;
  std::fclose(f);
  // Only the header of a Targa picture of a kind that is resumed: anything
  // else (a broken or foreign file) is OpenTarga's to report and rebuild.
  if (!whole || (h[2] != 2 && h[2] != 10) || (h[16] != 16 && h[16] != 24 && h[16] != 32))
    return;
  const int file_width = get16(h + 12), file_height = get16(h + 14);
  refuse_resumed_size(file_name, file_width, file_height);
  if (file_width < 1 || file_height < 1) return;
  if (file_width != width || file_height != height) {
    warning(Stream::Err,
            "\nWARNING: Overriding image resolution (%dx%d) to match original (%dx%d)\n", width,
            height, file_width, file_height);
    width = file_width;
    height = file_height;
  }
}

void CloseTarga(std::unique_ptr<TargaWriter> writer) {
  if (!writer) return;
  // Has to come first: the PNG step reads the work file back by name, so the packer and the stream
  // must be emptied by then.
  writer->close();
  if (writer->png_name.empty() ||
      writer->pixels < static_cast<int64_t>(writer->width) * writer->height)
    return;
  // The picture is complete: the PNG replaces its work file.
  write_png_from_targa(writer->name, writer->png_name);
  // Reached once the PNG is written, as a failure there ends the run; a work file that cannot be
  // removed is therefore just a warning.
  if (std::remove(writer->name.c_str()) != 0)
    warning(Stream::Err, "WARNING: Failed to remove the work file %s: %s\n",
            writer->name.c_str(), std::strerror(errno));
}

}  // namespace vx
