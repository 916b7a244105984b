#pragma once
// Camera RAW file names.

#include <filesystem>

namespace orvo::app_core {

// The text after the last dot of the file name, ASCII lower-cased, is one of
// the 22 camera RAW extensions (raw, arw, cr2, cr3, crw, nef, nrw, orf, raf,
// dng, rw2, pef, sr2, srf, srw, x3f, iiq, erf, mos, kdc, dcs, mrw). A name
// without an extension, whose only dot leads, or ".." is not.
bool is_raw_file_extension(const std::filesystem::path& path);

// The extension as above (without the dot, ASCII lower-cased), or empty.
std::string lower_extension(const std::filesystem::path& path);

}  // namespace orvo::app_core
