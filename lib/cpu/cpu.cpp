#include "cpu.h"

#include <sched.h>

#include <cstdio>
#include <cstring>

bool cpu_runs(cpu_feature feature) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  switch (feature) {
    case cpu_feature_sse2:
      return true;
    case cpu_feature_avx:
      return __builtin_cpu_supports("avx") != 0;
    case cpu_feature_avx2:
      return __builtin_cpu_supports("avx2") != 0;
    case cpu_feature_avx512f:
      return __builtin_cpu_supports("avx512f") != 0;
  }
#else
  (void)feature;
#endif
  return false;
}

int32_t usable_cpu_list(int32_t* cpus, int32_t capacity) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) == 0) {
    if (capacity > 0) cpus[0] = 0;
    return 1;
  }
  int32_t count = 0;
  for (int32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(static_cast<std::size_t>(cpu), &set)) {
      if (count < capacity) cpus[count] = cpu;
      ++count;
    }
  }
  return count;
}

int32_t usable_cpu_count() { return usable_cpu_list(nullptr, 0); }

namespace {

// Copies text[0..length) into out[0..capacity), cut short, NUL-terminated.
void copy_field(char* out, std::size_t capacity, const char* text, std::size_t length) {
  const std::size_t n = length < capacity - 1 ? length : capacity - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Whether the key of a "key : value" line, blanks trimmed, is `key`.
bool key_is(const char* line, std::size_t key_length, const char* key) {
  return std::strlen(key) == key_length && std::strncmp(line, key, key_length) == 0;
}

// Whether a feature of x86's "flags" line (`arm` false) or of Arm's
// "Features" line names vector instructions; each list has names the other
// uses otherwise (x86's smep is no SME).
bool is_vector_feature(const char* flag, std::size_t length, bool arm) {
  static const char* const x86[] = {"sse", "ssse", "avx", "fma", "amx", "f16c"};
  static const char* const arm64[] = {"asimd", "sve", "sme"};
  const char* const* prefixes = arm ? arm64 : x86;
  const std::size_t count = arm ? sizeof arm64 / sizeof *arm64 : sizeof x86 / sizeof *x86;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t n = std::strlen(prefixes[i]);
    if (length >= n && std::strncmp(flag, prefixes[i], n) == 0) return true;
  }
  return false;
}

// Appends the vector features among the blank-separated words of
// value[0..length) to `out`, each followed by a blank, as far as it holds.
void append_vector_features(char* out, std::size_t capacity, const char* value, std::size_t length,
                            bool arm) {
  std::size_t used = std::strlen(out);
  std::size_t i = 0;
  while (i < length) {
    while (i < length && (value[i] == ' ' || value[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < length && value[i] != ' ' && value[i] != '\t') ++i;
    const std::size_t n = i - start;
    if (n == 0 || !is_vector_feature(value + start, n, arm)) continue;
    if (used + n + 2 > capacity) return;
    std::memcpy(out + used, value + start, n);
    out[used + n] = ' ';
    used += n + 1;
    out[used] = '\0';
  }
}

}  // namespace

void cpu_identify_text(const char* cpuinfo, cpu_identity* id) {
  // Each field's x86 key, then its Arm key; the x86 one wins.
  struct field {
    char* out;
    std::size_t capacity;
    const char* keys[2];
    const char* value[2];
    std::size_t length[2];
  } fields[] = {
      {id->vendor, sizeof id->vendor, {"vendor_id", "CPU implementer"}, {}, {}},
      {id->family, sizeof id->family, {"cpu family", "CPU architecture"}, {}, {}},
      {id->model, sizeof id->model, {"model", "CPU part"}, {}, {}},
      {id->stepping, sizeof id->stepping, {"stepping", "CPU variant"}, {}, {}},
      {id->model_name, sizeof id->model_name, {"model name", nullptr}, {}, {}},
  };
  const char* flags[2] = {nullptr, nullptr};  // x86's flags, Arm's Features
  std::size_t flags_length[2] = {0, 0};
  bool seen = false;
  for (const char* line = cpuinfo; *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) end = line + std::strlen(line);
    if (end == line && seen) break;  // the first processor's lines end at a blank line
    const char* colon =
        static_cast<const char*>(std::memchr(line, ':', static_cast<std::size_t>(end - line)));
    if (colon != nullptr) {
      seen = true;
      std::size_t key_length = static_cast<std::size_t>(colon - line);
      while (key_length > 0 && (line[key_length - 1] == ' ' || line[key_length - 1] == '\t'))
        --key_length;
      const char* value = colon + 1;
      while (value < end && (*value == ' ' || *value == '\t')) ++value;
      const std::size_t length = static_cast<std::size_t>(end - value);
      for (field& f : fields) {
        for (int k = 0; k < 2; ++k) {
          if (f.keys[k] != nullptr && f.value[k] == nullptr &&
              key_is(line, key_length, f.keys[k])) {
            f.value[k] = value;
            f.length[k] = length;
          }
        }
      }
      for (int k = 0; k < 2; ++k) {
        if (flags[k] == nullptr && key_is(line, key_length, k == 0 ? "flags" : "Features")) {
          flags[k] = value;
          flags_length[k] = length;
        }
      }
    }
    line = *end == '\0' ? end : end + 1;
  }
  for (field& f : fields) {
    const int k = f.value[0] != nullptr && f.length[0] > 0 ? 0 : 1;
    if (f.value[k] != nullptr && f.length[k] > 0) {
      copy_field(f.out, f.capacity, f.value[k], f.length[k]);
    } else {
      copy_field(f.out, f.capacity, "unknown", 7);
    }
  }
  id->vector_features[0] = '\0';
  const bool arm = flags[0] == nullptr;
  const int k = flags[0] != nullptr && flags_length[0] > 0 ? 0 : 1;
  if (flags[k] != nullptr) {
    append_vector_features(id->vector_features, sizeof id->vector_features, flags[k],
                           flags_length[k], arm);
  }
}

void cpu_identify(cpu_identity* id) {
  // The first processor's lines come first; a few KiB on any machine.
  char text[1 << 14];
  std::size_t length = 0;
  if (FILE* in = std::fopen("/proc/cpuinfo", "r")) {
    length = std::fread(text, 1, sizeof text - 1, in);
    std::fclose(in);
  }
  text[length] = '\0';
  cpu_identify_text(text, id);
}
