// The height field: constructors from a Targa image and from an expression,
// the print form, the cell-walking intersection and the inside test.
#include "prims/height_field.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "base/error.h"
#include "expr/eval.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "image/png_read.h"
#include "image/targa.h"
#include "prims/scan_grid.h"

namespace vx {

namespace {

constexpr double kNoHit = 1000000.0;
constexpr double kParallel = 1e-6;
constexpr double kMinDistance = 1e-6;
constexpr double kCellPad = 1e-6;
constexpr double kInf = std::numeric_limits<double>::infinity();

// One triangle of a cell: its first two vertices (the inside test needs
// them) and its plane.
struct Triangle {
  Vec a, b;
  Vec normal;  // (C - A) x (B - A), not normalised
  double offset = 0;
};

// Triangle 0 of cell (j, i) is (j, i), (j + 1, i), (j, i + 1); triangle 1 is
// (j + 1, i), (j + 1, i + 1), (j, i + 1).
Triangle cell_triangle(const HeightFieldData& hf, int j, int i, int which) {
  Vec a, b, c;
  if (which == 0) {
    a = Vec(j, hf.at(j, i), i);
    b = Vec(j + 1, hf.at(j + 1, i), i);
    c = Vec(j, hf.at(j, i + 1), i + 1);
  } else {
    a = Vec(j + 1, hf.at(j + 1, i), i);
    b = Vec(j + 1, hf.at(j + 1, i + 1), i + 1);
    c = Vec(j, hf.at(j, i + 1), i + 1);
  }
  Triangle t;
  t.a = a;
  t.b = b;
  t.normal = VecCross(c - a, b - a);
  t.offset = -VecDot(t.normal, a);
  return t;
}

// Distance to the triangle along the ray, or kNoHit.
double triangle_distance(const Triangle& tri, int which, const Vec& P, const Vec& D) {
  double g = VecDot(tri.normal, P) + tri.offset;
  double h = VecDot(tri.normal, D);
  if (h == 0) return kNoHit;
  // From above the plane only rays that head down into it count.
  if (g >= 0 && h < kParallel && !(g > 0 && h <= -kParallel)) return kNoHit;
  double t = -g / h;
  if (!(t >= kMinDistance)) return kNoHit;
  double x = P.x + t * D.x;
  double z = P.z + t * D.z;
  bool in = which == 0 ? (x >= tri.a.x && z >= tri.a.z && x + z <= tri.b.x + tri.b.z)
                       : (x <= tri.b.x && z <= tri.b.z && x + z >= tri.a.x + tri.a.z);
  return in ? t : kNoHit;
}

// Both triangles of a cell: the nearer hit (triangle 1 on a tie) between lo
// and best lowers best.
bool test_cell(const HeightFieldData& hf, int j, int i, const Vec& P, const Vec& D, double lo,
               double& best, Vec& normal) {
  Triangle t0 = cell_triangle(hf, j, i, 0);
  Triangle t1 = cell_triangle(hf, j, i, 1);
  double d0 = triangle_distance(t0, 0, P, D);
  double d1 = triangle_distance(t1, 1, P, D);
  // A triangle met before the caller's lower limit does not hide the other
  // one, nor the cells behind it.
  if (d0 <= lo) d0 = kNoHit;
  if (d1 <= lo) d1 = kNoHit;
  if (d0 == kNoHit && d1 == kNoHit) return false;
  bool first = d0 < d1;
  double t = first ? d0 : d1;
  if (!(t < best)) return false;
  best = t;
  normal = first ? t0.normal : t1.normal;
  return true;
}

// Clips the ray against the grid box from [lo, best]; the entry distance in
// t_in, false when the box is missed.
bool clip_to_grid(const HeightFieldData& hf, const Vec& P, const Vec& D, double lo, double best,
                  double& t_in) {
  double tmin = lo, tmax = best;
  for (int a = 0; a < 3; a++) {
    double d = D[a];
    double near, far;
    if (d > kParallel) {
      far = (hf.grid_high[a] - P[a]) / d;
      near = (hf.grid_low[a] - P[a]) / d;
    } else if (d < -kParallel) {
      far = (hf.grid_low[a] - P[a]) / d;
      near = (hf.grid_high[a] - P[a]) / d;
    } else {
      if (P[a] < hf.grid_low[a] || P[a] > hf.grid_high[a]) return false;
      continue;
    }
    if (far < tmin) return false;
    if (far <= tmax) tmax = far;
    if (near >= tmin) {
      if (near > tmax) return false;
      tmin = near;
    }
  }
  t_in = tmin;
  return true;
}

// A cell index from a coordinate, kept inside 0 .. cells - 1.
int cell_index(double v, int cells) {
  if (!(v >= 0)) return 0;
  if (v >= cells) return cells - 1;
  return static_cast<int>(v);
}

// The stepping along one of x and z: direction, stop index, distance per
// cell and distance (from the ray origin) of the next crossing.
struct Axis {
  int step = 0;
  int stop = 0;
  double delta = kInf;
  double next = kInf;
};

Axis make_axis(double d, double e, int index, int cells, double t_in) {
  Axis ax;
  if (d > 0) {
    ax.step = 1;
    ax.stop = cells;
    ax.delta = 1 / d;
    ax.next = t_in + (index + 1 - e) / d;
  } else if (d < 0) {
    ax.step = -1;
    ax.stop = -1;
    ax.delta = -1 / d;
    ax.next = t_in + (index - e) / d;
  }
  return ax;
}

bool all_finite(const Vec& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The height of the ray at distance t.
double height_at(const Vec& P, const Vec& D, double t) {
  if (D.y == 0) return P.y;
  return P.y + t * D.y;
}

}  // namespace

bool HeightFieldWalk(const HeightFieldData& hf, const Vec& P, const Vec& D, double lo,
                     double& best, Vec& normal) {
  if (!all_finite(P) || !all_finite(D) || std::isnan(lo) || std::isnan(best)) return false;
  double t_in;
  if (!clip_to_grid(hf, P, D, lo, best, t_in)) return false;
  const int columns = hf.width - 1, rows = hf.height - 1;
  Vec E = P + t_in * D;
  int col = cell_index(E.x, columns);
  int row = cell_index(E.z, rows);
  Axis ax = make_axis(D.x, E.x, col, columns, t_in);
  Axis az = make_axis(D.z, E.z, row, rows, t_in);
  const bool ascending = D.y > 0;
  double y_in = E.y;
  // Each pass either ends the walk or moves one index toward its stop, so
  // the walk crosses at most columns + rows cells.
  for (;;) {
    double y_out = height_at(P, D, std::fmin(ax.next, az.next));
    const size_t cell = static_cast<size_t>(row) * columns + col;
    const double lo_cell = hf.cell_min[cell], hi_cell = hf.cell_max[cell];
    bool meets = ascending ? (y_in <= hi_cell && y_out >= lo_cell)
                           : (y_in >= lo_cell && y_out <= hi_cell);
    if (meets && test_cell(hf, col, row, P, D, lo, best, normal)) return true;

    // Across the nearer crossing (z on a tie).
    Axis& a = az.next <= ax.next ? az : ax;
    int& index = &a == &az ? row : col;
    if (a.step == 0) return false;
    index += a.step;
    double crossing = a.next;
    if (best < crossing || index == a.stop) return false;
    a.next += a.delta;
    y_in = height_at(P, D, crossing);
    if (ascending ? y_in > hf.max_height : y_in < hf.min_height) return false;
  }
}

namespace {

void HeightFieldPrint(const Object*) { std::printf("height field\n"); }

int HeightFieldIntersect(TraceContext&, const Object* obj, const Ray& ray, double min_dist,
                         double max_dist, int& count, Hit* hits) {
  const auto& hf = KindDataOf<HeightFieldData>(obj);
  Vec P, D;
  InverseTransformPoint(P, ray.origin, hf.grid_transform);
  InverseTransformDirection(D, ray.direction, hf.grid_transform);
  double scale = VecLen(D);
  if (!(scale > 0) || !std::isfinite(scale)) return 0;
  D = D / scale;
  double best = max_dist * scale;
  Vec grid_normal;
  if (!HeightFieldWalk(hf, P, D, min_dist * scale, best, grid_normal)) return 0;
  double t = best / scale;
  if (!(min_dist < t && t < max_dist)) return 0;
  Vec normal;
  TransformNormal(normal, grid_normal, hf.grid_transform);
  Add_Hit(obj, ray.origin + t * ray.direction, normal, t, count, hits);
  return 1;
}

// A height field encloses no volume.
int HeightFieldInside(const Object*, const Vec&) { return 0; }

// A grid of nx by nz vertices must have a cell and fit the limit.
// A grid read from a file names the file after the size.
void check_grid_size(long nx, long nz, const char* file = nullptr) {
  const std::string in = file != nullptr ? std::string(" in ") + printable(file) : "";
  if (nx < 2 || nz < 2)
    fatal(1, Stream::Err, "Grid size: (%ld,%ld)%s is too small, must be larger than 2\n", nx, nz,
          in.c_str());
  if (nx * nz > kMaxHeightFieldVertices)
    fatal(1, Stream::Err, "Grid size: (%ld,%ld)%s is too large, at most %ld vertices\n", nx, nz,
          in.c_str(), kMaxHeightFieldVertices);
}

std::shared_ptr<HeightFieldData> new_height_field(int width, int height) {
  auto hf = NewKindData<HeightFieldData>("Failed to allocate height data\n");
  hf->width = width;
  hf->height = height;
  try {
    hf->heights.resize(static_cast<size_t>(width) * height);
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Err, "Failed to allocate hf->data\n");
  }
  return hf;
}

void note_height(HeightFieldData& hf, float h) {
  if (h < hf.min_height) hf.min_height = h;
  if (h > hf.max_height) hf.max_height = h;
}

// The per-cell extremes, widened so that a ray grazing a flat cell still
// tests it.
void build_cell_tables(HeightFieldData& hf) {
  const int columns = hf.width - 1, rows = hf.height - 1;
  try {
    hf.cell_min.resize(static_cast<size_t>(columns) * rows);
    hf.cell_max.resize(static_cast<size_t>(columns) * rows);
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Err, "Failed to allocate part of height field data\n");
  }
  for (int i = 0; i < rows; i++) {
    for (int j = 0; j < columns; j++) {
      float c[4] = {hf.at(j, i), hf.at(j + 1, i), hf.at(j, i + 1), hf.at(j + 1, i + 1)};
      float lo = c[0], hi = c[0];
      for (float v : c) {
        lo = std::fmin(lo, v);
        hi = std::fmax(hi, v);
      }
      const size_t k = static_cast<size_t>(i) * columns + j;
      hf.cell_min[k] = static_cast<float>(lo - kCellPad);
      hf.cell_max[k] = static_cast<float>(hi + kCellPad);
    }
  }
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The header checks of a height-field image, each with its message; then
// the file length against what the header promises, so that a short file
// is reported before anything is allocated for it.
void check_height_file(const char* file_name, int& width, int& height, int& depth) {
  const std::string shown = printable(file_name);
  const char* name = shown.c_str();
  std::FILE* f = std::fopen(file_name, "rb");
  if (!f) fatal(1, Stream::Err, "Cannot open heightfield file \"%s\".", name);
  uint8_t h[18];
  size_t got = std::fread(h, 1, sizeof h, f);
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  std::fclose(f);
  if (got != sizeof h) fatal(1, Stream::Err, "Couldn't read header from Targa file: %s\n", name);

  const int id_length = h[0], type = h[2], cmap_length = get16(h + 5), cmap_bits = h[7];
  width = get16(h + 12);
  height = get16(h + 14);
  depth = h[16];
  if (!((type == 1 && depth <= 8) || (type == 2 && (depth == 16 || depth == 24))))
    fatal(1, Stream::Err, "ERROR: Unsupported Targa type: %d in %s\n", type, name);
  if (cmap_length > 256)
    fatal(1, Stream::Err, "Bad image in height field %s\nCan't handle color maps of length %u\n", name,
          static_cast<unsigned>(cmap_length));
  if (cmap_length != 0 && cmap_bits != 16 && cmap_bits != 24)
    fatal(1, Stream::Err,
          "Bad image in height field %s\nColor maps entries must be 16 or 24 bits, not: %d\n",
          name, cmap_bits);
  if (depth != 16 && depth != 24)
    fatal(1, Stream::Err, "%d bits/pixel not supported in height field %s\n"
                          "The format must be 16 or 24 bit\n", depth, name);
  check_grid_size(width, height, file_name);

  long pos = 18 + id_length;
  if (length < pos) fatal(1, Stream::Err, "ERROR: reading identification field of %s\n", name);
  pos += static_cast<long>(cmap_length) * (cmap_bits / 8);
  if (length < pos) fatal(1, Stream::Err, "ERROR: Premature EOF in image file %s color map\n", name);
  const int bpp = depth / 8;
  const long pixels = static_cast<long>(width) * height;
  const long present = (length - pos) / bpp;
  if (present < pixels) {
    const int row = static_cast<int>(present / width), column = static_cast<int>(present % width);
    if (depth == 24) fatal(1, Stream::Err, "Premature EOF in height file %s at [%d, %d]\n", name, row,
                             column);
    fatal(1, Stream::Out, "Premature EOF in Height file %s\n", name);
  }
}

void set_object_box(Object* obj, const Vec& a, const Vec& b) {
  for (int k = 0; k < 3; k++) {
    obj->bounds_corner[k] = std::fmin(a[k], b[k]);
    obj->bounds_size[k] = std::fabs(b[k] - a[k]);
  }
}

// A height as the grid stores it: finite and within the range of a float.
float storable_height(double v) {
  if (!std::isfinite(v)) return 0.0f;
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}

// Every cell's two triangles, rows in order and columns in order, each with
// its flat normal (C - A) x (B - A) from grid space carried out as a
// normal. The grid points of two rows are carried out once and shared by
// the cells between them.
void HeightFieldRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  const auto& hf = KindDataOf<HeightFieldData>(obj);
  if (hf.width < 2 || hf.height < 2) return;
  struct Point {
    Vec grid, object, world;
  };
  std::vector<Point> low(hf.width), high(hf.width);
  auto row = [&](int i, std::vector<Point>& out) {
    for (int j = 0; j < hf.width; j++) {
      Point& p = out[j];
      p.grid = Vec(j, hf.at(j, i), i);
      TransformPoint(p.object, p.grid, hf.grid_transform);
      p.world = ScanWorldPoint(obj, p.object);
    }
  };
  auto triangle = [&](const Point& a, const Point& b, const Point& c) {
    Vec n;
    TransformNormal(n, VecCross(c.grid - a.grid, b.grid - a.grid), hf.grid_transform);
    n = ScanWorldNormal(obj, n);
    if (inverted) n = -n;
    ScanVertex tri[3];
    const Point* corner[3] = {&a, &b, &c};
    for (int k = 0; k < 3; k++) {
      tri[k].set_object(corner[k]->object);
      tri[k].set_world(corner[k]->world);
      tri[k].set_normal(n);
    }
    ScanEmitPolygon(scan, obj, tri, 3, clip);
  };
  row(0, low);
  for (int i = 0; i + 1 < hf.height; i++) {
    row(i + 1, high);
    for (int j = 0; j + 1 < hf.width; j++) {
      triangle(low[j], low[j + 1], high[j]);
      triangle(low[j + 1], high[j + 1], high[j]);
    }
    low.swap(high);
  }
}

}  // namespace

// The table is checked for completeness by the tests (ProcsComplete).
constexpr ObjectProcs kHeightFieldProcs{
    HeightFieldPrint,  HeightFieldRender, HeightFieldIntersect,
    HeightFieldInside, ShareKindData,     IgnoreRootSolver,
};

namespace {

// The heights of a PNG, as the Targa height field reads its integer and
// fraction bytes: a grey sample is the integer byte (8 bits: g - 128) or
// both bytes (16 bits: v / 256 - 128, every bit used); a colour pixel's
// red and green are the 24-bit Targa's red (integer) and green (fraction)
// bytes, the most significant byte of each for 16-bit samples.
std::shared_ptr<HeightFieldData> heights_from_png(const char* file_name, int& width, int& height) {
  std::shared_ptr<HeightFieldData> hf;
  auto check = [&](long w, long h) {
    check_grid_size(w, h, file_name);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    hf = new_height_field(width, height);
  };
  auto row = [&](const PngRow& r) {
    const int step = r.sixteen ? 2 : 1;
    const uint8_t* p = r.samples;
    float* out = hf->heights.data() + static_cast<size_t>(r.y) * width;
    for (int j = 0; j < r.width; ++j, p += r.channels * step) {
      double v;
      if (r.channels >= 3)
        v = p[step] / 256.0 + p[0] - 128.0;
      else
        v = r.sixteen ? p[1] / 256.0 + p[0] - 128.0 : p[0] - 128.0;
      const float h = static_cast<float>(v);
      out[j] = h;
      note_height(*hf, h);
    }
  };
  read_png_rows(file_name, check, row);
  return hf;
}

std::shared_ptr<HeightFieldData> heights_from_targa(const char* file_name, int& width, int& height) {
  int depth;
  check_height_file(file_name, width, height, depth);
  std::shared_ptr<Image> image = read_targa_image(file_name);
  // The file may have changed since it was checked.
  if (image->width != width || image->height != height || image->bytes_per_pixel != depth / 8 ||
      image->rows.size() != static_cast<size_t>(height))
    fatal(1, Stream::Err, "ERROR: height field file %s changed while it was read\n", file_name);

  auto hf = new_height_field(width, height);
  const int bpp = depth / 8;
  for (int i = 0; i < height; i++) {
    const uint8_t* p = image->rows[i].data();
    for (int j = 0; j < width; j++, p += bpp) {
      // 24 bits: the green byte is the fraction, the red byte the integer
      // part; 16 bits: the low byte is the fraction.
      double v = bpp == 3 ? p[1] / 256.0 + p[2] - 128.0 : p[0] / 256.0 + p[1] - 128.0;
      float h = static_cast<float>(v);
      hf->heights[static_cast<size_t>(i) * width + j] = h;
      note_height(*hf, h);
    }
  }
  return hf;
}

}  // namespace

Object* MakeHeightFieldFromFile(Object* obj, const char* file_name) {
  obj->kind = kHeightField;
  obj->procs = &kHeightFieldProcs;
  int width = 0, height = 0;
  // A PNG is known by its signature, whatever its name.
  auto hf = is_png_file(file_name) ? heights_from_png(file_name, width, height)
                                   : heights_from_targa(file_name, width, height);
  build_cell_tables(*hf);
  hf->grid_low = Vec(0, hf->min_height, 0);
  hf->grid_high = Vec(width, hf->max_height, height);
  ScaleTransform(hf->grid_transform, Vec(1.0 / width, 1, 1.0 / height));
  set_object_box(obj, Vec(0, hf->min_height, 0), Vec(1, hf->max_height, 1));
  obj->data = hf;
  return obj;
}

Object* MakeHeightFieldFromFunction(Object* obj, int nx, int nz, double x0, double x1, double z0,
                                    double z1, ExprNode* expression) {
  ExprPtr e(expression);
  obj->kind = kHeightField;
  obj->procs = &kHeightFieldProcs;
  check_grid_size(nx, nz);
  if (x0 == x1 || z0 == z1) parse_error("Degenerate height field - bound(s) are equal");
  if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(z0) || !std::isfinite(z1))
    parse_error("Degenerate height field - bound(s) are not finite");

  auto hf = new_height_field(nx, nz);
  const double dx = (x1 - x0) / (nx - 1), dz = (z1 - z0) / (nz - 1);
  EvalContext ctx;
  double z = z0;
  for (int i = 0; i < nz; i++, z += dz) {
    double x = x0;
    for (int j = 0; j < nx; j++, x += dx) {
      ctx.x = x;
      ctx.y = 0;
      ctx.z = z;
      double number = 0;
      Vec vector;
      float h = 0.0f;
      if (eval_node(&ctx, e.get(), number, vector) == kEvalNumber) h = storable_height(number);
      hf->heights[static_cast<size_t>(i) * nx + j] = h;
      note_height(*hf, h);
    }
  }
  e.reset();
  build_cell_tables(*hf);
  // Column j lies where it was sampled, x0 + j * dx, so the field covers
  // [x0, x1] x [z0, z1] exactly.
  hf->grid_low = Vec(0, hf->min_height, 0);
  hf->grid_high = Vec(nx - 1, hf->max_height, nz - 1);
  Transform m;
  ScaleTransform(hf->grid_transform, Vec(1.0 / (nx - 1), 1, 1.0 / (nz - 1)));
  ScaleTransform(m, Vec(x1 - x0, 1, z1 - z0));
  ComposeTransform(hf->grid_transform, m);
  TranslateTransform(m, Vec(x0, 0, z0));
  ComposeTransform(hf->grid_transform, m);
  set_object_box(obj, Vec(x0, hf->min_height, z0), Vec(x1, hf->max_height, z1));
  obj->data = hf;
  return obj;
}

}  // namespace vx
