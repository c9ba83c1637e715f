// The output folder of a sweep. It is claimed before the first run, so two
// sweeps never share one, and holds the file INCOMPLETE until every result
// in it has been written: a folder without that file is final.
#pragma once

#include <filesystem>
#include <string>

namespace mmbench {

inline constexpr const char* kIncompleteMarker = "INCOMPLETE";

struct OutputFolder {
  std::filesystem::path path;  // the folder, trailing slashes removed
  bool created = false;        // made by this sweep rather than found empty
};

// Claims `requested`: a new folder is created (parents too); an existing
// empty folder, through a symlink or not, is written inside. Empty
// `requested`: a new mmbench-results/<date-time> under the working folder,
// with -2, -3, ... appended while that name is taken. The claim is the
// creation of the marker, which fails when another sweep holds the folder.
// Throws BadInput when the folder is not empty, is not a folder, or cannot
// be created or written.
OutputFolder claim_output_folder(const std::string& requested);

// Removes everything the sweep put in the folder, and the folder itself
// when the sweep created it. The marker goes last, so the folder never
// looks final on the way.
void discard_output_folder(const OutputFolder& folder);

// Removes the marker; throws WriteError when it cannot.
void make_final(const OutputFolder& folder);

}  // namespace mmbench
