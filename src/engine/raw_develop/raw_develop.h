#pragma once
// The editor's own RAW develop on the processor: a RawSensorFrame in, scene-
// linear BT.2020 (D65) floats out. Every stage is a pure function of its
// inputs and answers a RawDevelopError instead of a partial result.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "engine/raw_develop/types.h"
#include "engine/raw_source/sensor_frame.h"

namespace orvo::engine::raw_develop {

using raw_source::CalibrationEntry;
using raw_source::RawSensorFrame;

template <typename T>
using Result = std::expected<T, RawDevelopError>;

// ---- Sensor calibration -------------------------------------------------

using Calibrated = std::variant<CalibratedMosaic, CalibratedRgb>;

// Validates the frame, then linearises, black-subtracts and normalises the
// samples of the visible crop (white reads 1). Mosaics also carry the sensor
// clip mask and the pattern re-aligned to the crop.
Result<Calibrated> calibrate_sensor_frame(const RawSensorFrame& frame, std::uint64_t budget,
                                          const CancelCheck& cancel);
// The memory estimate of calibrate_sensor_frame (UINT64_MAX on overflow).
std::uint64_t calibration_budget_estimate(const RawSensorFrame& frame);

Result<std::vector<float>> zeroed_f32_buffer(std::size_t count, std::uint64_t needed, std::uint64_t limit);
Result<std::vector<std::uint8_t>> zeroed_byte_buffer(std::size_t count, std::uint64_t needed, std::uint64_t limit);

// Maps a validation refusal code to the stage's error.
RawDevelopError validation_error(std::uint8_t code, std::uint64_t budget);

// ---- Matrices and dual-illuminant calibration ---------------------------

// Kelvin of an EXIF LightSource code: the white-balance table knows 17..24,
// the calibration selector 17..23.
std::optional<double> wb_illuminant_kelvin(std::uint16_t code);
std::optional<double> calibration_illuminant_kelvin(std::uint16_t code);

Result<Mat3> colour_matrix_from_calibration(const std::array<float, 12>& colour_matrix);
Result<Mat3> invert3(const Mat3& m);
Mat3 mul3(const Mat3& a, const Mat3& b);
Mat3 blend_matrices(const Mat3& a, const Mat3& b, double w);
// Weight of the first calibration at which the blended calibration's neutral
// agrees with the gains.
Result<double> select_calibration_weight(const CalibrationEntry& first, const CalibrationEntry& second,
                                         const WhiteBalanceGains& gains);
Result<double> implied_calibration_weight(const Mat3& m1, const Mat3& m2, double mired1, double mired2,
                                          const std::array<double, 3>& neutral, double x);

// ---- White balance ------------------------------------------------------

Result<WhiteBalanceGains> resolve_white_balance(const WhiteBalanceChoice& choice, const RawSensorFrame& frame);
Result<WhiteBalanceGains> normalise_white_balance_gains(double r, double g, double b);
std::optional<Mat3> wb_xyz_to_camera(const std::array<float, 12>& matrix);
std::optional<Mat3> invert3_scaled(const Mat3& m);
// CIE 1931 xy of the Planckian locus at kelvin (cubic fit).
std::array<double, 2> planckian_xy(double kelvin);
void apply_white_balance_mosaic(CalibratedMosaic& mosaic, const WhiteBalanceGains& gains);
void apply_white_balance_rgb(std::span<float> image, std::uint32_t width, const WhiteBalanceGains& gains);

// ---- Camera colour ------------------------------------------------------

Result<Mat3f> camera_to_working_matrix(const RawSensorFrame& frame, const WhiteBalanceGains& gains);
void apply_colour_matrix(std::span<float> image, std::uint32_t width, std::uint32_t height, const Mat3f& matrix);
Result<Mat3> camera_output_to_3x3(const std::array<float, 12>& m);
Result<Mat3> check_forward_d50(const Mat3& f);
Result<Mat3> normalise_rows(const Mat3& m);
Mat3 srgb_to_xyz_matrix();
Mat3 bt2020_to_xyz_matrix();
Mat3 xyz_to_bt2020_matrix();
// diag(rho65 / rho50) * Bradford, and the full D50 -> D65 adaptation.
Mat3 bradford_scaled_cone_matrix();
Result<Mat3> bradford_d50_to_d65();

// ---- Demosaicing --------------------------------------------------------

float mirrored_sample(std::span<const float> plane, std::uint32_t width, std::uint32_t height, std::int64_t x,
                      std::int64_t y);
struct GreenEstimate {
  float estimate = 0.0f;
  float gradient = 0.0f;
};
GreenEstimate directional_green(std::span<const float> plane, std::uint32_t width, std::uint32_t height,
                                std::int64_t x, std::int64_t y, int sx, int sy);
Result<std::vector<float>> zeroed_plane(std::size_t count, std::uint64_t budget_figure);
Result<DevelopedImage> demosaic_bayer(const CalibratedMosaic& mosaic, std::uint8_t demosaic, const CancelCheck& cancel);
Result<DevelopedImage> demosaic_xtrans(const CalibratedMosaic& mosaic, const CancelCheck& cancel);

// ---- Highlights ---------------------------------------------------------

void handle_mosaic_highlights(DevelopedImage& image, const CalibratedMosaic& mosaic, const WhiteBalanceGains& gains,
                              std::uint8_t mode);
void handle_linear_highlights(DevelopedImage& image, std::span<const std::uint8_t> clip_mask,
                              const WhiteBalanceGains& gains, std::uint8_t mode);
// Row kernels of the three-channel stage, over rows [first, end).
void clip_rows_kernel(std::span<float> image, std::uint32_t width, std::uint32_t first, std::uint32_t end, float h);
void linear_highlight_rows_kernel(std::span<float> image, std::span<const float> snapshot,
                                  std::span<const std::uint8_t> mask, const WhiteBalanceGains& gains, float h,
                                  std::uint32_t width, std::uint32_t height, std::uint32_t first, std::uint32_t end);

// ---- Pipeline -----------------------------------------------------------

// The working-memory estimate of develop (UINT64_MAX on overflow).
std::uint64_t develop_memory_estimate(const RawSensorFrame& frame, const RawDevelopParams& params);
Result<DevelopedImage> develop(const RawSensorFrame& frame, const RawDevelopParams& params);
void apply_exposure(DevelopedImage& image, float gain);

}  // namespace orvo::engine::raw_develop
