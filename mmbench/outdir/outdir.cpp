/*
 * Claims, reopens, discards and completes a sweep's output folder, with the marker file as the
 * sign of ownership. Both ways of claiming go through make_folder and then take_marker, and remove
 * a folder they made themselves if the marker cannot be taken. A claim rests on the exclusive
 * creation of the marker, a reopening on a lock on the existing one. Refusals come as BadInput,
 * and errno carries the cause from the system calls to the messages.
 */
#include "outdir/outdir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "input/input.hpp"
#include "io/output.hpp"
#include "system/host.hpp"

namespace mmbench {

namespace fs = std::filesystem;

namespace {

// A path of slashes alone keeps one, so the root does not become an empty path.
std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// mkdir of `path`, its parents created first; errno of the last step on failure.
bool make_folder(const fs::path& path) {
  // True only when this call made the folder itself. An existing one fails with EEXIST, which the
  // callers tell apart from real errors.
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  // Only a missing parent is worth a second try; any other errno goes to the caller unchanged.
  if (errno != ENOENT || !path.has_parent_path()) return false;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    // Callers word their message from errno, which the filesystem library does not promise to set.
    errno = ec.value();
    return false;
  }
  return ::mkdir(path.c_str(), 0777) == 0;
}

std::string marker_text() {
  return "mmbench (process " + std::to_string(::getpid()) + ", started " +
         local_time("%Y-%m-%d %H:%M:%S") +
         ") is writing this folder; its results are complete when this file is gone.\n";
}

// An empty folder passes as well; one that cannot be opened for listing does not.
bool only_marker_inside(const fs::path& folder) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    if (e.path().filename() != kIncompleteMarker) return false;
  }
  return !ec;
}

// Creates the marker in a folder that exists; throws BadInput when another
// sweep holds it or it holds anything else.
void take_marker(const OutputFolder& folder) {
  const fs::path marker = folder.path / kIncompleteMarker;
  const std::string name = folder.path.string();
  // With O_EXCL the kernel lets just one process create the marker, so of two sweeps claiming at
  // once one gets EEXIST.
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    throw BadInput("output folder " + name + " holds " + kIncompleteMarker +
                   ": another sweep is writing it, or one was stopped before it finished");
  }
  if (fd < 0) {
    throw BadInput("cannot write in output folder " + name + ": " + std::strerror(errno));
  }
  ::close(fd);
  try {
    // This replaces the marker by a rename, so its name stays taken while the text goes in.
    write_text_file(marker.string(), marker_text());
  } catch (const WriteError& e) {
    ::unlink(marker.c_str());
    // The callers undo their folder on BadInput alone, so the write error is turned into one.
    throw BadInput(e.what());
  }
  // Checked only once the marker is held. Looking first would leave a gap in which another sweep
  // could claim the folder and start to fill it.
  if (!only_marker_inside(folder.path)) {
    ::unlink(marker.c_str());
    throw BadInput("output folder " + name + " already exists and is not empty");
  }
}

OutputFolder claim_named(const std::string& requested) {
  OutputFolder folder{strip_trailing_slashes(requested), false};
  const std::string name = folder.path.string();
  folder.created = make_folder(folder.path);
  if (!folder.created && errno != EEXIST) {
    throw BadInput("cannot create output folder " + name + ": " + std::strerror(errno));
  }
  struct stat st {};
  // stat follows links, so a symlink to a folder is accepted, and one that leads nowhere is
  // refused.
  if (!folder.created && (::stat(folder.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    throw BadInput("output folder " + name + " exists and is not a folder");
  }
  try {
    take_marker(folder);
  } catch (const BadInput&) {
    // A folder that was there before is left alone. Parents made on the way stay.
    if (folder.created) ::rmdir(folder.path.c_str());
    throw;
  }
  return folder;
}

OutputFolder claim_default() {
  const std::string base = "mmbench-results/" + local_time("%Y%m%d-%H%M%S");
  for (int attempt = 1;; ++attempt) {
    // Names run base, base-2, base-3. created can be true from the start, as only a folder made
    // here is ever returned.
    OutputFolder folder{attempt == 1 ? base : base + "-" + std::to_string(attempt), true};
    if (make_folder(folder.path)) {
      try {
        take_marker(folder);
      } catch (const BadInput&) {
        ::rmdir(folder.path.c_str());
        throw;
      }
      return folder;
    }
    // Only a taken name moves on to the next number; another error, such as a missing permission,
    // would meet every name and the loop would not end.
    if (errno != EEXIST) {
      throw BadInput("cannot create output folder " + folder.path.string() + ": " +
                     std::strerror(errno));
    }
  }
}

}  // namespace

OutputFolder claim_output_folder(const std::string& requested) {
  return requested.empty() ? claim_default() : claim_named(requested);
}

// Takes over a folder whose marker is still there; without O_CREAT a finished folder is refused.
// created is false, so a later discard keeps the folder itself.
OutputFolder reopen_output_folder(const std::string& path) {
  OutputFolder folder{strip_trailing_slashes(path), false};
  const fs::path marker = folder.path / kIncompleteMarker;
  // Left open on purpose: the lock lasts as long as the process.
  const int fd = ::open(marker.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw BadInput("cannot open " + marker.string() + ": " + std::strerror(errno));
  // LOCK_NB makes a second process fail at once instead of waiting for the first to end.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    throw BadInput("another mmbench is resuming " + folder.path.string());
  }
  // Rewritten in place: a new file would not carry the lock.
  const std::string text = marker_text();
  // Emptied first, so a shorter text leaves no tail of the old one behind.
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    throw BadInput("cannot write " + marker.string() + ": " + std::strerror(errno));
  }
  return folder;
}

void discard_output_folder(const OutputFolder& folder) {
  std::error_code ec;
  // An entry the sweep never got to write is no error for remove_all.
  for (const char* entry : kSweepEntries) fs::remove_all(folder.path / entry, ec);
  fs::remove(folder.path / kIncompleteMarker, ec);
  // rmdir fails, as wanted, when someone else's files are in it.
  if (folder.created) ::rmdir(folder.path.c_str());
}

void make_final(const OutputFolder& folder) {
  const fs::path marker = folder.path / kIncompleteMarker;
  // A marker that is already gone is an error here too, not a success.
  if (::unlink(marker.c_str()) != 0) {
    throw WriteError("cannot remove " + marker.string() + ": " + std::strerror(errno));
  }
}

}  // namespace mmbench
