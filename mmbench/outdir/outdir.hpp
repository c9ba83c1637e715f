// The output folder of a sweep. It is claimed before the first run, so two
// sweeps never share one, and holds the file INCOMPLETE until every result
// in it has been written: a folder without that file is final.
#pragma once

#include <filesystem>
#include <string>

namespace mmbench {

inline constexpr const char* kIncompleteMarker = "INCOMPLETE";

// The entries a sweep makes in its folder, the marker aside: its result
// files, what a stopped sweep saves to be resumed, and the folders of its plots, its check runs' dumps and the
// standard error of its failed runs.
inline constexpr const char* kSweepEntries[] = {"results.csv", "results.json", "report.md",
                                                "resume.json", "plots",        "dumps",
                                                "failed-runs"};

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

// Takes up again the folder of a stopped sweep, whose marker stays in it,
// for the sweep to be resumed: the marker, rewritten to name this process,
// is locked for as long as it lives, so two resumes never share the folder.
// Throws BadInput when another process holds it or it has no marker.
OutputFolder reopen_output_folder(const std::string& path);

// Removes the sweep's entries (kSweepEntries) from the folder, and the
// folder itself when the sweep created it and nothing else was put in it
// meanwhile. The marker goes last, so the folder never looks final on the way.
void discard_output_folder(const OutputFolder& folder);

// Removes the marker; throws WriteError when it cannot.
void make_final(const OutputFolder& folder);

}  // namespace mmbench
