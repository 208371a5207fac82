// Test helper: a scan converter that draws nothing and keeps every polygon
// the kinds hand it (with the object and clip tree it came with), so the
// tests can look at what a render operation produced.
#pragma once

#include <vector>

#include "geom/scan.h"

namespace vx {

struct RecordedPolygon {
  const Object* object = nullptr;
  const CsgNode* clip = nullptr;
  std::vector<ScanVertex> v;
};

struct ScanRecorder final : ScanContext {
  std::vector<RecordedPolygon> polygons;

  void render_polygon(const Object* obj, ScanPolygon& poly, const CsgNode* clip) override {
    RecordedPolygon r;
    r.object = obj;
    r.clip = clip;
    r.v.assign(poly.v, poly.v + poly.count);
    polygons.push_back(std::move(r));
    // The converter may use the record as working storage.
    for (ScanVertex& v : poly.v) v = ScanVertex{};
    poly.count = 0;
  }

  size_t vertex_count() const {
    size_t n = 0;
    for (const RecordedPolygon& p : polygons) n += p.v.size();
    return n;
  }
};

}  // namespace vx
