#pragma once
// The local-mask registry of a layered document: the mask rasters and the
// prepared local sources that local adjustment masks point to.
//
// A document version owns two ordered maps (`rasters`, `local_sources`);
// copies of the registry share two more maps, common to every version, that
// remember each id ever registered with a weak handle to its buffer. Through
// them an id that comes back with other content is refused, an id whose
// buffers every holder has released is retired for good, and identical data
// registered again reuses the buffer already held. The shared maps and the
// staging counter are plain mutex-guarded values: a holder that throws leaves
// them usable. No operation holds both locks.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "engine/error/engine_error.h"
#include "engine/render_contract/local_masks.h"

namespace orvo::engine::layers {

using render_contract::LocalSourceV1Ref;
using render_contract::RasterMaskRef;

using MaskBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
using SamplePlane = std::shared_ptr<const std::vector<std::uint16_t>>;

struct MaskRaster {
  MaskBytes data;  // width x height coverage bytes, row-major
  RasterMaskRef reference;
};

// A memory-accounting token; whoever made it subtracts its bytes from its
// counter when the last holder drops it.
struct StagingCharge {
  virtual ~StagingCharge() = default;
};

struct LocalSourceFace {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint8_t number = 0;
  bool refused = false;
  bool operator==(const LocalSourceFace&) const = default;
};

struct PreparedLocalSource {
  LocalSourceV1Ref reference;
  SamplePlane raw;       // width x height samples
  SamplePlane coverage;  // width x height samples
  std::shared_ptr<const StagingCharge> charge;
  std::shared_ptr<const std::vector<LocalSourceFace>> faces;  // carried along, never compared
};

// Bytes reserved on the registry's staging counter, given back on drop.
class StagingReservation {
 public:
  StagingReservation(std::shared_ptr<std::atomic<std::uint64_t>> counter, std::uint64_t bytes)
      : counter_(std::move(counter)), bytes_(bytes) {}
  StagingReservation(StagingReservation&& o) noexcept
      : counter_(std::move(o.counter_)), bytes_(o.bytes_) {}
  StagingReservation& operator=(StagingReservation&&) = delete;
  ~StagingReservation() {
    if (counter_) counter_->fetch_sub(bytes_);
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
  std::uint64_t bytes_ = 0;
};

class LocalMaskRegistry {
 public:
  // An empty registry with new shared members.
  LocalMaskRegistry();

  std::expected<void, EngineError> register_raster(MaskRaster raster);
  std::expected<void, EngineError> register_local_source(PreparedLocalSource source);
  std::expected<const MaskRaster*, EngineError> raster(const RasterMaskRef& reference) const;
  std::expected<const PreparedLocalSource*, EngineError> resource(
      const LocalSourceV1Ref& reference) const;
  void retain_referenced(const std::set<std::uint64_t>& ids);
  std::uint64_t retained_bytes() const;
  std::expected<StagingReservation, EngineError> reserve_staging(std::uint64_t bytes);

  const std::map<std::uint64_t, MaskRaster>& rasters() const { return rasters_; }
  const std::map<std::uint64_t, PreparedLocalSource>& local_sources() const {
    return local_sources_;
  }
  bool empty() const { return rasters_.empty() && local_sources_.empty(); }

 private:
  struct RetainedRaster {
    std::weak_ptr<const std::vector<std::uint8_t>> data;
    std::uint64_t length = 0;
    RasterMaskRef reference;
  };
  struct RetainedLocalSource {
    LocalSourceV1Ref reference;
    std::weak_ptr<const std::vector<std::uint16_t>> raw;
    std::uint64_t raw_length = 0;
    std::weak_ptr<const std::vector<std::uint16_t>> coverage;
    std::uint64_t coverage_length = 0;
  };
  template <class T>
  struct Locked {
    mutable std::mutex mutex;
    T value;
  };

  std::shared_ptr<Locked<std::map<std::uint64_t, RetainedRaster>>> shared_rasters_;
  std::shared_ptr<std::atomic<std::uint64_t>> staging_bytes_;
  std::shared_ptr<Locked<std::map<std::uint64_t, RetainedLocalSource>>> shared_local_sources_;
  std::map<std::uint64_t, MaskRaster> rasters_;
  std::map<std::uint64_t, PreparedLocalSource> local_sources_;
};

}  // namespace orvo::engine::layers
